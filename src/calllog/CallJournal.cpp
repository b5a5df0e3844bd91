/*
 * Stores calls in an SQLite database and answers views of them: sorted pages, counts per day and
 * hour, and the notes and calls of one number. Opening brings the schema up to date and sets
 * state_; a journal that is not Writable refuses new calls, outcomes and notes. Reads turn a
 * JournalFilter into a Selection of SQL conditions and bound values, and a search goes through the
 * search index when its text is rare enough to pay for it. Calls to be shared carry a counter in
 * unsent, which unsent() reads and markSent() sets back to 0.
 */
#include "calllog/CallJournal.h"
#include "callid/PhoneNumber.h"

#include "calllog/CallLog.h"
#include "calllog/CallRemark.h"
#include "calllog/SqliteJournalSearch.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QUuid>
#include <QVariant>

#include <unistd.h>

namespace quorix {

namespace {

const QString kLocalFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");
// Stands between the fields of a phone log line; importPhoneLogOnce takes a line only when it
// holds at least two of them.
const QByteArray kSeparator = QByteArrayLiteral("-#-");

// The tables of version 1. A new file runs these, then kVersion2 and the search statements, while
// an older file runs only the later steps. A column added here would therefore be missing from the
// files that exist already; it belongs in a new version step.
const char *const kSchema[] = {
    "CREATE TABLE journal_schema (version INTEGER NOT NULL)",
    "CREATE TABLE journal_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE calls ("
    " id INTEGER PRIMARY KEY,"
    " time_utc INTEGER NOT NULL,"
    " local_time TEXT NOT NULL,"
    " line TEXT NOT NULL DEFAULT '',"
    " desk TEXT NOT NULL DEFAULT '',"
    " number TEXT NOT NULL DEFAULT '',"
    " dialled TEXT NOT NULL DEFAULT '',"
    " digits TEXT NOT NULL DEFAULT '',"
    " district TEXT NOT NULL DEFAULT '',"
    " found INTEGER NOT NULL DEFAULT 0,"
    " remark TEXT NOT NULL DEFAULT '',"
    " caller_name TEXT NOT NULL DEFAULT '',"
    " outcome INTEGER NOT NULL DEFAULT 0,"
    " ring_seconds INTEGER NOT NULL DEFAULT -1,"
    " note TEXT NOT NULL DEFAULT '')",
    "CREATE INDEX calls_time ON calls (time_utc, id)",
    "CREATE INDEX calls_digits ON calls (digits)",
    // The line and desk filters list the distinct values through these.
    "CREATE INDEX calls_line ON calls (line)",
    "CREATE INDEX calls_desk ON calls (desk)",
};

// From version 2: the line's identity of each call, and which calls still
// have to go to a shared journal (few at a time: the index holds only those).
const char *const kVersion2[] = {
    "ALTER TABLE calls ADD COLUMN call_key TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE calls ADD COLUMN unsent INTEGER NOT NULL DEFAULT 0",
    "CREATE INDEX calls_unsent ON calls (id) WHERE unsent > 0",
};

// Qt keeps connections in one table per process, by name, and adding a name again replaces the
// earlier connection. The counter gives each journal its own: quorix-journal-0, then
// quorix-journal-1.
QString nextConnectionName()
{
    static QAtomicInteger<int> counter;
    return QStringLiteral("quorix-journal-%1").arg(counter.fetchAndAddRelaxed(1));
}

// A column cannot be bound as a value, so its name goes into the SQL as text, taken from this
// fixed list. Number sorts by the comparison key in digits, not by the number as sent. Of these
// columns, note, remark and outcome have no index of their own in the schema above.
QString columnOf(JournalOrder order)
{
    switch (order) {
    case JournalOrder::Time:
        return QStringLiteral("calls.time_utc");
    case JournalOrder::Number:
        return QStringLiteral("calls.digits");
    case JournalOrder::Remark:
        return QStringLiteral("calls.remark");
    case JournalOrder::Line:
        return QStringLiteral("calls.line");
    case JournalOrder::Desk:
        return QStringLiteral("calls.desk");
    case JournalOrder::Outcome:
        return QStringLiteral("calls.outcome");
    case JournalOrder::Note:
        return QStringLiteral("calls.note");
    }
    return QStringLiteral("calls.time_utc");
}

// A LIKE pattern that finds `text` anywhere, its own wildcards taken literally.
QString containing(const QString &text)
{
    QString escaped = text;
    // The backslash goes first; done later, it would double the ones put before % and _. The text
    // 5%_a ends up as %5\%\_a%.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    escaped.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

// What a view reads: a FROM clause, its conditions and their values, in order.
struct Selection {
    // selectionOf replaces this when the search index supplies the candidates.
    QString from = QStringLiteral("calls");
    QStringList conditions;
    QVariantList values;

    // Values are bound by position, so each condition brings as many values as it has question
    // marks, and in their order. The conditions are joined with AND: one that contains OR needs
    // its own brackets, as in addSearch.
    void add(const QString &condition, const QVariantList &v = {})
    {
        conditions << condition;
        values << v;
    }
    QString sql() const
    {
        QString s = QStringLiteral(" FROM ") + from;
        if (!conditions.isEmpty())
            s += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
        return s;
    }
};

// The text of a search, and the digits in it that are compared with numbers.
struct SearchText {
    QString text;
    QString digits;
};

SearchText searchOf(const JournalFilter &f)
{
    // A search of blanks alone becomes an empty text, which the callers take as no search.
    const QString text = f.Search.trimmed();
    return {text, SearchDigits(text)};
}

// The conditions of a filter other than its search.
void addFilter(Selection &s, const JournalFilter &f)
{
    // From is included and To is not, so two periods that meet at one moment count a call at that
    // moment once.
    if (f.From.isValid())
        s.add(QStringLiteral("calls.time_utc >= ?"), {f.From.toSecsSinceEpoch()});
    if (f.To.isValid())
        s.add(QStringLiteral("calls.time_utc < ?"), {f.To.toSecsSinceEpoch()});
    if (!f.Line.isEmpty())
        s.add(QStringLiteral("calls.line = ?"), {f.Line});
    if (!f.Desk.isEmpty())
        s.add(QStringLiteral("calls.desk = ?"), {f.Desk});
    if (f.MissedOnly)
        s.add(QStringLiteral("calls.outcome = %1").arg(int(CallOutcome::Missed)));
    // A negative hour means any hour. SQLite counts characters from 1, so 12 and 13 of "yyyy-MM-dd
    // hh:mm:ss" are the hour; 9 is padded to "09" to match them.
    if (f.Hour >= 0)
        s.add(QStringLiteral("substr(calls.local_time, 12, 2) = ?"),
              {QStringLiteral("%1").arg(f.Hour, 2, 10, QLatin1Char('0'))});
}

// The search itself: the digits anywhere in the number's digits, the text
// anywhere in the remark, the note or the sent name.
void addSearch(Selection &s, const SearchText &search)
{
    if (search.text.isEmpty())
        return;
    QStringList any{QStringLiteral("calls.remark LIKE ? ESCAPE '\\'"), QStringLiteral("calls.note LIKE ? ESCAPE '\\'"),
                    QStringLiteral("calls.caller_name LIKE ? ESCAPE '\\'")};
    const QString pattern = containing(search.text);
    QVariantList values{pattern, pattern, pattern};
    // The condition and its value both go to the front, which keeps the question marks and the
    // values in step. Without digits in the search the number is not compared at all, since an
    // empty pattern would match every call.
    if (!search.digits.isEmpty()) {
        any.prepend(QStringLiteral("calls.digits LIKE ? ESCAPE '\\'"));
        values.prepend(containing(search.digits));
    }
    s.add(QLatin1Char('(') + any.join(QStringLiteral(" OR ")) + QLatin1Char(')'), values);
}

// Binds the values in the order of the question marks. False means that preparing or running
// failed; the reason is in q.lastError().
bool run(QSqlQuery &q, const QString &sql, const QVariantList &values)
{
    if (!q.prepare(sql))
        return false;
    for (const QVariant &v : values)
        q.addBindValue(v);
    return q.exec();
}

} // namespace

CallJournal::CallJournal() : connection_(nextConnectionName()) {}

CallJournal::~CallJournal()
{
    {
        // The handle has to be gone before removeDatabase, which otherwise finds the connection
        // still in use; hence the block. The false keeps the lookup from opening a closed
        // database.
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(connection_);
}

// Asks for the directory as well as the file, because SQLite creates its log files beside the
// database. A file that does not exist yet needs only the directory.
bool CallJournal::writableFile(const QString &path)
{
    // access() also says no for a read-only disk, as root too.
    const QFileInfo info(path);
    const QByteArray dir = QFile::encodeName(info.absolutePath());
    if (::access(dir.constData(), W_OK) != 0)
        return false;
    return !info.exists() || ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

// Gives back a journal even when opening failed; the caller learns the result from its state. The
// path and the timeout are set first because openConnection reads both.
std::unique_ptr<CallJournal> CallJournal::openFile(const QString &path, int busyTimeoutMs)
{
    std::unique_ptr<CallJournal> journal(new CallJournal);
    journal->path_ = path;
    journal->busyTimeoutMs_ = busyTimeoutMs;
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), journal->connection_).setDatabaseName(path);
    journal->openConnection();
    return journal;
}

bool CallJournal::reopen()
{
    // A journal in memory has no path and is not opened again, since closing it would lose its
    // calls; only its state is reported.
    if (!path_.isEmpty())
        openConnection();
    return state_ == JournalState::Writable;
}

void CallJournal::openConnection()
{
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    // Connect options count only when a connection is opened, so one that is still open from
    // before is closed first.
    db.close();
    fault_ = JournalFault::None;
    // Another program holding the file a moment is waited for, not failed.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kDefaultBusyTimeoutMs));
    if (!db.open()) {
        state_ = JournalState::Unusable;
        error_ = kUnusableText;
        return;
    }
    const bool writable = writableFile(path_);
    if (prepareSchema() && !writable) {
        // Readable, but a call written now would fail: said as it is, not as damage.
        state_ = JournalState::ReadOnly;
        error_ = kReadOnlyText;
    } else if (state_ == JournalState::Unusable && !writable && QFileInfo(path_).isFile()) {
        // An existing file that cannot be written may fail in prepareSchema just because the
        // schema work wants to write. The test for Unusable keeps ReadOnlyNewer, with its own
        // text, from being overwritten here.
        state_ = JournalState::ReadOnly;
        error_ = kReadOnlyText;
    }
    // The schema work above waits with the default timeout; the caller's own counts only from here
    // on.
    if (busyTimeoutMs_ != kDefaultBusyTimeoutMs)
        exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(busyTimeoutMs_));
}

// path_ stays empty, which marks a journal in memory: prepareSchema sets no write-ahead log for
// it, reopen leaves it alone and fail does not look at the disk.
std::unique_ptr<CallJournal> CallJournal::openMemory()
{
    std::unique_ptr<CallJournal> journal(new CallJournal);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), journal->connection_);
    db.setDatabaseName(QStringLiteral(":memory:"));
    if (db.open())
        journal->prepareSchema();
    else
        journal->error_ = kUnusableText;
    return journal;
}

