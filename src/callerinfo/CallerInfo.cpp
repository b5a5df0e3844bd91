#include "callerinfo/CallerInfo.h"

#include "calllog/CallLogStore.h"
#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/MessageBox.h"
#include "platform/ProgramDir.h"
#include "platform/Sound.h"

namespace quorix {

CCallerInfo::CCallerInfo(CallLogStore &log, const TAreaCode *areaCodes, QObject *parent)
    : QObject(parent), Log_(log), AreaCodes_(areaCodes)
{}

void CCallerInfo::Log(const QString &number, const QString &remark, const QString &line)
{
    QString error;
    if (!Log_.append(CallLogEntry{currentDateTime(), number, remark, line}, &error))
        throw Error(error);
}

CCallerInfo::~CCallerInfo() = default;

CCallerLookup &CCallerInfo::Lookup()
{
    if (!Lookup_) {
        auto lookup = std::make_unique<CCallerLookup>(nullptr, AreaCodes_);
        QStringList problems;
        const CDataSourceSettings settings = ReadDataSourceSettings(&problems);
        for (const QString &problem : std::as_const(problems))
            showMessage(problem, kErrorCaption, MsgIcon::None, MsgButtons::Ok);
        lookup->OpenSource(settings);
        Lookup_ = std::move(lookup);
    }
    return *Lookup_;
}

CallerPresentation CCallerInfo::Present(const QString &number)
{
    CallerPresentation p;
    p.Number = number;
    p.LookedUp = IsSourceKind(Lookup_->Settings().Kind);
    if (!p.LookedUp)
        return p;
    p.NumberText = Lookup_->NumberText(number);
    p.TimeText = CCallerLookup::CallTimeText(currentDateTime());
    CallerLookupResult result = Lookup_->FindCaller(number);
    p.Status = result.Status;
    p.Matches = std::move(result.Matches);
    if (p.Status == LookupStatus::NoneFound)
        p.NoMatchText = Lookup_->NoMatchText();
    return p;
}

void CCallerInfo::Show(const QString &number, ShowReason reason, const QString &line)
{
    // What the settings reader and the lookup tell the user waits until the
    // call is in the log: a box waits for a click, the record must not.
    HeldMessageBoxes held;
    try {
        ShowOrThrow(number, reason, line);
    } catch (const Error &e) {
        held.release();
        // The application's error report.
        showMessage(e.message(), QString(), MsgIcon::Error, MsgButtons::Ok);
    }
}

void CCallerInfo::ShowOrThrow(const QString &number, ShowReason reason, const QString &line)
{
    try {
        Lookup();
    } catch (const Error &) {
        // Nothing can be shown, but the call came all the same. Every such
        // call is logged: the last-number rule belongs to what was shown.
        try {
            Log(number, kLookupFailedRemark, line);
        } catch (const Error &logError) {
            showMessage(logError.message(), QString(), MsgIcon::Error, MsgButtons::Ok);
        }
        throw;
    }
    // A number picked from the history or the query has no line of its own:
    // it stands for the call it was last shown for.
    const bool details = reason == ShowReason::Details;
    if (number == LastNumber_ && (details || line == LastLine_)) {
        Q_EMIT shown(number, reason);
        return;
    }
    LastNumber_ = number;
    if (!details)
        LastLine_ = line;

    const CallerPresentation p = Present(number);
    Q_EMIT presented(p);
    Q_EMIT shown(number, reason);

    // The first match's first item, or the no-match text, goes with the number.
    QString remark;
    if (p.Status == LookupStatus::Found && !p.Matches.isEmpty())
        remark = p.Matches.first().ItemTexts.value(0);
    else if (p.Status == LookupStatus::NoneFound)
        remark = p.NoMatchText;
    else if (p.Status == LookupStatus::Failed)
        remark = kLookupFailedRemark;

    if (reason == ShowReason::IncomingCall)
        PlaySoundFile(ProgramDir() + QStringLiteral("coming.wav"));
    Log(number, remark, line);
}

} // namespace quorix
