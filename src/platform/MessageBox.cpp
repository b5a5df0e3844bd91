/*
 * Sends each message box request to the installed IMessageBoxes or, when there is none, to a
 * fallback that logs the text and answers at once.
 */
#include "platform/MessageBox.h"

#include "platform/Installed.h"

#include <QDebug>

namespace quorix {
namespace {

class LogMessageBoxes final : public IMessageBoxes {
public:
    MsgResult show(const MessageBoxRequest &request) override
    {
        qWarning().noquote() << "[" << request.caption << "]" << request.text;
        // The answer is the affirmative one, so with nothing installed a caller's question counts
        // as agreed to.
        switch (request.buttons) {
        case MsgButtons::Ok:
        case MsgButtons::OkCancel:
            return MsgResult::Ok;
        case MsgButtons::YesNo:
        case MsgButtons::YesNoCancel:
            return MsgResult::Yes;
        }
        return MsgResult::Ok;
    }
};

LogMessageBoxes &fallback()
{
    static LogMessageBoxes boxes;
    return boxes;
}

} // namespace

IMessageBoxes &messageBoxes()
{
    // Looked up on every call, so that installing or putting back an implementation takes effect
    // at the next box.
    IMessageBoxes *boxes = Installed<IMessageBoxes>::get();
    return boxes ? *boxes : fallback();
}

MsgResult showMessage(const QString &text, const QString &caption, MsgIcon icon, MsgButtons buttons)
{
    return messageBoxes().show(MessageBoxRequest{text, caption, icon, buttons});
}

void ShowWarningBox(const QString &text) { showMessage(text, kSystemCaption, MsgIcon::Warning); }

void ShowInfoBox(const QString &text) { showMessage(text, kSystemCaption, MsgIcon::Information); }

} // namespace quorix
