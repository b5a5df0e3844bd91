/*
 * Test doubles for the line service's two outward sides: the application that receives its
 * messages and the dialogs that configure it. The recorder registers as an application, and its
 * static callback turns each message into words on the recorder that current points to. The
 * scripted dialogs install themselves for their lifetime and answer from a queue, running the
 * caller's check as a real dialog would.
 */
#include "support/LineTestSupport.h"
#include "platform/Installed.h"

namespace quorix::test {

namespace {
// The callback is static and ignores its instance argument, so this pointer is its only way to the
// recorder.
LineRecorder *current = nullptr;
}

LineRecorder::LineRecorder(LocalLineService &s) : service(s)
{
    // Set before registering, so that the callback finds the recorder from the first message on.
    current = this;
    LINEINITIALIZEEXPARAMS params;
    params.dwTotalSize = 24;
    params.dwOptions = LINEINITIALIZEEXOPTION_USEHIDDENWINDOW;
    quint32 devs = 0;
    quint32 version = 0x00020000;
    service.lineInitializeEx(&app, &LineRecorder::callback, QStringLiteral("recorder"), &devs, &version, params);
}

LineRecorder::~LineRecorder()
{
    if (app != 0)
        service.lineShutdown(app);
    // A recorder created later may have taken over, and its registration must stay.
    if (current == this)
        current = nullptr;
}

qint32 LineRecorder::open(quint32 device)
{
    return service.lineOpen(app, device, &line, LocalLineService::kHighestVersion, 0, 0, LINECALLPRIVILEGE_OWNER,
                            LINEMEDIAMODE_DATAMODEM);
}

qint32 LineRecorder::close()
{
    const qint32 rc = service.lineClose(line);
    line = 0;
    return rc;
}

void LineRecorder::callback(quint32 hDevice, quint32 message, quintptr, quintptr p1, quintptr p2, quintptr)
{
    LineRecorder *self = current;
    if (self == nullptr)
        return;
    switch (message) {
    case LINE_APPNEWCALL:
        self->calls.append(HCALL(p2));
        self->events << QStringLiteral("APPNEWCALL");
        break;
    case LINE_CALLSTATE:
        switch (p1) {
        case LINECALLSTATE_OFFERING:
            self->events << QStringLiteral("OFFERING");
            break;
        case LINECALLSTATE_DISCONNECTED:
            self->events << QStringLiteral("DISCONNECTED");
            break;
        case LINECALLSTATE_IDLE:
            self->events << QStringLiteral("IDLE");
            // The call is over, so its handle is given back here, after the state has been noted.
            self->service.lineDeallocateCall(hDevice);
            break;
        default:
            self->events << QStringLiteral("STATE %1").arg(p1, 0, 16);
        }
        break;
    case LINE_CALLINFO: {
        LINECALLINFO info;
        const qint32 rc = self->service.lineGetCallInfo(hDevice, &info);
        if (rc != 0)
            self->events << QStringLiteral("CALLINFO error %1").arg(rc);
        else if (p1 == LINECALLINFOSTATE_CALLERID)
            self->events << QStringLiteral("CALLERID %1 %2")
                                .arg(QString::fromLatin1(info.CallerID), info.CallerIDName)
                                .trimmed();
        break;
    }
    case LINE_CLOSE:
        self->events << QStringLiteral("CLOSE");
        break;
    case LINE_REPLY:
        self->events << QStringLiteral("REPLY %1").arg(p2);
        break;
    case LINE_LINEDEVSTATE:
        self->states << (p1 == LINEDEVSTATE_INSERVICE      ? QStringLiteral("INSERVICE")
                         : p1 == LINEDEVSTATE_OUTOFSERVICE ? QStringLiteral("OUTOFSERVICE")
                                                           : QStringLiteral("DEVSTATE %1").arg(p1, 0, 16));
        break;
    default:
        self->events << QStringLiteral("MESSAGE %1").arg(message);
    }
}

// The previous dialogs are put back on destruction, so nested instances have to go in reverse
// order of creation.
ScriptedLineConfigDialogs::ScriptedLineConfigDialogs() : previous_(Installed<ILineConfigDialogs>::set(this)) {}
ScriptedLineConfigDialogs::~ScriptedLineConfigDialogs() { Installed<ILineConfigDialogs>::set(previous_); }

bool ScriptedLineConfigDialogs::edit(QObject *, const QString &caption, QList<LineConfigField> &fields,
                                     const LineConfigCheck &check)
{
    // One pass for each showing. If the first of two answers is refused and the second accepted,
    // captions and shown grow by two and refusals by one. The second showing has the refused
    // values in it, as a user would see them.
    for (;;) {
        captions << caption;
        QMap<QString, QString> values;
        for (const LineConfigField &f : std::as_const(fields))
            values.insert(f.key, f.value);
        shown << values;
        // Checked after recording, so a cancelled dialog still counts as shown.
        if (answers.isEmpty())
            return false;
        const QMap<QString, QString> answer = answers.takeFirst();
        for (LineConfigField &f : fields) {
            // Fields the answer does not name keep their value, and keys without a field are
            // ignored.
            if (answer.contains(f.key))
                f.value = answer.value(f.key);
        }
        const QString refusal = check(fields);
        if (refusal.isEmpty())
            return true;
        refusals << refusal;
    }
}

void ScriptedLineConfigDialogs::showError(QObject *, const QString &text) { errors << text; }

} // namespace quorix::test