bool CallJournal::exec(const QString &sql, QString *error)
{
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    if (q.exec(sql))
        return true;
    if (error)
        *error = q.lastError().text();
    return false;
}

// Goes from step to step: probe the file, set the log mode, create or upgrade the tables, check
// the pages, then add the search index and the number keys. It starts out as Unusable, so a step
// that fails can simply return; only a newer version and full success set another state.
bool CallJournal::prepareSchema()
{
    state_ = JournalState::Unusable;
    error_ = kUnusableText;
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery q(db);
    // A file that is not a database fails here, not at open.
    if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'journal_schema'")) || !q.next())
        return false;
    const bool exists = q.value(0).toInt() > 0;
    q.finish();
    if (!path_.isEmpty()) {
        // A write-ahead log: a writer killed half-way leaves the last whole call.
        if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
            return false;
        q.finish();
        // With a write-ahead log NORMAL syncs at checkpoints, not at each commit: a power cut may
        // cost the latest calls but does not damage the file. The journal works without this
        // setting too, so the result is not looked at.
        exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    }
    if (!exists) {
        // A new file gets the tables of all versions and its version number in one transaction. A
        // failure leaves no half-made schema that the next opening would take for an existing
        // journal.
        QStringList statements;
        for (const char *statement : kSchema)
            statements << QString::fromLatin1(statement);
        for (const char *statement : kVersion2)
            statements << QString::fromLatin1(statement);
        statements << sqlitesearch::createStatements()
                   << QStringLiteral("INSERT INTO journal_schema (version) VALUES (%1)").arg(kSchemaVersion);
        if (!execAll(statements))
            return false;
    }
    if (!q.exec(QStringLiteral("SELECT max(version) FROM journal_schema")) || !q.next())
        return false;
    int version = q.value(0).toInt();
    q.finish();
    if (version > kSchemaVersion) {
        // A journal of a later version is neither upgraded nor keyed again, since its tables may
        // mean something else; this state also makes fail() give kNewerText.
        state_ = JournalState::ReadOnlyNewer;
        error_ = kNewerText;
        return false;
    }
    if (version < 2) {
        // Every call is written with these columns: brought up to date whole
        // or not at all.
        QStringList statements;
        for (const char *statement : kVersion2)
            statements << QString::fromLatin1(statement);
        statements << QStringLiteral("UPDATE journal_schema SET version = 2");
        if (!execAll(statements))
            return false;
        // Follows the file, because the search upgrade below accepts version 2 only: a file of
        // version 1 goes to 2 here and to 3 there, in two separate transactions.
        version = 2;
    }
    // Whole pages of a damaged file fail on reading them; ask once at opening.
    if (!q.exec(QStringLiteral("PRAGMA quick_check")) || !q.next() || q.value(0).toString() != QLatin1String("ok"))
        return false;
    q.finish();
    state_ = JournalState::Writable;
    error_.clear();
    // A journal whose search index cannot be added now (another program
    // holds it) is still written as it is, searched without the index, and
    // upgraded at its next opening.
    searchIndexed_ = version == kSchemaVersion || upgradeSearch(version);
    rekeyNumbers();
    return true;
}

