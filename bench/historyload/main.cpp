// Opens the history window over a long call log and prints how long it takes.
#include "calllog/ui/HistoryForm.h"

#include "platform/Gbk.h"
#include "platform/ProgramDir.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

// Writes a made-up Phone.Log to a temporary folder, points the program folder there, then shows a
// new history window over it five times against one store. Each timing covers show, repaint and
// pending events, not the form's construction. One plain read of the log is timed last, for
// comparison.
int main(int argc, char *argv[])
{
    // Qt picks its platform plugin while QApplication is constructed, so this must be set first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int lines = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 200000;

    QTemporaryDir dir;
    quorix::setProgramDirOverride(dir.path());
    {
        QFile log(dir.filePath(QStringLiteral("Phone.Log")));
        if (!log.open(QIODevice::WriteOnly))
            return 1;
        QByteArray all;
        for (int i = 0; i < lines; ++i) {
            // 10 + i % 50 keeps the seconds at two digits, 10 to 59: i = 0 gives 10, i = 49 gives
            // 59, i = 50 gives 10 again.
            all += QByteArray("2024-03-05 09:07:") + QByteArray::number(10 + i % 50) + "-#-0255" +
                   QByteArray::number(1000000 + i) + "-#-" + quorix::toGbk(QStringLiteral("客户%1 有限公司").arg(i)) +
                   "\r\n";
        }
        log.write(all);
    }

    quorix::PhoneLogStore store;
    QList<qint64> times;
    for (int run = 0; run < 5; ++run) {
        quorix::THistoryForm form(store);
        QElapsedTimer t;
        t.start();
        form.show();    // reads the log and fills the model
        form.repaint(); // first paint of the list
        QApplication::processEvents();
        times.append(t.nsecsElapsed() / 1000);
        // A window holding fewer or more calls than were written would make the timing
        // meaningless, so the run ends with 2.
        if (form.journal()->count() != lines)
            return 2;
        form.hide();
    }
    QElapsedTimer readTimer;
    readTimer.start();
    const qsizetype readRows = quorix::CCallLog().ReadCallRecords().size();
    const double readMs = readTimer.nsecsElapsed() / 1e6;
    std::sort(times.begin(), times.end());
    std::printf("of which reading Phone.Log alone: %.1f ms (%lld records)\n", readMs, static_cast<long long>(readRows));
    // times is sorted and in microseconds: index 2 of the five is the median, and dividing by
    // 1000.0 gives ms.
    std::printf("history window, %d log lines: median %.1f ms, worst %.1f ms (5 opens)\n", lines, times.at(2) / 1000.0,
                times.last() / 1000.0);
    return 0;
}
