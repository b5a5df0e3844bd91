#include "shell/SingleInstance.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

namespace quorix {

CSingleInstance::CSingleInstance(const QString &programFileName, const QString &lockDir)
{
    const QString dir = lockDir.isEmpty() ? DefaultLockDir() : lockDir;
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
    if (lock_->isLocked())
        return true;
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
    auto mark = std::make_unique<CSingleInstance>(programFileName, lockDir);
    if (mark->TryAcquire())
        return mark;
    *error = QStringLiteral("Quorix已经在运行！");
    return nullptr;
}

} // namespace quorix