// Brings the digits of stored calls in line with digitsOf, once per journal. The row numbers_keyed
// is written in the same transaction as the new keys, so an interrupted run leaves neither and is
// repeated at the next opening. A failure here does not change state_.
void CallJournal::rekeyNumbers()
{
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("SELECT 1 FROM journal_meta WHERE key = 'numbers_keyed'")) && q.next())
        return;
    q.finish();
    // Calls written before numbers were compared by their dialled digits
    // ("075588889999", "13901012345" for "+8613901012345") get that key once;
    // a journal held by another program is keyed at its next opening.
    if (!db.transaction())
        return;
    // The changes are gathered first and written after the read has ended: q serves both steps,
    // and updating rows that a running SELECT still walks over could disturb it. Only calls whose
    // key differs are kept, so mostly keyed journals cost few writes.
    QList<QPair<qint64, QString>> keys;
    if (q.exec(QStringLiteral("SELECT id, number, digits FROM calls"))) {
        while (q.next()) {
            const QString key = digitsOf(q.value(1).toString());
            if (key != q.value(2).toString())
                keys.append({q.value(0).toLongLong(), key});
        }
    }
    q.finish();
    bool ok = q.prepare(QStringLiteral("UPDATE calls SET digits = ? WHERE id = ?"));
    for (qsizetype i = 0; ok && i < keys.size(); ++i) {
        q.addBindValue(keys[i].second);
        q.addBindValue(keys[i].first);
        ok = q.exec();
    }
    ok = ok && q.exec(QStringLiteral("INSERT INTO journal_meta (key, value) VALUES ('numbers_keyed', '1')"));
    if (!ok || !db.commit())
        db.rollback();
}

// Takes a journal from version 2 to 3 in one transaction. On failure the file stays at version 2,
// searchIndexed_ becomes false and searches read the calls themselves.
bool CallJournal::upgradeSearch(int version)
{
    if (version != 2)
        return false;
    // Version 3: the search index, filled once from the calls there.
    QStringList statements = sqlitesearch::createStatements();
    statements << sqlitesearch::rebuildStatement() << QStringLiteral("UPDATE journal_schema SET version = 3");
    return execAll(statements);
}

// Runs all the statements or leaves the database as it was. It starts its own transaction, and
// SQLite does not nest them, so it must not be called inside another one.
bool CallJournal::execAll(const QStringList &statements)
{
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    if (!db.transaction())
        return false;
    for (const QString &statement : statements) {
        if (!exec(statement)) {
            db.rollback();
            return false;
        }
    }
    if (!db.commit()) {
        db.rollback();
        return false;
    }
    return true;
}

