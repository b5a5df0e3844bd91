#include "callerinfo/CallerInfo.h"

#include "calllog/CallLogStore.h"
#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/ProgramDir.h"
#include "platform/Sound.h"

namespace quorix {

CCallerInfo::CCallerInfo(CallLogStore &log, const TAreaCode *areaCodes, QObject *parent)
    : QObject(parent), Log_(log), AreaCodes_(areaCodes)
{}

void CCallerInfo::Log(const QString &number, const QString &remark, const QString &line, bool found,
                      QList<CallerProblem> *problems)
{
    QString error;
    if (!Log_.append(CallLogEntry{currentDateTime(), number, remark, line, found, QString()}, &error))
        problems->append(CallerProblem{ProblemKind::Failure, error});
}

CCallerInfo::~CCallerInfo() = default;

bool CCallerInfo::Open(QList<CallerProblem> *problems)
{
    auto lookup = std::make_unique<CCallerLookup>(nullptr, AreaCodes_);
    QStringList settingsProblems;
    const CDataSourceSettings settings = ReadDataSourceSettings(&settingsProblems);
    for (const QString &text : std::as_const(settingsProblems))
        problems->append(CallerProblem{ProblemKind::SourceProblem, text});
    try {
        lookup->OpenSource(settings);
    } catch (const Error &e) {
        problems->append(CallerProblem{ProblemKind::Failure, e.message()});
        return false;
    }
    Lookup_ = std::move(lookup);
    return true;
}

CallerPresentation CCallerInfo::Present(const QString &number, ShowReason reason)
{
    CallerPresentation p;
    p.Number = number;
    if (const CallJournal *journal = Log_.journal(); journal && journal->state() != JournalState::Unusable) {
        p.CallsThisMonth =
            journal->callsInMonth(number, currentDateTime()) + (reason == ShowReason::IncomingCall ? 1 : 0);
        p.Note = journal->latestNote(number);
    }
    p.LookedUp = Lookup_->Source().LooksUp();
    if (!p.LookedUp)
        return p;
    p.NumberText = Lookup_->NumberText(number);
    p.TimeText = CCallerLookup::CallTimeText(currentDateTime());
    CallerLookupResult result = Lookup_->FindCaller(number);
    p.Status = result.Status;
    p.Matches = std::move(result.Matches);
    p.Problem = std::move(result.Problem);
    if (p.Status == LookupStatus::NoneFound)
        p.NoMatchText = Lookup_->NoMatchText();
    return p;
}

void CCallerInfo::Show(const QString &number, ShowReason reason, const QString &line)
{
    QList<CallerProblem> problems;
    try {
        ShowAndLog(number, reason, line, &problems);
    } catch (const Error &e) {
        problems.append(CallerProblem{ProblemKind::Failure, e.message()});
    }
    // Told once the call is in the log: a box waits for a click, the record must not.
    for (const CallerProblem &p : std::as_const(problems))
        Q_EMIT problem(p);
}

void CCallerInfo::ShowAndLog(const QString &number, ShowReason reason, const QString &line,
                             QList<CallerProblem> *problems)
{
    if (!Lookup_) {
        QList<CallerProblem> opening;
        if (!Open(&opening)) {
            // Nothing can be shown, but a call came all the same and is
            // logged. The source's failure is told after the log's own.
            const CallerProblem failure = opening.takeLast();
            *problems += opening;
            if (reason == ShowReason::IncomingCall)
                Log(number, kLookupFailedRemark, line, false, problems);
            problems->append(failure);
            return;
        }
        *problems += opening;
    }
    // A number picked from the history or the query has no line of its own:
    // it stands for the call it was last shown for.
    // Looking at a number is not a call: only an incoming call is logged,
    // also when the window already shows its number and stays as it is.
    const bool details = reason == ShowReason::Details;
    if (number == LastNumber_ && (details || line == LastLine_)) {
        Q_EMIT shown(number, reason);
        if (!details)
            Log(number, LastRemark_, line, LastFound_, problems);
        return;
    }
    LastNumber_ = number;
    if (!details)
        LastLine_ = line;

    const CallerPresentation p = Present(number, reason);
    if (p.Status == LookupStatus::Failed)
        problems->append(p.Problem);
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
    LastRemark_ = remark;
    LastFound_ = p.Status == LookupStatus::Found;

    if (details)
        return;
    PlaySoundFile(ProgramDir() + QStringLiteral("coming.wav"));
    Log(number, remark, line, LastFound_, problems);
}

} // namespace quorix
