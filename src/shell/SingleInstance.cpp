/*
 * Lets one process per program file name and lock folder hold a lock file, and gives later starts
 * a local socket to reach it. The start that gets the mark builds the listener on it; another
 * sends one request line and waits for the answer. Both sides derive the socket name from the lock
 * file's path, so they must agree on program name and folder.
 */
#include "shell/SingleInstance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

namespace quorix {

CSingleInstance::CSingleInstance(const QString &programFileName, const QString &lockDir)
{
    const QString dir = lockDir.isEmpty() ? DefaultLockDir() : lockDir;
    // Only the file name counts: /a/Quorix and /b/Quorix share Quorix.lock.
    QString name = QFileInfo(programFileName).fileName();
    if (name.isEmpty())
        name = QStringLiteral("Quorix");
    lockFileName_ = QDir(dir).filePath(name + QStringLiteral(".lock"));
    lock_ = std::make_unique<QLockFile>(lockFileName_);
    // Only a lock whose holder has died is stale; a live copy is never overruled,
    // however long it has been running.
    lock_->setStaleLockTime(0);
}

CSingleInstance::~CSingleInstance() = default;

bool CSingleInstance::TryAcquire()
{
    // tryLock fails on a lock this object already holds, so a repeated call must be answered here.
    if (lock_->isLocked())
        return true;
    // QLockFile does not create folders. A failure here shows up as tryLock's error below.
    QDir().mkpath(QFileInfo(lockFileName_).absolutePath());
    if (lock_->tryLock(0))
        return true;
    if (lock_->error() == QLockFile::LockFailedError)
        return false;
    // The folder cannot hold a lock (read-only, missing): refusing would keep
    // the user from ever starting the program, so run without the mark.
    qWarning("Quorix: cannot create the instance lock %s", qPrintable(lockFileName_));
    return true;
}

QString CSingleInstance::DefaultLockDir()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return runtime;
    return QDir::tempPath();
}

std::unique_ptr<CSingleInstance> ClaimSingleInstance(const QString &programFileName, QString *error,
                                                     const QString &lockDir)
{
    // The lock is released with the returned object, so the caller must keep it. On refusal
    // `error` is written without a check and must not be null.
    auto mark = std::make_unique<CSingleInstance>(programFileName, lockDir);
    if (mark->TryAcquire())
        return mark;
    *error = QStringLiteral("Quorix已经在运行！");
    return nullptr;
}

namespace {
const QByteArray kForwardRequest = QByteArrayLiteral("forward\n");
}

QString ForwardSocketName(const QString &programFileName, const QString &lockDir)
{
    // The temporary object only works out the path; it never takes the lock, so the running copy's
    // mark is untouched.
    return CSingleInstance(programFileName, lockDir).LockFileName() + QStringLiteral(".sock");
}

CForwardRequests::CForwardRequests(const CSingleInstance &mark, QObject *parent)
    : QObject(parent), server_(new QLocalServer(this))
{
    const QString name = mark.LockFileName() + QStringLiteral(".sock");
    // Whoever listened there before held the mark, which is ours now.
    QLocalServer::removeServer(name);
    // Takes effect only when set before listen.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // A failure is not reported here; IsListening tells.
    server_->listen(name);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // If only part of the line has come, nothing is read and the next readyRead tries
                // again.
                if (socket->canReadLine() && socket->readLine() == kForwardRequest) {
                    socket->write("ok\n");
                    // Sends the answer before the signal's receivers run, so the waiting start is
                    // not held up by them.
                    socket->flush();
                    Q_EMIT forwardRequested();
                }
            });
        }
    });
}

CForwardRequests::~CForwardRequests() = default;

bool CForwardRequests::IsListening() const { return server_->isListening(); }

bool AskRunningCopyForward(const QString &programFileName, const QString &lockDir, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(ForwardSocketName(programFileName, lockDir));
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kForwardRequest);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The answer says the running copy took the request.
    while (!socket.canReadLine()) {
        // The timeout applies to each wait separately, so the whole call can last longer than
        // timeoutMs.
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    return socket.readLine() == "ok\n";
}

} // namespace quorix
