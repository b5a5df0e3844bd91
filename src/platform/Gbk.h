#pragma once

#include <QByteArray>
#include <QString>

namespace quorix {

// Files on disk are GBK; inside the program text is QString.
// A character GBK cannot hold becomes '?'; invalid GBK bytes become U+FFFD.
QByteArray toGbk(const QString &text);
QString fromGbk(const QByteArray &bytes);
QString fromGbk(const char *data, qsizetype size);

// Cuts GBK bytes to at most maxBytes without leaving half a double-byte character.
QByteArray truncateGbk(const QByteArray &gbk, qsizetype maxBytes);

// Length of one GBK character starting at data[0]: 1 or 2 (0 when size is 0).
int gbkCharLength(const char *data, qsizetype size);

} // namespace quorix
