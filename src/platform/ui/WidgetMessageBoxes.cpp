/*
 * Turns a MessageBoxRequest into a QMessageBox, runs it modally and maps the pressed button back
 * to a MsgResult. The box lives on the stack for one call, so the only state kept between calls is
 * the title used for requests without a caption.
 */
#include "platform/ui/WidgetMessageBoxes.h"

#include <QApplication>
#include <QMessageBox>

#include <utility>

namespace quorix {

WidgetMessageBoxes::WidgetMessageBoxes(QString programTitle) : programTitle_(std::move(programTitle)) {}

MsgResult WidgetMessageBoxes::show(const MessageBoxRequest &request)
{
    QMessageBox box;
    box.setText(request.text);
    // The title is the request's caption, else the program title, else Qt's application name.
    const QString fallback = programTitle_.isEmpty() ? QApplication::applicationName() : programTitle_;
    box.setWindowTitle(request.caption.isEmpty() ? fallback : request.caption);
    switch (request.icon) {
    case MsgIcon::None:
        box.setIcon(QMessageBox::NoIcon);
        break;
    case MsgIcon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case MsgIcon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case MsgIcon::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case MsgIcon::Question:
        box.setIcon(QMessageBox::Question);
        break;
    }
    switch (request.buttons) {
    case MsgButtons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case MsgButtons::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case MsgButtons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    case MsgButtons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    }
    // exec() returns the standard button, also when the box is closed or Escape is pressed: Qt
    // then reports Cancel if there is one, No for a Yes/No box, and Ok for a box with Ok alone,
    // which the default branch covers.
    switch (box.exec()) {
    case QMessageBox::Cancel:
        return MsgResult::Cancel;
    case QMessageBox::Yes:
        return MsgResult::Yes;
    case QMessageBox::No:
        return MsgResult::No;
    default:
        return MsgResult::Ok;
    }
}

} // namespace quorix
