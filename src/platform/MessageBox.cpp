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
    IMessageBoxes *boxes = Installed<IMessageBoxes>::get();
    return boxes ? *boxes : fallback();
}

HeldMessageBoxes::HeldMessageBoxes() : previous_(Installed<IMessageBoxes>::set(this)) {}

HeldMessageBoxes::~HeldMessageBoxes() { release(); }

MsgResult HeldMessageBoxes::show(const MessageBoxRequest &request)
{
    if (request.buttons == MsgButtons::Ok) {
        held_.append(request);
        return MsgResult::Ok;
    }
    return previous_ ? previous_->show(request) : fallback().show(request);
}

void HeldMessageBoxes::release()
{
    if (installed_) {
        installed_ = false;
        // Holds made while this one was installed are gone by now (scopes).
        if (Installed<IMessageBoxes>::get() == this)
            Installed<IMessageBoxes>::set(previous_);
    }
    while (!held_.isEmpty())
        messageBoxes().show(held_.takeFirst());
}

MsgResult showMessage(const QString &text, const QString &caption, MsgIcon icon, MsgButtons buttons)
{
    return messageBoxes().show(MessageBoxRequest{text, caption, icon, buttons});
}

void ShowWarningBox(const QString &text) { showMessage(text, kSystemCaption, MsgIcon::Warning); }

void ShowInfoBox(const QString &text) { showMessage(text, kSystemCaption, MsgIcon::Information); }

} // namespace quorix
