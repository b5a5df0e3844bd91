#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

namespace quorix {

// Marks that a copy of the program runs for this user. The lock file is named
// after the program file, so a renamed copy gets its own mark; a lock left by a
// copy that died is taken over (the holder's process id is checked).
class CSingleInstance {
public:
    // lockDir empty: the user's runtime folder ($XDG_RUNTIME_DIR, else a private
    // folder under the temporary folder).
    explicit CSingleInstance(const QString &programFileName, const QString &lockDir = QString());
    ~CSingleInstance();
    CSingleInstance(const CSingleInstance &) = delete;
    CSingleInstance &operator=(const CSingleInstance &) = delete;

    // True when this process now holds the mark (kept until destruction);
    // false when another live process holds it.
    bool TryAcquire();
    QString LockFileName() const { return lockFileName_; }

    static QString DefaultLockDir();

private:
    QString lockFileName_;
    std::unique_ptr<QLockFile> lock_;
};

// The start-up's first step: takes the mark for the program file, or returns
// null with `error` saying that a copy already runs; the program then tells the
// user and ends without any window.
std::unique_ptr<CSingleInstance> ClaimSingleInstance(const QString &programFileName, QString *error,
                                                     const QString &lockDir = QString());

// The copy that holds the mark listens beside its lock file; a second start
// asks it to bring its window forward instead of telling the user it runs.
class CForwardRequests : public QObject {
    Q_OBJECT
public:
    // Listens for `mark`, which this process holds.
    explicit CForwardRequests(const CSingleInstance &mark, QObject *parent = nullptr);
    ~CForwardRequests() override;
    bool IsListening() const;

Q_SIGNALS:
    // Another start of the program asked for the window.
    void forwardRequested();

private:
    QLocalServer *server_;
};

// Where the copy holding the mark of `programFileName` listens.
QString ForwardSocketName(const QString &programFileName, const QString &lockDir = QString());
// Asks the running copy to come forward; false when none answered in time.
bool AskRunningCopyForward(const QString &programFileName, const QString &lockDir = QString(), int timeoutMs = 3000);

} // namespace quorix
