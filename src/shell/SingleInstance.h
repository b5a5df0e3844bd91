#pragma once

#include <QString>

#include <memory>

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

} // namespace quorix