namespace {

JournalFault faultOf(const QSqlError &e)
{
    bool ok = false;
    // SQLite puts the primary code in the low byte and details above it: 261, a form of busy,
    // gives 261 & 0xff = 5. An error without a number, such as one raised by Qt itself, leaves ok
    // false and becomes Other.
    const int code = e.nativeErrorCode().toInt(&ok) & 0xff;
    if (!ok)
        return JournalFault::Other;
    switch (code) {
    case 5: // SQLITE_BUSY
    case 6: // SQLITE_LOCKED
        return JournalFault::Busy;
    case 8: // SQLITE_READONLY
        return JournalFault::ReadOnly;
    case 13: // SQLITE_FULL
        return JournalFault::Full;
    default:
        return JournalFault::Other;
    }
}

} // namespace

// For failures of the database: records the kind of fault, then lets the plain fail() set the
// text. The result is false, so that a caller can return it directly.
bool CallJournal::fail(QString *error, const QString &why, const QSqlError &cause)
{
    fault_ = faultOf(cause);
    // A disk that will not take the file's own bytes is full or read-only, whatever the database said.
    if (fault_ == JournalFault::Other && !path_.isEmpty() && !writableFile(path_))
        fault_ = JournalFault::ReadOnly;
    return fail(error, why);
}

// Leaves fault_ alone, as the callers that refuse because of state_ need: nothing was tried then.
// For a newer journal its own text replaces why; error may be null.
bool CallJournal::fail(QString *error, const QString &why)
{
    if (error)
        *error = state_ == JournalState::ReadOnlyNewer ? kNewerText : why;
    return false;
}

// Expects the day in column 0 and the count in column 1 and keeps the query's order. A day without
// calls has no entry.
QList<QPair<QString, int>> CallsPerDayOf(QSqlQuery &q)
{
    QList<QPair<QString, int>> days;
    while (q.next())
        days.append({q.value(0).toString(), q.value(1).toInt()});
    return days;
}

// The result has 24 entries whatever the query gives, the index being the hour. Hours without a
// row stay 0, and a value outside 0 to 23 is passed over, as it would write beyond the list.
QList<int> CallsPerHourOf(QSqlQuery &q)
{
    QList<int> hours(24, 0);
    while (q.next()) {
        const int hour = q.value(0).toInt();
        if (hour >= 0 && hour < 24)
            hours[hour] = q.value(1).toInt();
    }
    return hours;
}

// Reads by position: a query passed here must begin with the 14 columns in the order that callsOf
// and unsent list them. unsent adds two more behind them, so a new column here moves its positions
// 14 and 15.
JournalCall JournalCallOf(const QSqlQuery &q)
{
    JournalCall c;
    c.Id = q.value(0).toLongLong();
    c.Time = QDateTime::fromSecsSinceEpoch(q.value(1).toLongLong(), Qt::UTC);
    c.LocalTime = q.value(2).toString();
    c.Line = q.value(3).toString();
    c.Desk = q.value(4).toString();
    c.Number = q.value(5).toString();
    c.Dialled = q.value(6).toString();
    c.District = q.value(7).toString();
    c.Found = q.value(8).toInt() != 0;
    c.Remark = q.value(9).toString();
    c.CallerName = q.value(10).toString();
    c.Outcome = CallOutcome(q.value(11).toInt());
    c.RingSeconds = q.value(12).toInt();
    c.Note = q.value(13).toString();
    return c;
}

// The key stored in digits. callsInMonth and latestNote look calls up by SubscriberKey of a parsed
// number, so both sides have to form it in the same way or stored calls are no longer found.
QString CallJournal::digitsOf(const QString &number) { return SubscriberKey(ParsePhoneNumber(number)); }

namespace {

// Has 16 columns and 16 question marks; insert() binds exactly that many values in this order, so
// a new column changes both.
const QString kInsert =
    QStringLiteral("INSERT INTO calls (time_utc, local_time, line, desk, number, dialled, digits, district,"
                   " found, remark, caller_name, outcome, ring_seconds, note, call_key, unsent)"
                   " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");

// A text for a NOT NULL column: a null QString would be bound as NULL.
QString text(const QString &s) { return s.isNull() ? QString(QLatin1String("")) : s; }

// Runs the prepared kInsert for one call; `sharing`: it waits to be sent.
bool insert(QSqlQuery &q, const JournalCall &call, bool sharing)
{
    // A call without a time is given the present one, and the same value fills both time columns
    // unless the call brings its own local text.
    const QDateTime time = call.Time.isValid() ? call.Time : QDateTime::currentDateTime();
    q.addBindValue(time.toSecsSinceEpoch());
    q.addBindValue(call.LocalTime.isEmpty() ? time.toLocalTime().toString(kLocalFormat) : call.LocalTime);
    q.addBindValue(text(call.Line));
    q.addBindValue(call.Desk.isEmpty() ? QSysInfo::machineHostName() : call.Desk);
    q.addBindValue(text(call.Number));
    q.addBindValue(text(call.Dialled.isEmpty() ? DialledNumber(call.Number) : call.Dialled));
    q.addBindValue(text(CallJournal::digitsOf(call.Number)));
    q.addBindValue(text(call.District));
    q.addBindValue(call.Found ? 1 : 0);
    q.addBindValue(text(call.Remark));
    q.addBindValue(text(call.CallerName));
    q.addBindValue(int(call.Outcome));
    q.addBindValue(call.RingSeconds);
    q.addBindValue(text(call.Note));
    // A call the line gives no identity is this desk's alone.
    q.addBindValue(call.CallKey.isEmpty() ? QStringLiteral("desk:") + QUuid::createUuid().toString(QUuid::WithoutBraces)
                                          : call.CallKey);
    // The counter starts at 1 for a call to be shared; 0 keeps it out of unsent().
    q.addBindValue(sharing ? 1 : 0);
    return q.exec();
}

} // namespace

