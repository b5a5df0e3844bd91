#pragma once

#include <QString>

namespace quorix {

enum class MsgIcon { None, Information, Warning, Error, Question };
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MsgResult { Ok, Cancel, Yes, No };

struct MessageBoxRequest {
    QString text;
    QString caption; // empty: the application's default title
    MsgIcon icon = MsgIcon::None;
    MsgButtons buttons = MsgButtons::Ok;
};

// Every modal box of the program goes through this seam, so that tests can
// answer a box and read what it said instead of blocking on it.
class IMessageBoxes {
public:
    virtual ~IMessageBoxes() = default;
    virtual MsgResult show(const MessageBoxRequest &request) = 0;
};

// The installed implementation (Installed<IMessageBoxes>); the window library
// installs real boxes at start-up, tests install a recorder. Without one, boxes
// go to the debug log.
IMessageBoxes &messageBoxes();

MsgResult showMessage(const QString &text, const QString &caption, MsgIcon icon = MsgIcon::None,
                      MsgButtons buttons = MsgButtons::Ok);

// The two notice boxes of the caller-information, data-source and attribution windows.
inline const QString kSystemCaption = QStringLiteral("系统提示");
inline const QString kErrorCaption = QStringLiteral("错误提示");
void ShowWarningBox(const QString &text = QString());
void ShowInfoBox(const QString &text = QString());

} // namespace quorix
