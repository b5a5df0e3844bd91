#pragma once

#include "callerinfo/CallerLookup.h"

#include <QObject>
#include <QString>

#include <memory>

namespace quorix {

class CallLogStore;
class TAreaCode;

// Why a number is shown: an incoming call rings in with coming.wav; a number
// picked from the history or the attribution query is shown silently.
enum class ShowReason { IncomingCall, Details };

// What the caller window shows for a new number.
struct CallerPresentation {
    QString Number;
    // Whether the data source kind is one that looks callers up at all; the
    // rest stays empty when it is not.
    bool LookedUp = false;
    QString NumberText; // the number with its district
    QString TimeText;   // the call time
    LookupStatus Status = LookupStatus::NoSource;
    QList<CallerMatch> Matches;
    QString NoMatchText; // set when no customer matched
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

    // The lookup over the configured source, opened from Quoria.ini on first
    // use; throws Error when the source cannot be opened (the next use tries again).
    CCallerLookup &Lookup();
    bool IsOpen() const { return Lookup_ != nullptr; }

    // Shows a number that came in on `line` (empty: no line, as for a number
    // from the history). A number other than the last one shown is looked up
    // and presented, then announced with coming.wav when it is an incoming
    // call, then written to the call log; the last number again on the same
    // line only comes forward (on another line it is another call; a number
    // from the history counts as on the line it was last shown for).
    // A source that cannot be opened or a log that cannot be written is
    // reported to the user; the next number tries the source again. The call
    // is in the log before any box waits for a click: a source that cannot be
    // opened or a lookup that fails gives the record kLookupFailedRemark.
    void Show(const QString &number, ShowReason reason, const QString &line = QString());

    static inline const QString kLookupFailedRemark = QStringLiteral("资料查询失败");

    const QString &LastNumber() const { return LastNumber_; }

Q_SIGNALS:
    // A new number's caller information, before its sound and its log record.
    void presented(const quorix::CallerPresentation &presentation);
    // The number comes forward (after presented, when it is new).
    void shown(const QString &number, quorix::ShowReason reason);

private:
    void ShowOrThrow(const QString &number, ShowReason reason, const QString &line);
    // Throws Error with the log's text when the call cannot be written.
    void Log(const QString &number, const QString &remark, const QString &line);
    CallerPresentation Present(const QString &number);

    CallLogStore &Log_;
    const TAreaCode *AreaCodes_;
    std::unique_ptr<CCallerLookup> Lookup_;
    QString LastNumber_;
    QString LastLine_;
};

} // namespace quorix