// Adds one call as a single statement, which SQLite commits by itself. An outcome that comes later
// needs the row's id for setOutcome, so it is handed out when id is not null.
bool CallJournal::add(const JournalCall &call, qint64 *id, QString *error)
{
    if (state_ != JournalState::Writable)
        return fail(error, error_);
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    if (!q.prepare(kInsert) || !insert(q, call, sharing_))
        return fail(error, kUnusableText, q.lastError());
    fault_ = JournalFault::None;
    if (id)
        *id = q.lastInsertId().toLongLong();
    return true;
}

bool CallJournal::addAll(const QList<JournalCall> &calls, QString *error)
{
    if (state_ != JournalState::Writable)
        return fail(error, error_);
    return insertAll(calls, QString(), error);
}

// Adds the calls and runs mark, one SQL statement or empty for none, in a single transaction. It
// does not test state_ itself; addAll and importPhoneLogOnce do so before they call it.
bool CallJournal::insertAll(const QList<JournalCall> &calls, const QString &mark, QString *error)
{
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    if (!db.transaction())
        return fail(error, kUnusableText, db.lastError());
    bool ok = true;
    QSqlError cause;
    {
        // The queries end with their blocks, before the commit or rollback, which an unfinished
        // statement could hold up. The cause is copied out while the failed query still exists.
        QSqlQuery q(db);
        ok = q.prepare(kInsert);
        for (qsizetype i = 0; ok && i < calls.size(); ++i)
            ok = insert(q, calls.at(i), sharing_);
        if (!ok)
            cause = q.lastError();
    }
    // A mark goes in the same transaction: all of it or nothing.
    if (ok && !mark.isEmpty()) {
        QSqlQuery m(db);
        ok = m.exec(mark);
        if (!ok)
            cause = m.lastError();
    }
    if (ok && !db.commit()) {
        ok = false;
        cause = db.lastError();
    }
    if (!ok) {
        db.rollback();
        return fail(error, kUnusableText, cause);
    }
    fault_ = JournalFault::None;
    return true;
}

// Adds each call unless its key is marked already, so handing over the same calls twice stores
// them once. keys.at(i) belongs to calls.at(i), so keys must be at least as long as calls. On
// success *ids has one entry per call, 0 for one that was there: with the first of two keys known
// it may be 0, 57.
bool CallJournal::addKept(const QList<JournalCall> &calls, const QStringList &keys, QList<qint64> *ids, QString *error)
{
    ids->clear();
    if (state_ != JournalState::Writable)
        return fail(error, error_);
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    if (!db.transaction())
        return fail(error, kUnusableText, db.lastError());
    // Filled here and copied to *ids after the commit, because ids from a transaction rolled back
    // would point to no call.
    QList<qint64> added;
    QSqlError cause;
    bool ok = true;
    {
        QSqlQuery seen(db), q(db), mark(db);
        ok = seen.prepare(QStringLiteral("SELECT 1 FROM journal_meta WHERE key = ?")) && q.prepare(kInsert) &&
             mark.prepare(QStringLiteral("INSERT INTO journal_meta (key, value) VALUES (?, '')"));
        for (qsizetype i = 0; ok && i < calls.size(); ++i) {
            // The prefix keeps these keys apart from the other rows of journal_meta, such as
            // numbers_keyed.
            const QString key = QStringLiteral("kept:") + keys.at(i);
            seen.addBindValue(key);
            if (!(ok = seen.exec()))
                break;
            const bool already = seen.next();
            // Frees the lookup for the next key. The marks written in this loop are visible to it,
            // so a key given twice in one list adds one call.
            seen.finish();
            if (already) {
                added.append(0);
                continue;
            }
            if (!(ok = insert(q, calls.at(i), sharing_)))
                break;
            added.append(q.lastInsertId().toLongLong());
            mark.addBindValue(key);
            ok = mark.exec();
        }
        if (!ok) {
            // The loop stops at the first failure, so the query that has a valid error is the one
            // that failed.
            cause = seen.lastError().isValid() ? seen.lastError() : q.lastError();
            if (!cause.isValid())
                cause = mark.lastError();
        }
    }
    if (ok && !db.commit()) {
        ok = false;
        cause = db.lastError();
    }
    if (!ok) {
        db.rollback();
        return fail(error, kUnusableText, cause);
    }
    fault_ = JournalFault::None;
    *ids = added;
    return true;
}

// Removes the marks set by addKept; the calls themselves stay. A key forgotten here would be added
// again if it were handed over once more, so this is for keys that will not come back.
bool CallJournal::forgetKept(const QStringList &keys)
{
    // Nothing to forget counts as success in any state; with keys to forget, a journal that cannot
    // be written gives false.
    if (state_ != JournalState::Writable || keys.isEmpty())
        return keys.isEmpty();
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    if (!db.transaction())
        return false;
    bool ok = true;
    {
        QSqlQuery q(db);
        ok = q.prepare(QStringLiteral("DELETE FROM journal_meta WHERE key = ?"));
        for (qsizetype i = 0; ok && i < keys.size(); ++i) {
            q.addBindValue(QStringLiteral("kept:") + keys.at(i));
            ok = q.exec();
        }
    }
    if (!ok || !db.commit()) {
        db.rollback();
        return false;
    }
    return true;
}

// An id that is not in the table changes no row and still gives true. Unlike setOutcome this
// leaves unsent as it is, so a note alone does not queue a call for sending.
bool CallJournal::setNote(qint64 id, const QString &note, QString *error)
{
    if (state_ != JournalState::Writable)
        return fail(error, error_);
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    if (!run(q, QStringLiteral("UPDATE calls SET note = ? WHERE id = ?"), {text(note), id}))
        return fail(error, kUnusableText);
    return true;
}

