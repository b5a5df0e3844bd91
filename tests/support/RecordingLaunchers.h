#pragma once

#include "platform/DocumentOpener.h"
#include "platform/Installed.h"
#include "platform/ProcessStarter.h"

#include <QList>
#include <QStringList>
#include <QUrl>

namespace quorix::test {

// Records what the desktop would open instead of opening it. Installed for its lifetime.
class RecordingDocumentOpener final : public IDocumentOpener {
public:
    RecordingDocumentOpener() : installed_(this) {}

    bool Open(const QString &path) override
    {
        opened.append(path);
        return result;
    }
    bool OpenAddress(const QUrl &address) override
    {
        addresses.append(address);
        return result;
    }

    QStringList opened;
    QList<QUrl> addresses;
    bool result = true;

private:
    ScopedInstall<IDocumentOpener> installed_;
};

// Records the programs that would be started instead of starting them; a
// program is "found" unless listed in missing. Installed for its lifetime.
class RecordingProcessStarter final : public IProcessStarter {
public:
    RecordingProcessStarter() : installed_(this) {}

    bool StartDetached(const QString &program, const QStringList &arguments) override
    {
        if (missing.contains(program))
            return false;
        started.append(QStringList{program} + arguments);
        return true;
    }

    QList<QStringList> started; // program first, then its arguments
    QStringList missing;

private:
    ScopedInstall<IProcessStarter> installed_;
};

} // namespace quorix::test
