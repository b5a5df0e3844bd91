#pragma once

#include "platform/Clock.h"
#include "platform/MessageBox.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <functional>

namespace quorix::test {

// Records every message box and answers from a queue (default: Ok / Yes).
// Installed for its lifetime.
class RecordingMessageBoxes final : public IMessageBoxes {
public:
    RecordingMessageBoxes();
    ~RecordingMessageBoxes() override;
    RecordingMessageBoxes(const RecordingMessageBoxes &) = delete;
    RecordingMessageBoxes &operator=(const RecordingMessageBoxes &) = delete;

    MsgResult show(const MessageBoxRequest &request) override;

    QList<MessageBoxRequest> shown;
    QList<MsgResult> answers;
    // Called as each box comes up, while it would wait for a click: what is
    // done by then (a file written, say) happened before the box.
    std::function<void(const MessageBoxRequest &)> onShow;

private:
    IMessageBoxes *previous_;
};

// A fixed, settable clock, installed for its lifetime.
class FixedClock final : public IClock {
public:
    explicit FixedClock(const QDateTime &t);
    ~FixedClock() override;
    FixedClock(const FixedClock &) = delete;
    FixedClock &operator=(const FixedClock &) = delete;
    QDateTime now() const override { return time; }
    QDateTime time;

private:
    IClock *previous_;
};

// A temporary program folder that ProgramDir() points at for its lifetime.
class TempProgramDir {
public:
    TempProgramDir();
    ~TempProgramDir();
    TempProgramDir(const TempProgramDir &) = delete;
    TempProgramDir &operator=(const TempProgramDir &) = delete;

    QString path() const;                    // with trailing '/'
    QString file(const QString &name) const; // path() + name
    void write(const QString &name, const QByteArray &bytes) const;
    QByteArray read(const QString &name) const;

private:
    QTemporaryDir dir_;
};

// Starts `program` with `folder` as its argument `kills` times, and each time
// kills it at a random moment once `file` has grown: what a writer killed at
// any point leaves behind. Empty when done, else what went wrong.
QString KillWhileWriting(const QString &program, const QString &folder, const QString &file, int kills);

// A file's bytes; empty when it cannot be read.
QByteArray readFile(const QString &path);
// Writes `bytes` to `path`, making its folder first; fails the running test
// when the file cannot be written.
void writeFile(const QString &path, const QByteArray &bytes);

} // namespace quorix::test
