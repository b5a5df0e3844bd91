#pragma once

#include "callerinfo/CallerLookup.h"
#include "callid/CallNotifications.h"
#include "calllog/CallRemark.h"
#include "calllog/CallerMarks.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace quorix {

class CallLogStore;
class TAreaCode;

// Why a number is shown: an incoming call rings in with coming.wav; a number
// picked from the history or the attribution query is shown silently.
enum class ShowReason { IncomingCall, Details };

// Where a number to show came from: the line of its call, the line device
// that reported it (-1: none, the modem), the caller's name the line sent
// (empty when it sent none) and the line's handle of the call (0: none), which
// the call's end names again. All empty for a number from the history.
struct CallOrigin {
    QString Line;
    int Device = -1;
    QString SentName;
    quint32 Call = 0;
    QString CallKey{}; // IncomingCall::CallKey
};

// What the caller window shows for a new number.
struct CallerPresentation {
    QString Number; // as dialled
    PhoneNumber Caller;
    // The call it belongs to; the sent name's text is set when no customer
    // matched and the line sent a name (it stands where the no-match text would).
    CallOrigin Origin;
    QString SentNameText;
    // Whether the data source kind is one that looks callers up at all; the
    // rest stays empty when it is not.
    bool LookedUp = false;
    QString NumberText; // the number with its district
    QString TimeText;   // the call time
    LookupStatus Status = LookupStatus::NoSource;
    QList<CallerMatch> Matches;
    QString NoMatchText;                // set when no customer matched
    CallerProblem Problem;              // set when the lookup failed
    CallerMark Mark = CallerMark::None; // what the user marked the number as
    // From the call journal, where there is one: the number's calls this
    // month (an incoming call counted in) and its latest note.
    int CallsThisMonth = 0;
    QString Note;
};

// The caller information of the number on show, kept apart from its window:
// the data source (opened on first use), the last-number rule, the lookup, the
// incoming-call sound and the call-log record. The caller window observes it.
class CCallerInfo : public QObject {
    Q_OBJECT
public:
    // Calls are written to `log`; `areaCodes` is the main window's
    // attribution table (none: no districts).
    CCallerInfo(CallLogStore &log, const TAreaCode *areaCodes, QObject *parent = nullptr);
    ~CCallerInfo() override;

    // The lookup over the configured source, opened from Quoria.ini by the
    // first number shown; only while IsOpen() (the caller window is made after
    // the first number was presented).
    CCallerLookup &Lookup() { return *Lookup_; }
    bool IsOpen() const { return Lookup_ != nullptr; }

    // Shows a number that came in on `line` (empty: no line, as for a number
    // from the history). A number other than the last one shown is looked up
    // and presented; the last number again on the same line only comes
    // forward (on another line it is another call; a number from the history
    // counts as on the line it was last shown for). Every incoming call is
    // announced with coming.wav when it is presented and written to the call
    // log, a repeated one with the remark shown for it; a number shown from
    // the history or the attribution query is never written.
    // Settings that cannot be read, a source that cannot be opened, a lookup
    // that fails and a log that cannot be written are reported through
    // problem(), in that order, once the call is in the log (a box waits for a
    // click, the record must not); the next number tries the source again. A
    // source that cannot be opened or a lookup that fails gives the record
    // kLookupFailedRemark.
    void Show(const PhoneNumber &number, ShowReason reason, const QString &line = QString());
    // The same for a call whose origin is known: its line, its device, the name it sent.
    void Show(const PhoneNumber &number, ShowReason reason, const CallOrigin &origin);

    static inline const QString kLookupFailedRemark = RemarkWords({RemarkKind::LookupFailed, {}});

    // The marks of the numbers (Marks.csv in the program folder).
    CallerMarks &Marks() { return Marks_; }
    // Marks the number shown last (or any number) and tells the observers.
    bool SetMark(const QString &number, CallerMark mark, QString *error);

    const QString &LastNumber() const { return LastNumber_; }

