// Saves settings into the file it is given, as fast as it can, until it is
// killed: a counter and a long value, so that a file is many bytes and a kill
// may fall inside one save.
#include "platform/PrivateProfile.h"

#include <QCoreApplication>
#include <QString>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString file = QString::fromLocal8Bit(argv[1]);
    // Counting on from the last save, so that saves only ever go up.
    for (qint64 i =
             quorix::PrivateProfile::readInt(file, QStringLiteral("DeviceSet"), QStringLiteral("COUNTER"), -1) + 1;
         ; ++i) {
        if (!quorix::PrivateProfile::writeString(file, QStringLiteral("DeviceSet"), QStringLiteral("COUNTER"),
                                                 QString::number(i)) ||
            !quorix::PrivateProfile::writeString(file, QStringLiteral("备注"), QStringLiteral("TEXT"),
                                                 QString(20000 + i % 997, QChar(0x5F20))))
            return 1;
    }
}
