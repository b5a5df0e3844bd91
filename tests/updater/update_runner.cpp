// The updater as a process of its own, for tests that kill it at chosen points:
//   update_runner PROGRAM-DIR CACHE-DIR [--die-at-status TEXT] [--die-after-bytes N] [--signal KILL|TERM]
// Each status line is printed as it is set. The process sends itself the
// signal when a status begins with TEXT, or once a transfer has taken in N
// bytes. Questions are answered Yes / fetch from the start.
#include "updater/Updater.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

using namespace quorix;
using namespace std::chrono_literals;

namespace {

class DyingView final : public IUpdateView {
public:
    void WorkBegin(qint64) override {}
    bool Work(qint64 done, qint64) override
    {
        if (dieAfterBytes >= 0 && done >= dieAfterBytes)
            die();
        return true;
    }
    void WorkEnd() override {}
    void SetStatus(const QString &text) override
    {
        std::printf("status: %s\n", qPrintable(text));
        std::fflush(stdout);
        if (!dieAtStatus.isEmpty() && text.startsWith(dieAtStatus))
            die();
    }
    void SetCaption(const QString &) override {}
    void SetWholeRange(int) override {}
    void StepWhole() override {}
    QString AskFtpPassword() override { return {}; }
    bool AskFetchSameVersion() override { return true; }
    HalfFetchedChoice AskHalfFetched() override { return HalfFetchedChoice::StartAgain; }
    void ReportFailure(const QString &message) override
    {
        std::printf("failure: %s\n", qPrintable(QString(message).replace(QLatin1Char('\r'), QLatin1Char(' '))));
        std::fflush(stdout);
    }

    void die() const { std::raise(signal); }

    QString dieAtStatus;
    qint64 dieAfterBytes = -1;
    int signal = SIGKILL;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3)
        return 2;
    DyingView view;
    for (qsizetype i = 3; i + 1 < args.size(); i += 2) {
        if (args[i] == QStringLiteral("--die-at-status"))
            view.dieAtStatus = args[i + 1];
        else if (args[i] == QStringLiteral("--die-after-bytes"))
            view.dieAfterBytes = args[i + 1].toLongLong();
        else if (args[i] == QStringLiteral("--signal"))
            view.signal = args[i + 1] == QStringLiteral("TERM") ? SIGTERM : SIGKILL;
    }
    CUpdater updater(UpdaterSettings{args[1], args[2], TransferTimeouts{5000ms, 60s}}, view);
    updater.ReadSettings();
    QString error;
    const bool done = updater.RunUpdate(QStringLiteral("正在下载新版本文件%S,请稍候..."), &error);
    std::printf("%s %s\n", done ? "completed" : "ended", qPrintable(error));
    return done ? 0 : 1;
}
