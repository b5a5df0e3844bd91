#pragma once

#include <QString>

class QWidget;

namespace quorix {

// A folder dialog with the caption given. The chosen folder's path ends with
// '/'; nothing chosen gives an empty text.
QString ChooseFolder(QWidget *parent, const QString &caption);

} // namespace quorix
