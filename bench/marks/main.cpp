// The number marks at scale: a Marks.csv of 1,000,000 lines. How long the
// first call takes to read it, what each later call pays to find its number's
// mark, how long marking one number (which writes the file whole) and
// importing 1,000 lines into it take, and imports of 10,000, 20,000 and
// 40,000 lines into an empty file (the time should double with the lines).
#include "Measure.h"
#include "calllog/CallerMarks.h"
#include "platform/Gbk.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

using namespace quorix;

namespace {

QByteArray marksCsv(int lines, int offset)
{
    const char *const marks[] = {"骚扰", "推销", "快递", "屏蔽"};
    QString text = QStringLiteral("号码,标记\r\n");
    text.reserve(qsizetype(lines) * 20);
    for (int i = 0; i < lines; ++i)
        text += QStringLiteral("139%1,%2\r\n")
                    .arg(offset + i, 8, 10, QLatin1Char('0'))
                    .arg(QString::fromUtf8(marks[i % 4]));
    return toGbk(text);
}

// Wall time (the machine is shared) and this thread's CPU time, per run.
template <typename F> void report(const char *what, int runs, F run)
{
    const double cpu = bench::threadCpuMs();
    const bench::Figures f = bench::measure(runs, run);
    std::printf("%-52s mean %10.4f ms wall (max %9.3f)  %10.4f ms CPU\n", what, f.mean, f.max,
                (bench::threadCpuMs() - cpu) / runs);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    constexpr int kLines = 1000000;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Marks.csv"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(marksCsv(kLines, 0)) < 0)
            return 1;
    }
    std::printf("Marks.csv of %d lines, %.1f MB\n", kLines, double(QFile(path).size()) / 1e6);

    CallerMarks marks(path);
    report("first call: file read", 1, [&](int) { marks.MarkOf(QStringLiteral("13900000007")); });
    std::printf("resident after reading: %.0f MB\n", bench::residentMegabytes());
    int found = 0;
    report("each later call: mark of its number", 10000, [&](int i) {
        found += marks.MarkOf(QStringLiteral("139%1").arg(i * 97, 8, 10, QLatin1Char('0'))) != CallerMark::None;
    });
    std::printf("(%d of 10000 found)\n", found);
    QString error;
    report("marking one number (file written whole)", 3, [&](int i) {
        marks.SetMark(QStringLiteral("13712345%1").arg(i, 3, 10, QLatin1Char('0')), CallerMark::Sales, &error);
    });
    const QByteArray thousand = marksCsv(1000, 5000000);
    MarksImport result;
    report("import of 1,000 lines into it", 1, [&](int) { marks.Import(thousand, &result, &error); });
    // Another program rewrites the file: the next call reads it again.
    CallerMarks(path).SetMark(QStringLiteral("13612345678"), CallerMark::Delivery, &error);
    {
        QFile f(path);
        if (f.open(QIODevice::ReadWrite))
            f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
    }
    report("a call after the file changed on disk (read again)", 1,
           [&](int) { marks.MarkOf(QStringLiteral("13900000007")); });
    // At start-up the file is read on a thread of its own: the first call
    // some seconds later finds it read.
    const QString copy = dir.filePath(QStringLiteral("Copy.csv"));
    QFile::copy(path, copy);
    CallerMarks started(copy);
    started.Preload();
    QThread::sleep(25);
    report("first call 25 s after start-up (read ahead)", 1,
           [&](int) { started.MarkOf(QStringLiteral("13900000007")); });
    for (const int lines : {10000, 20000, 40000}) {
        QTemporaryDir empty;
        CallerMarks fresh(empty.filePath(QStringLiteral("Marks.csv")));
        const QByteArray csv = marksCsv(lines, 0);
        const QByteArray what = QByteArray("import of ") + QByteArray::number(lines) + " lines into an empty file";
        report(what.constData(), 1, [&](int) { fresh.Import(csv, &result, &error); });
    }
    return error.isEmpty() ? 0 : 1;
}