    // Opens the source ahead of the first number (at start-up, once the main
    // window shows), so that the first call does not wait for it. Quiet: a
    // source that cannot be opened is tried again, and told, by the first
    // number; the problems of its settings are told with the first number as
    // before. Settings rewritten in between are read afresh by that number.
    void Prepare();

    // Quoria.ini was rewritten: the lookup over the old source is closed
    // (sourceClosing first, so nothing keeps using it) and the next number
    // opens the new one and is looked up afresh, even the last one again.
    void ReopenSource();

    // A call has ended: the one on `line`, or with no line the one shown last
    // (the ringing stopped).
    void CallEnded(const QString &line = QString()) { Q_EMIT callEnded(line); }
    // A call whose end its line told: what the line knows of it (answered or
    // missed, seconds rung) goes to the call's record, then as above. A
    // record that cannot take it is reported through problem().
    void CallEnded(const CallEnd &end);

Q_SIGNALS:
    // The lookup is about to close; what shows its results lets go of them.
    void sourceClosing();
    // The lookup has been opened (ahead of a number, or by it).
    void sourceOpened();
    // The call on `line` (empty: the one shown last) has ended.
    void callEnded(const QString &line);
    // A new number's caller information, before its sound and its log record.
    void presented(const quorix::CallerPresentation &presentation);
    // The number on show called again on its line: what is shown of it stays,
    // with this call's time, the month's count and the latest note.
    void calledAgain(const quorix::CallerPresentation &presentation);
    // The number comes forward (after presented, when it is new), on `line`
    // (empty: a number from the history).
    void shown(const QString &number, quorix::ShowReason reason, const QString &line);
    // What went wrong while a number was shown, after its log record; for the user.
    void problem(const quorix::CallerProblem &problem);
    // An incoming call from a number marked 屏蔽: nothing was shown or sounded,
    // the call is in the log with the mark as its remark.
    void blocked(const QString &number, const QString &line);
    // A number's mark changed.
    void markChanged(const QString &number, quorix::CallerMark mark);

private:
    // The problems met on the way are added to `problems`.
    void ShowAndLog(const PhoneNumber &number, ShowReason reason, const CallOrigin &origin,
                    QList<CallerProblem> *problems);
    // False when the source cannot be opened (the lookup stays closed).
    bool Open(QList<CallerProblem> *problems);
    void Log(const PhoneNumber &number, const QString &remark, const CallOrigin &origin, bool found,
             QList<CallerProblem> *problems);
    // The district and mobile network the caller window shows in brackets
    // after the number; empty when it shows none.
    QString DistrictOf(const PhoneNumber &number) const;
    // When Quoria.ini was last written, as far as the file system says.
    static QDateTime SettingsWritten();
    CallerPresentation Present(const PhoneNumber &number, ShowReason reason, const CallOrigin &origin);
    // What changes from one call of a number to the next: the call, its time,
    // the month's count and the latest note.
    void Restamp(CallerPresentation &p, ShowReason reason, const CallOrigin &origin) const;

    CallLogStore &Log_;
    const TAreaCode *AreaCodes_;
    std::unique_ptr<CCallerLookup> Lookup_;
    QString LastNumber_;
    QString LastLine_;
    // What was presented for LastNumber_, for its repeated calls.
    CallerPresentation LastPresentation_;
    CallerMarks Marks_;
    // The remark written for LastNumber_, for its repeated calls.
    QString LastRemark_;
    bool LastFound_ = false;
    // The unreadable carrier.dat has been reported.
    bool NetworksTold_ = false;
    // The record of each logged call whose end is still to come, by its line
    // and handle.
    QHash<QPair<QString, quint32>, qint64> OpenCalls_;
    // Opened by Prepare and not used by a number yet: the settings it read
    // (their time) and the problems they had, still to be told.
    bool Prepared_ = false;
    QDateTime PreparedSettings_;
    QList<CallerProblem> PreparedProblems_;
};

} // namespace quorix
