// Appends errors to the database error log in the folder it is given, as fast
// as it can, until it is killed.
#include "database/DatabaseErrorLog.h"

#include <QCoreApplication>
#include <QString>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const quorix::DatabaseErrorLog log(QString::fromLocal8Bit(argv[1]) + QLatin1Char('/'));
    // Long messages, so that a line is many bytes and a kill may fall inside one.
    const QString text = QString(150, QChar(0x5F20));
    for (qint64 i = 0;; ++i)
        log.Append(QStringLiteral("数据库操作失败 %1 ").arg(i) + text);
}
