#include "callerinfo/CallerInfo.h"

#include "attribution/Attribution.h"
#include "calllog/CallLogStore.h"
#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/ProgramDir.h"
#include "platform/Sound.h"

#include <QFileInfo>

#include <utility>

namespace quorix {

CCallerInfo::CCallerInfo(CallLogStore &log, const TAreaCode *areaCodes, QObject *parent)
    : QObject(parent), Log_(log), AreaCodes_(areaCodes)
{}

void CCallerInfo::Log(const PhoneNumber &number, const QString &remark, const CallOrigin &origin, bool found,
                      QList<CallerProblem> *problems)
{
    QString error;
    const bool written = Log_.append(CallLogEntry{currentDateTime(), number.Shown(), remark, origin.Line, found,
                                                  origin.SentName, DistrictOf(number), origin.CallKey},
                                     &error);
    if (!written)
        problems->append(CallerProblem{ProblemKind::Failure, error});
    // A call the line will tell the end of: its record hears how it ended.
    const qint64 id = Log_.lastCallId();
    if (origin.Call != 0 && id != 0)
        OpenCalls_.insert({origin.Line, origin.Call}, id);
}

QString CCallerInfo::DistrictOf(const PhoneNumber &number) const
{
    return Lookup_ ? Lookup_->NumberDescription(number) : NumberAttributor(AreaCodes_, nullptr).Description(number);
}

void CCallerInfo::CallEnded(const CallEnd &end)
{
    const qint64 id = OpenCalls_.take({end.Line, end.Call});
    if (id > 0 && (end.Outcome != CallOutcome::Unknown || end.RingSeconds >= 0)) {
        QString error;
        if (!Log_.setOutcome(id, end.Outcome, end.RingSeconds, &error))
            Q_EMIT problem(CallerProblem{ProblemKind::Failure, error});
    }
    Q_EMIT callEnded(end.Line);
}

CCallerInfo::~CCallerInfo() = default;

bool CCallerInfo::Open(QList<CallerProblem> *problems)
{
    auto lookup = std::make_unique<CCallerLookup>(nullptr, AreaCodes_);
    // Each opening reads carrier.dat again; the user hears of it once a run.
    if (!lookup->NetworksError().isEmpty() && !NetworksTold_) {
        problems->append(CallerProblem{ProblemKind::Failure, lookup->NetworksError()});
        NetworksTold_ = true;
    }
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
    Q_EMIT sourceOpened();
    return true;
}

QDateTime CCallerInfo::SettingsWritten() { return QFileInfo(SettingsDir() + kDataSourceFileName).lastModified(); }

void CCallerInfo::Prepare()
{
    // A large Marks.csv is read now, not by the first call.
    Marks_.Preload();
    if (Lookup_)
        return;
    const QDateTime written = SettingsWritten();
    QList<CallerProblem> problems;
    try {
        if (!Open(&problems))
            return;
    } catch (const Error &) {
        return; // the first number tries again and tells it
    }
    Prepared_ = true;
    PreparedSettings_ = written;
    PreparedProblems_ = problems;
}

void CCallerInfo::Restamp(CallerPresentation &p, ShowReason reason, const CallOrigin &origin) const
{
    p.Origin = origin;
    if (const CallJournal *journal = Log_.journal(); journal && journal->state() != JournalState::Unusable) {
        p.CallsThisMonth =
            journal->callsInMonth(p.Caller, currentDateTime()) + (reason == ShowReason::IncomingCall ? 1 : 0);
        p.Note = journal->latestNote(p.Caller);
    }
    if (p.LookedUp)
        p.TimeText = CCallerLookup::CallTimeText(currentDateTime());
}

CallerPresentation CCallerInfo::Present(const PhoneNumber &number, ShowReason reason, const CallOrigin &origin)
{
    CallerPresentation p;
    p.Number = number.Shown();
    p.Caller = number;
    p.LookedUp = Lookup_->Source().LooksUp();
    Restamp(p, reason, origin);
    if (!p.LookedUp)
        return p;
    p.NumberText = Lookup_->NumberText(number);
    CallerLookupResult result = Lookup_->FindCaller(number);
    p.Status = result.Status;
    p.Matches = std::move(result.Matches);
    p.Problem = std::move(result.Problem);
    if (p.Status == LookupStatus::NoneFound) {
        p.NoMatchText = Lookup_->NoMatchText();
        // A customer record always wins; without one the line's name is better than nothing.
        const QString sent = origin.SentName.trimmed();
        if (!sent.isEmpty())
            p.SentNameText = RemarkWords({RemarkKind::SentName, sent});
    }
    return p;
}

void CCallerInfo::ReopenSource()
{
    if (Lookup_)
        Q_EMIT sourceClosing();
    Lookup_.reset();
    Prepared_ = false;
    PreparedProblems_.clear();
    LastNumber_.clear();
    LastLine_.clear();
    LastPresentation_ = CallerPresentation();
}

void CCallerInfo::Show(const PhoneNumber &number, ShowReason reason, const QString &line)
{
    Show(number, reason, CallOrigin{line, -1, QString(), 0});
}

void CCallerInfo::Show(const PhoneNumber &number, ShowReason reason, const CallOrigin &origin)
{
    QList<CallerProblem> problems;
    try {
        ShowAndLog(number, reason, origin, &problems);
    } catch (const Error &e) {
        problems.append(CallerProblem{ProblemKind::Failure, e.message()});
    }
    // Told once the call is in the log: a box waits for a click, the record must not.
    for (const CallerProblem &p : std::as_const(problems))
        Q_EMIT problem(p);
}

void CCallerInfo::ShowAndLog(const PhoneNumber &caller, ShowReason reason, const CallOrigin &origin,
                             QList<CallerProblem> *problems)
{
    // The number as every window, record and mark shows it.
    const QString number = caller.Shown();
    const QString &line = origin.Line;
    const bool details = reason == ShowReason::Details;
    QString marksError;
    const CallerMark mark = Marks_.MarkOf(number, &marksError);
    if (!marksError.isEmpty())
        problems->append(CallerProblem{ProblemKind::Failure, marksError});
    if (!details && mark == CallerMark::Blocked) {
        // Nothing pops up and nothing sounds; the call is kept all the same.
        Log(caller, RemarkWords({RemarkKind::Blocked, {}}), origin, false, problems);
        Q_EMIT blocked(number, line);
        return;
    }
    if (std::exchange(Prepared_, false)) {
        if (SettingsWritten() == PreparedSettings_) {
            *problems += std::exchange(PreparedProblems_, {});
        } else {
            // Rewritten since the source was opened ahead: this number reads them.
            Q_EMIT sourceClosing();
            Lookup_.reset();
            PreparedProblems_.clear();
        }
    }
    if (!Lookup_) {
        QList<CallerProblem> opening;
        if (!Open(&opening)) {
            // Nothing can be shown, but the call came all the same. Every such
            // call is logged: the last-number rule belongs to what was shown.
            // The source's failure is told after the log's own.
            const CallerProblem failure = opening.takeLast();
            *problems += opening;
            if (!details)
                Log(caller, kLookupFailedRemark, origin, false, problems);
            problems->append(failure);
            return;
        }
        *problems += opening;
    }
    // A number picked from the history or the query has no line of its own:
    // it stands for the call it was last shown for. Looking at a number is
    // not a call: only an incoming call is logged, also when the window
    // already shows its number and stays as it is.
    if (number == LastNumber_ && (details || line == LastLine_)) {
        // Called again: the same caller, this call's time and count.
        if (!details && LastPresentation_.Number == number) {
            Restamp(LastPresentation_, reason, origin);
            LastPresentation_.Mark = mark;
            Q_EMIT calledAgain(LastPresentation_);
        }
        Q_EMIT shown(number, reason, line);
        if (!details)
            Log(caller, LastRemark_, origin, LastFound_, problems);
        return;
    }
    LastNumber_ = number;
    if (!details)
        LastLine_ = line;

    CallerPresentation p = Present(caller, reason, origin);
    p.Mark = mark;
    if (p.Status == LookupStatus::Failed)
        problems->append(p.Problem);
    Q_EMIT presented(p);
    Q_EMIT shown(number, reason, line);
    LastPresentation_ = p;

    // The first match's first item, or the no-match text, goes with the number.
    CallRemark what;
    if (p.Status == LookupStatus::Found && !p.Matches.isEmpty())
        what = {RemarkKind::Customer, p.Matches.first().ItemTexts.value(0)};
    else if (!p.SentNameText.isEmpty())
        what = {RemarkKind::SentName, origin.SentName.trimmed()};
    else if (p.Status == LookupStatus::NoneFound)
        what = {Lookup_->Source().NoMatchRemark(), {}};
    else if (p.Status == LookupStatus::Failed)
        what = {RemarkKind::LookupFailed, {}};
    const QString remark = RemarkWords(what);
    LastRemark_ = remark;
    LastFound_ = p.Status == LookupStatus::Found;

    if (details)
        return;
    PlaySoundFile(ShippedDir() + QStringLiteral("coming.wav"));
    Log(caller, remark, origin, LastFound_, problems);
}

bool CCallerInfo::SetMark(const QString &number, CallerMark mark, QString *error)
{
    if (!Marks_.SetMark(number, mark, error))
        return false;
    Q_EMIT markChanged(number, mark);
    return true;
}

} // namespace quorix
