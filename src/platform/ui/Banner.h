#pragma once

#include <QFrame>
#include <QString>

class QLabel;

namespace quorix {

// The white strip at the top of the program's dialogs: a hint text, a small
// picture and a sunken line along its bottom edge ("Panel5").
QFrame *makeBannerPanel(QWidget *parent, const QString &text, int pictureLeft);

// A 2-pixel sunken line ("Bevel").
QFrame *makeBevelLine(QWidget *parent, const QString &objectName);

} // namespace quorix
