/*
 * Lets tests replace the message boxes, the clock and the program folder, and helps them with
 * files and with killing a writer. The message box and clock replacements install themselves when
 * built and put back the one they found when destroyed, so several of a kind must go in reverse
 * order.
 */
#include "support/TestSupport.h"

#include "platform/Installed.h"
#include "platform/ProgramDir.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>

namespace quorix::test {

RecordingMessageBoxes::RecordingMessageBoxes() : previous_(Installed<IMessageBoxes>::set(this)) {}
RecordingMessageBoxes::~RecordingMessageBoxes() { Installed<IMessageBoxes>::set(previous_); }

MsgResult RecordingMessageBoxes::show(const MessageBoxRequest &request)
{
    shown.append(request);
    // Runs before the answer is taken, so the callback can still queue the answer for this very
    // box.
    if (onShow)
        onShow(request);
    if (!answers.isEmpty())
        return answers.takeFirst();
    return request.buttons == MsgButtons::Ok || request.buttons == MsgButtons::OkCancel ? MsgResult::Ok
                                                                                        : MsgResult::Yes;
}

FixedClock::FixedClock(const QDateTime &t) : time(t), previous_(Installed<IClock>::set(this)) {}
FixedClock::~FixedClock() { Installed<IClock>::set(previous_); }

TempProgramDir::TempProgramDir() { setProgramDirOverride(dir_.path()); }
// No earlier override is kept, so two of these do not nest.
TempProgramDir::~TempProgramDir() { setProgramDirOverride(QString()); }

QString TempProgramDir::path() const { return dir_.path() + QLatin1Char('/'); }
QString TempProgramDir::file(const QString &name) const { return path() + name; }

void TempProgramDir::write(const QString &name, const QByteArray &bytes) const
{
    QFile f(file(name));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

QByteArray TempProgramDir::read(const QString &name) const
{
    QFile f(file(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // On failure QVERIFY2 marks the test failed and leaves only this function; the caller carries
    // on.
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    f.write(bytes);
}

QString KillWhileWriting(const QString &program, const QString &folder, const QString &file, int kills)
{
    // The fixed seed gives the same sequence of delays in each run.
    QRandomGenerator random(20261215);
    for (int kill = 0; kill < kills; ++kill) {
        // A missing file counts as size 0, so the first round then waits for its first byte, and
        // later ones for growth beyond what earlier rounds left.
        const qint64 before = QFileInfo(file).size();
        QProcess writer;
        writer.start(program, {folder});
        if (!writer.waitForStarted(10000))
            return writer.errorString();
        // Once it writes, kill it at some moment of its writing.
        const QDeadlineTimer deadline(30000);
        while (QFileInfo(file).size() <= before) {
            if (deadline.hasExpired() || writer.state() != QProcess::Running)
                return QStringLiteral("%1 did not write %2").arg(program, file);
            QThread::msleep(1);
        }
        QThread::usleep(random.bounded(20000));
        writer.kill();
        // Waits for this writer to end before the next round starts another, so that two never
        // write at once.
        if (!writer.waitForFinished(10000))
            return QStringLiteral("%1 did not end when killed").arg(program);
    }
    return {};
}

} // namespace quorix::test
