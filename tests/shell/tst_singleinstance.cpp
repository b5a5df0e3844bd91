/*
 * Checks the one-copy mark, a lock file named after the program's file name: who gets it, who is
 * refused, and when a left-over one may be taken. The tests claim the mark in temporary folders
 * passed as an argument, and one leaves that argument out to see the folder come from the
 * environment. Locks of other processes are written by hand with the pid of a helper process that
 * is still running or already gone. Asking a running copy forward needs the claim first, then a
 * CForwardRequests built on it, then an event loop that turns while the asker waits.
 */
#include "shell/SingleInstance.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

using namespace quorix;

// The helper writeLockOf uses QVERIFY, which returns from the helper alone: a test goes on after a
// failure there and may fail again further down.
class tst_SingleInstance : public QObject {
    Q_OBJECT

private:
    // A lock file as a copy of the program with that process id would have left it.
    static void writeLockOf(const QString &fileName, qint64 pid, const QString &appName)
    {
        // Pid, program name and host name, one to a line; lockOfCrashedCopyIsTakenOver reads the
        // pid back from the first line.
        QFile f(fileName);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::number(pid) + '\n' + appName.toUtf8() + '\n' + QSysInfo::machineHostName().toUtf8() + '\n');
    }

private Q_SLOTS:
    void secondStartRefused()
    {
        QTemporaryDir dir;
        QString error;
        auto first = ClaimSingleInstance(QStringLiteral("/opt/quorix/Quorix"), &error, dir.path());
        QVERIFY(first);
        QVERIFY(error.isEmpty());
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("Quorix.lock"))));

        // Another folder, same program file name: the same program.
        auto second = ClaimSingleInstance(QStringLiteral("/home/user/Quorix"), &error, dir.path());
        QVERIFY(!second);
        QCOMPARE(error, QStringLiteral("Quorix已经在运行！"));

        // The mark goes with the copy that held it.
        first.reset();
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("Quorix.lock"))));
        // It still holds the refusal from the second claim; without this the next check could not
        // speak for the third claim.
        error.clear();
        QVERIFY(ClaimSingleInstance(QStringLiteral("/home/user/Quorix"), &error, dir.path()));
        QVERIFY(error.isEmpty());
    }

    void secondStartAsksTheRunningCopyForward()
    {
        QTemporaryDir dir;
        QString error;
        auto first = ClaimSingleInstance(QStringLiteral("/opt/quorix/Quorix"), &error, dir.path());
        QVERIFY(first);
        // Nobody listens yet: the second start has to say that a copy runs.
        QVERIFY(!AskRunningCopyForward(QStringLiteral("/home/user/Quorix"), dir.path(), 500));

        // Declared after `first`, so it is destroyed before the mark it was built on.
        CForwardRequests forward(*first);
        QVERIFY(forward.IsListening());
        QSignalSpy asked(&forward, &CForwardRequests::forwardRequested);
        // The second start blocks on its answer; the running copy answers from its event loop.
        std::atomic<int> answered{-1};
        std::thread second(
            [&] { answered = AskRunningCopyForward(QStringLiteral("/home/user/Quorix"), dir.path(), 5000) ? 1 : 0; });
        // A failing check returns early, and destroying a std::thread that was not joined ends the
        // whole process.
        const auto joined = qScopeGuard([&] { second.join(); });
        // Twice the asker's own limit of 5 s, so a refusal arrives as 0 and not as a timeout here.
        QTRY_VERIFY_WITH_TIMEOUT(answered.load() != -1, 10000);
        QCOMPARE(answered.load(), 1);
        QCOMPARE(asked.size(), 1);
    }

    void renamedCopyIsNotRefused()
    {
        QTemporaryDir dir;
        QString error;
        auto first = ClaimSingleInstance(QStringLiteral("/opt/quorix/Quorix"), &error, dir.path());
        auto renamed = ClaimSingleInstance(QStringLiteral("/opt/quorix/Quorix-copy"), &error, dir.path());
        QVERIFY(first);
        QVERIFY(renamed);
        QVERIFY(error.isEmpty());
    }

    void liveCopyInAnotherProcessRefuses()
    {
        QTemporaryDir dir;
        QProcess other;
        other.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(other.waitForStarted());
        writeLockOf(dir.filePath(QStringLiteral("sleep.lock")), other.processId(), QStringLiteral("sleep"));

        CSingleInstance mark(QStringLiteral("/usr/bin/sleep"), dir.path());
        QVERIFY(!mark.TryAcquire());
        other.kill();
        // Waiting also reaps the child; a killed process that is not reaped still has its pid.
        other.waitForFinished();
        // Its holder gone, the same lock is now stale and taken over.
        QVERIFY(mark.TryAcquire());
    }

    void lockOfCrashedCopyIsTakenOver()
    {
        QTemporaryDir dir;
        QProcess gone;
        gone.start(QStringLiteral("true"), {});
        QVERIFY(gone.waitForStarted());
        // Read while QProcess still knows it: processId() is 0 once the process has ended.
        const qint64 deadPid = gone.processId();
        QVERIFY(gone.waitForFinished());
        writeLockOf(dir.filePath(QStringLiteral("Quorix.lock")), deadPid, QStringLiteral("Quorix"));

        QString error;
        auto mark = ClaimSingleInstance(QStringLiteral("/opt/quorix/Quorix"), &error, dir.path());
        QVERIFY(mark);
        QVERIFY(error.isEmpty());
        QFile f(mark->LockFileName());
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Taking over rewrites the file, so its first line now names this process.
        QCOMPARE(f.readLine().trimmed().toLongLong(), QCoreApplication::applicationPid());
    }

    void runtimeFolderFollowsEnvironment()
    {
        QTemporaryDir dir;
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());
        CSingleInstance mark(QStringLiteral("/opt/quorix/Quorix"));
        QCOMPARE(mark.LockFileName(), dir.filePath(QStringLiteral("Quorix.lock")));
        QVERIFY(mark.TryAcquire());
        // qgetenv gives a null array for an unset variable and a merely empty one for a variable
        // set to nothing, so isNull() puts either state back.
        if (old.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", old);
    }
};

QTEST_GUILESS_MAIN(tst_SingleInstance)
#include "tst_singleinstance.moc"