// While sharing, each outcome raises the counter: a call already sent goes from 0 to 1 and is sent
// again, one still waiting goes from 1 to 2, which markSent can tell from the 1 it was read with.
bool CallJournal::setOutcome(qint64 id, CallOutcome outcome, int ringSeconds, QString *error)
{
    if (state_ != JournalState::Writable)
        return fail(error, error_);
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    // A shared journal hears of the outcome too.
    if (!run(q, QStringLiteral("UPDATE calls SET outcome = ?, ring_seconds = ?, unsent = unsent + ? WHERE id = ?"),
             {int(outcome), ringSeconds, sharing_ ? 1 : 0, id}))
        return fail(error, kUnusableText, q.lastError());
    fault_ = JournalFault::None;
    return true;
}

bool CallJournal::clear(QString *error)
{
    if (state_ != JournalState::Writable)
        return fail(error, error_);
    // Without the index there is one table to empty, and a single DELETE is whole by itself. With
    // it several statements are needed, and the transaction below keeps the calls and the index
    // from drifting apart.
    if (!searchIndexed_) {
        if (!exec(QStringLiteral("DELETE FROM calls")))
            return fail(error, kUnusableText);
        return true;
    }
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    if (!db.transaction())
        return fail(error, kUnusableText);
    for (const QString &statement : sqlitesearch::clearStatements()) {
        if (!exec(statement)) {
            db.rollback();
            return fail(error, kUnusableText);
        }
    }
    if (!db.commit()) {
        db.rollback();
        return fail(error, kUnusableText);
    }
    return true;
}

// Reads the mark that importPhoneLogOnce leaves. A query that fails counts as not imported.
bool CallJournal::phoneLogImported() const
{
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    return q.exec(QStringLiteral("SELECT 1 FROM journal_meta WHERE key = 'phone_log_imported'")) && q.next();
}

