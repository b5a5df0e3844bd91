// Appends call records to the call log in the folder it is given, as fast as
// it can, until it is killed.
#include "calllog/CallLog.h"

#include <QCoreApplication>
#include <QString>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const quorix::CCallLog log(QString::fromLocal8Bit(argv[1]) + QLatin1Char('/'));
    // Long remarks, so that a record is many bytes and a kill may fall inside one.
    const QString remark = QString(150, QChar(0x5F20));
    for (qint64 i = 0;; ++i)
        log.AppendCallRecord(QStringLiteral("139%1").arg(10000000 + i % 80000000), remark);
}
