#include "support/TestSupport.h"

#include "platform/Installed.h"
#include "platform/ProgramDir.h"

#include <QFile>

namespace quorix::test {

RecordingMessageBoxes::RecordingMessageBoxes() : previous_(Installed<IMessageBoxes>::set(this)) {}
RecordingMessageBoxes::~RecordingMessageBoxes() { Installed<IMessageBoxes>::set(previous_); }

MsgResult RecordingMessageBoxes::show(const MessageBoxRequest &request)
{
    shown.append(request);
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

} // namespace quorix::test
