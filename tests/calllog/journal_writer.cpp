// Writes calls to the call journal at the path it is given, as fast as it
// can, until it is killed; prints the id of every call once it is written.
#include "calllog/CallJournal.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const auto journal = quorix::CallJournal::openFile(QString::fromLocal8Bit(argv[1]));
    if (journal->state() != quorix::JournalState::Writable)
        return 3;
    // Long notes, so that a call is many bytes and a kill may fall inside one.
    const QString note = QString(300, QChar(0x5F20));
    for (qint64 i = 0;; ++i) {
        quorix::JournalCall call;
        call.Number = QStringLiteral("139%1").arg(10000000 + i % 80000000);
        call.Remark = QStringLiteral("客户") + call.Number;
        call.Note = note;
        qint64 id = 0;
        if (!journal->add(call, &id))
            return 4;
        std::printf("%lld\n", static_cast<long long>(id));
        std::fflush(stdout);
    }
}