// Reads the old text log into the journal, one call per line, a single time. When that was done
// before it returns true with both counts at 0. Lines that cannot be read are counted in Skipped
// and do not stop the rest.
bool CallJournal::importPhoneLogOnce(const QByteArray &phoneLog, PhoneLogImport *result, QString *error)
{
    *result = {};
    if (state_ != JournalState::Writable)
        return fail(error, error_);
    if (phoneLogImported())
        return true;
    const QString desk = QSysInfo::machineHostName();
    QList<JournalCall> calls;
    qsizetype start = 0;
    while (start < phoneLog.size()) {
        // The last line may lack its line end. In the 5 bytes ab\ncd the first line ends at 2 and
        // the next starts at 3; no further line end is found, so end becomes 5 and start 6, which
        // ends the loop.
        qsizetype end = phoneLog.indexOf('\n', start);
        if (end < 0)
            end = phoneLog.size();
        QByteArray line = phoneLog.mid(start, end - start);
        start = end + 1;
        while (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        const qsizetype first = line.indexOf(kSeparator);
        const bool twoSeparators = first >= 0 && line.indexOf(kSeparator, first + kSeparator.size()) >= 0;
        const CallLogRecord r = CCallLog::ParseLine(line);
        const QDateTime local = QDateTime::fromString(r.Time, kLocalFormat);
        // The time must match kLocalFormat, for a call without a valid one would be stored by
        // insert() under the time of the import.
        if (!twoSeparators || !local.isValid()) {
            ++result->Skipped;
            continue;
        }
        JournalCall c;
        // The log holds local time. The moment is stored in UTC for sorting, while the text is
        // kept as it was written, so day and hour counts go by the clock of that time.
        c.Time = local.toUTC();
        c.LocalTime = r.Time;
        c.Desk = desk;
        c.Number = r.Number;
        c.Remark = r.Remark;
        c.Found = RemarkOf(r.Remark).Found();
        calls.append(std::move(c));
    }
    // Marked in the same transaction: read in whole, once.
    const QString mark = QStringLiteral("INSERT INTO journal_meta (key, value) VALUES ('phone_log_imported', '%1')")
                             .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    // The mark is written even when no line gave a call, so an empty log is not read again. After
    // a failure neither calls nor mark are there, and the import can be repeated.
    if (!insertAll(calls, mark, error))
        return false;
    result->Imported = int(calls.size());
    return true;
}

namespace {

// The calls of `filter`; `narrowed`: through the search index when there is one.
Selection selectionOf(const QString &connection, bool indexed, const JournalFilter &filter, bool narrowed)
{
    Selection s;
    const SearchText search = searchOf(filter);
    // The index only proposes candidates. The filter and the search are still applied to each of
    // them below, so the calls found do not depend on candidatesOf being precise, and without
    // candidates all calls are read. Its condition is added first, which puts its values in front
    // of the filter's.
    if (narrowed && indexed && !search.text.isEmpty()) {
        if (const auto c =
                sqlitesearch::candidatesOf(QSqlDatabase::database(connection, false), search.digits, search.text)) {
            s.from = c->from;
            s.add(c->where, c->values);
        }
    }
    addFilter(s, filter);
    addSearch(s, search);
    return s;
}

// How many of the first calls in order a view reads before it asks the index.
constexpr qint64 kReach = 20000;

// Whether reading the calls answers the search of `filter` about as quickly
// as the index: few calls to read, or a text in one in fifty of the newest.
bool isCommon(const QString &connection, const JournalFilter &filter)
{
    // Looks up the time of the 20000th newest call that passes the filter, leaving the search
    // aside; OFFSET counts from 0, hence the minus 1. If there is no such call, few enough are
    // left to read them all, and the answer is true.
    Selection first;
    addFilter(first, filter);
    QSqlQuery q(QSqlDatabase::database(connection, false));
    if (!run(q,
             QStringLiteral("SELECT calls.time_utc") + first.sql() +
                 QStringLiteral(" ORDER BY calls.time_utc DESC, calls.id DESC LIMIT 1 OFFSET ?"),
             first.values + QVariantList{kReach - 1}) ||
        !q.next())
        return true;
    // Counts the matches from that time on without the index. The inner LIMIT stops at 20000 / 50
    // = 400, so a common text is recognised without counting all its matches; 399 or fewer make it
    // rare.
    Selection newest = selectionOf(connection, false, filter, false);
    newest.add(QStringLiteral("calls.time_utc >= ?"), {q.value(0)});
    q.finish();
    return run(q, QStringLiteral("SELECT count(*) FROM (SELECT 1") + newest.sql() + QStringLiteral(" LIMIT ?)"),
               newest.values + QVariantList{kReach / 50}) &&
           q.next() && q.value(0).toLongLong() == kReach / 50;
}

} // namespace

// Decides for the counts, and for pages in an order other than time or number, whether to go
// through the search index. isCommon comes last because it runs queries of its own.
bool CallJournal::narrows(const JournalFilter &filter) const
{
    return searchIndexed_ && !searchOf(filter).text.isEmpty() && !isCommon(connection_, filter);
}

// A failed query gives 0 as well, just like a filter that no call passes.
qint64 CallJournal::count(const JournalFilter &filter) const
{
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    const Selection s = selectionOf(connection_, searchIndexed_, filter, narrows(filter));
    if (!run(q, QStringLiteral("SELECT count(*)") + s.sql(), s.values) || !q.next())
        return 0;
    return q.value(0).toLongLong();
}

namespace {

QString orderByOf(JournalOrder order, bool descending)
{
    const QString direction = descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC");
    QString orderBy = QStringLiteral(" ORDER BY ") + columnOf(order) + direction;
    // Calls with equal values come newest first, whichever way the column is sorted. The id at the
    // end leaves no ties, so that pages cut by LIMIT and OFFSET neither repeat nor miss a call
    // while the journal stays unchanged.
    if (order != JournalOrder::Time)
        orderBy += QStringLiteral(", calls.time_utc DESC");
    return orderBy + QStringLiteral(", calls.id") + direction;
}

QList<JournalCall> callsOf(const QString &connection, const Selection &s, const QString &orderBy, qint64 offset,
                           int limit)
{
    QList<JournalCall> calls;
    QSqlQuery q(QSqlDatabase::database(connection, false));
    // Rows are read once from front to back, so Qt need not keep those already passed.
    q.setForwardOnly(true);
    // LIMIT and OFFSET stand at the end of the SQL, so their values follow those of the selection,
    // limit first.
    QVariantList values = s.values;
    values << limit << offset;
    if (!run(q,
             QStringLiteral("SELECT calls.id, calls.time_utc, calls.local_time, calls.line, calls.desk, calls.number,"
                            " calls.dialled, calls.district, calls.found, calls.remark, calls.caller_name,"
                            " calls.outcome, calls.ring_seconds, calls.note") +
                 s.sql() + orderBy + QStringLiteral(" LIMIT ? OFFSET ?"),
             values))
        return calls;
    while (q.next()) {
        calls.append(JournalCallOf(q));
    }
    return calls;
}

} // namespace

// Gives one page of a view, or an empty list when a query fails. Without a search it is a single
// query; a search ordered by time or number first tries a bounded stretch of calls. Both ways use
// the same conditions and order, so only the speed differs.
QList<JournalCall> CallJournal::fetch(const JournalFilter &filter, JournalOrder order, bool descending, qint64 offset,
                                      int limit) const
{
    const QString orderBy = orderByOf(order, descending);
    const bool searching = searchIndexed_ && !searchOf(filter).text.isEmpty();
    if (searching && (order == JournalOrder::Time || order == JournalOrder::Number)) {
        // A common text is found quickly among the first calls in order: read
        // them through the order's index as far as a bounded number of calls,
        // and only when they hold too few matches ask the search index (whose
        // matches are few then).
        const qint64 reach = std::max<qint64>(kReach, 50 * (offset + limit));
        // For offset 0 and limit 100 the reach is the minimum of 20000, for offset 1000 it is 50 *
        // 1100 = 55000. The query below fetches the sort value of the call at that place, with the
        // filter but without the search.
        Selection first;
        addFilter(first, filter);
        QSqlQuery q(QSqlDatabase::database(connection_, false));
        QVariantList values = first.values;
        values << reach - 1;
        if (!run(q,
                 QStringLiteral("SELECT ") + columnOf(order) + first.sql() + orderBy +
                     QStringLiteral(" LIMIT 1 OFFSET ?"),
                 values))
            return {};
        if (!q.next()) // fewer calls than that: read them all
            return callsOf(connection_, selectionOf(connection_, searchIndexed_, filter, false), orderBy, offset,
                           limit);
        Selection bounded = selectionOf(connection_, searchIndexed_, filter, false);
        // Keeps the calls up to and including that value, on the side where the order begins.
        // Calls that share the value stay in too, so the stretch is an unbroken beginning of the
        // whole order and a full page from it is the right one.
        bounded.add(columnOf(order) + (descending ? QStringLiteral(" >= ?") : QStringLiteral(" <= ?")), {q.value(0)});
        q.finish();
        QList<JournalCall> calls = callsOf(connection_, bounded, orderBy, offset, limit);
        // A shorter page may go on beyond the stretch, so it is dropped and asked for again below.
        // This also happens on the last page of a search.
        if (calls.size() == limit)
            return calls;
    }
    // In another order all the calls found are sorted: through the index
    // unless they are many.
    const bool narrowed = order == JournalOrder::Time || order == JournalOrder::Number ? searching : narrows(filter);
    // For time and number a search gets here only after the stretch held too few matches, so it
    // goes through the index; without a search narrowed is false and the calls are read in order.
    return callsOf(connection_, selectionOf(connection_, searchIndexed_, filter, narrowed), orderBy, offset, limit);
}

// Groups by the first 10 characters of local_time, so a day is the local day of the call, not the
// UTC one. Written as yyyy-MM-dd, the days sort as text in order of time.
QList<QPair<QString, int>> CallJournal::callsPerDay(const JournalFilter &filter) const
{
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    const Selection s = selectionOf(connection_, searchIndexed_, filter, narrows(filter));
    if (!run(q,
             QStringLiteral("SELECT substr(calls.local_time, 1, 10) AS day, count(*)") + s.sql() +
                 QStringLiteral(" GROUP BY day ORDER BY day"),
             s.values))
        return {};
    return CallsPerDayOf(q);
}

// A failed query still gives 24 zeros, so a caller can use any hour as an index.
QList<int> CallJournal::callsPerHour(const JournalFilter &filter) const
{
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    const Selection s = selectionOf(connection_, searchIndexed_, filter, narrows(filter));
    if (!run(q,
             QStringLiteral("SELECT CAST(substr(calls.local_time, 12, 2) AS INTEGER) AS hour, count(*)") + s.sql() +
                 QStringLiteral(" GROUP BY hour"),
             s.values))
        return QList<int>(24, 0);
    return CallsPerHourOf(q);
}

namespace {

// The column name is put into the SQL as text, so it must be a fixed name, as lines() and desks()
// pass. With the values A, A, B and D the recursion steps from A to B to D, then gets NULL and
// ends. Empty values are left out.
QStringList distinctValues(const QString &connection, const QString &column)
{
    QStringList values;
    QSqlQuery q(QSqlDatabase::database(connection, false));
    // From one value to the next through the column's index: a few steps for
    // a few lines, however many calls.
    if (!q.exec(
            QStringLiteral("WITH RECURSIVE v(x) AS (SELECT min(%1) FROM calls WHERE %1 <> ''"
                           " UNION ALL SELECT (SELECT min(%1) FROM calls WHERE %1 > v.x) FROM v WHERE v.x IS NOT NULL)"
                           " SELECT x FROM v WHERE x IS NOT NULL")
                .arg(column)))
        return values;
    while (q.next())
        values << q.value(0).toString();
    return values;
}

} // namespace

QStringList CallJournal::lines() const { return distinctValues(connection_, QStringLiteral("line")); }

QStringList CallJournal::desks() const { return distinctValues(connection_, QStringLiteral("desk")); }

// Counts the stored calls of a number in the local month of when, comparing the first 7 characters
// of local_time. The digits condition lets SQLite use calls_digits, so only this number's calls
// need to be looked at. A failure gives 0.
int CallJournal::callsInMonth(const PhoneNumber &number, const QDateTime &when) const
{
    const QDate day = when.toLocalTime().date();
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    if (!run(q, QStringLiteral("SELECT count(*) FROM calls WHERE digits = ? AND substr(local_time, 1, 7) = ?"),
             {SubscriberKey(number), day.toString(QStringLiteral("yyyy-MM"))}) ||
        !q.next())
        return 0;
    return q.value(0).toInt();
}

// Gives the waiting calls, lowest id first and at most limit of them. Pending takes the counter as
// it was read; markSent needs it back unchanged.
QList<JournalCall> CallJournal::unsent(int limit) const
{
    QList<JournalCall> calls;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.setForwardOnly(true);
    if (!run(q,
             QStringLiteral("SELECT id, time_utc, local_time, line, desk, number, dialled, district, found, remark,"
                            " caller_name, outcome, ring_seconds, note, call_key, unsent FROM calls WHERE unsent > 0"
                            " ORDER BY id LIMIT ?"),
             {limit}))
        return calls;
    while (q.next()) {
        JournalCall c = JournalCallOf(q);
        c.CallKey = q.value(14).toString();
        c.Pending = q.value(15).toInt();
        calls.append(std::move(c));
    }
    return calls;
}

// The partial index calls_unsent holds only waiting calls, so this stays quick however long the
// journal is.
qint64 CallJournal::unsentCount() const
{
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    if (!q.exec(QStringLiteral("SELECT count(*) FROM calls WHERE unsent > 0")) || !q.next())
        return 0;
    return q.value(0).toLongLong();
}

// Expects calls as unsent() gave them, with Id and Pending. A call read with counter 1 whose
// outcome then raised it to 2 no longer matches, keeps its 2 and is sent again; such a miss is no
// error. All the calls are marked in one transaction, or none.
bool CallJournal::markSent(const QList<JournalCall> &calls, QString *error)
{
    if (state_ != JournalState::Writable)
        return fail(error, error_);
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    if (!db.transaction())
        return fail(error, kUnusableText);
    bool ok = true;
    {
        QSqlQuery q(db);
        // Only as read: an outcome that came while they were on the way is
        // still to be sent.
        ok = q.prepare(QStringLiteral("UPDATE calls SET unsent = 0 WHERE id = ? AND unsent = ?"));
        for (qsizetype i = 0; ok && i < calls.size(); ++i) {
            q.addBindValue(calls.at(i).Id);
            q.addBindValue(calls.at(i).Pending);
            ok = q.exec();
        }
    }
    if (!ok || !db.commit()) {
        db.rollback();
        return fail(error, kUnusableText);
    }
    return true;
}

// Calls without a note are passed over, so a newer call with an empty note does not hide an older
// one. Of two calls in the same second the higher id counts as later. An empty result means no
// note or a failed query.
QString CallJournal::latestNote(const PhoneNumber &number) const
{
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    if (!run(q,
             QStringLiteral("SELECT note FROM calls WHERE digits = ? AND note <> ''"
                            " ORDER BY time_utc DESC, id DESC LIMIT 1"),
             {SubscriberKey(number)}) ||
        !q.next())
        return {};
    return q.value(0).toString();
}

} // namespace quorix
