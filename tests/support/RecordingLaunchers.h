#pragma once

#include "platform/DocumentOpener.h"
#include "platform/ProcessStarter.h"

#include <QList>
#include <QStringList>
#include <QUrl>

namespace quorix::test {

// Records what the desktop would open instead of opening it. Installed for its lifetime.
class RecordingDocumentOpener final : public IDocumentOpener {
public:
    RecordingDocumentOpener() : previous_(setDocumentOpener(this)) {}
    ~RecordingDocumentOpener() override { setDocumentOpener(previous_); }
    RecordingDocumentOpener(const RecordingDocumentOpener &) = delete;
    RecordingDocumentOpener &operator=(const RecordingDocumentOpener &) = delete;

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
    IDocumentOpener *previous_;
};

// Records the programs that would be started instead of starting them; a
// program is "found" unless listed in missing. Installed for its lifetime.
class RecordingProcessStarter final : public IProcessStarter {
public:
    RecordingProcessStarter() : previous_(setProcessStarter(this)) {}
    ~RecordingProcessStarter() override { setProcessStarter(previous_); }
    RecordingProcessStarter(const RecordingProcessStarter &) = delete;
    RecordingProcessStarter &operator=(const RecordingProcessStarter &) = delete;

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
    IProcessStarter *previous_;
};

} // namespace quorix::test
