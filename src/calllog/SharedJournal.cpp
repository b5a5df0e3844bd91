/*
 * Keeps one PostgreSQL table of calls for several desks and fills it from each desk's own journal.
 * SharedJournalSender owns a thread on which its Worker takes unsent calls from the local journal
 * in batches, hands them to SharedJournal::send and marks them sent afterwards. SharedJournal
 * wraps one named Qt connection with its state_ and error_: connect opens or checks it and
 * prepares the tables, and send and setNote refuse unless that left it Writable. The reading
 * methods turn a JournalFilter into a WHERE clause and give an empty or zero result when the query
 * fails. A call sent twice stays one row through its call_key.
 */
#include "calllog/SharedJournal.h"

#include "callid/PhoneNumber.h"
#include "platform/DataProtection.h"
#include "platform/Error.h"
#include "platform/SettingsTable.h"

#include <QAtomicInteger>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QVariant>

namespace quorix {

namespace {

const QString kSection = QStringLiteral("JOURNAL");
const QString kPasswordKey = QStringLiteral("PASSWORD");

// One table describes the fields for both reading and writing, so a new setting is added here
// once. It is built at the first call.
const SettingsTable<SharedJournalSettings> &journalSettings()
{
    static const SettingsTable<SharedJournalSettings> table(
        kSection, {
                      {&SharedJournalSettings::Host, {.key = "HOST", .label = "服务器地址:"}},
                      {&SharedJournalSettings::Port,
                       {.key = "PORT",
                        .defaultValue = "5432",
                        .label = "端口:",
                        .min = 1,
                        .max = 65535,
                        .problem = "端口必须是1到65535之间的数"}},
                      {&SharedJournalSettings::Database, {.key = "DATABASE", .label = "数据库:"}},
                      {&SharedJournalSettings::User, {.key = "USER", .label = "用户名:"}},
                      {&SharedJournalSettings::Password, {.key = "PASSWORD", .label = "密码:", .secret = true}},
                  });
    return table;
}

// Version 1: the calls, one row each, with the desks that saw them.
const char *const kVersion1[] = {
    "CREATE TABLE journal_schema (version integer NOT NULL)",
    "CREATE TABLE calls ("
    " id bigserial PRIMARY KEY,"
    " call_key text NOT NULL UNIQUE,"
    " time_utc bigint NOT NULL,"
    " local_time text NOT NULL,"
    " line text NOT NULL DEFAULT '',"
    " desks text[] NOT NULL DEFAULT '{}',"
    " number text NOT NULL DEFAULT '',"
    " dialled text NOT NULL DEFAULT '',"
    " digits text NOT NULL DEFAULT '',"
    " district text NOT NULL DEFAULT '',"
    " found integer NOT NULL DEFAULT 0,"
    " remark text NOT NULL DEFAULT '',"
    " caller_name text NOT NULL DEFAULT '',"
    " outcome integer NOT NULL DEFAULT 0,"
    " ring_seconds integer NOT NULL DEFAULT -1,"
    " note text NOT NULL DEFAULT '')",
    "CREATE INDEX calls_time ON calls (time_utc, id)",
    "INSERT INTO journal_schema (version) VALUES (1)",
};

// Version 2: the history's filters by number, line and desk through indexes.
const char *const kVersion2[] = {
    "CREATE INDEX calls_digits ON calls (digits)",
    "CREATE INDEX calls_line ON calls (line)",
    "CREATE INDEX calls_desks ON calls USING gin (desks)",
};

// Every desk that prepares the tables waits for the one before it.
constexpr qint64 kSchemaLock = 0x51756f7269784a4c;

// Qt keeps connections by name for the whole process, and adding one under a name in use replaces
// it. The counter is atomic because journals may be made on different threads.
QString nextConnectionName()
{
    static QAtomicInteger<int> counter;
    return QStringLiteral("quorix-shared-journal-%1").arg(counter.fetchAndAddRelaxed(1));
}

// A text for a NOT NULL column: a null QString would be bound as NULL.
QString text(const QString &s) { return s.isNull() ? QString(QLatin1String("")) : s; }

// Turns a text into a LIKE pattern that finds it literally anywhere: 50%_a becomes %50\%\_a%. Goes
// with the ESCAPE '\' in the conditions.
QString containing(const QString &value)
{
    QString escaped = value;
    // The backslash comes first; later it would double the ones put in front of % and _.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    escaped.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

// The values stand in the order of the ? marks in sql. An empty sql means no condition, so it can
// be added to a statement as it is.
struct Where {
    QString sql;
    QVariantList values;
};

// Each condition adds its text and its value in the same step; the marks are bound by position, so
// changing the order of one without the other gives a value to the wrong column.
Where whereOf(const JournalFilter &f)
{
    QStringList parts;
    Where w;
    const QString search = f.Search.trimmed();
    if (!search.isEmpty()) {
        QStringList any{QStringLiteral("remark LIKE ? ESCAPE '\\'"), QStringLiteral("note LIKE ? ESCAPE '\\'"),
                        QStringLiteral("caller_name LIKE ? ESCAPE '\\'")};
        const QString pattern = containing(search);
        w.values << pattern << pattern << pattern;
        const QString digits = SearchDigits(search);
        if (!digits.isEmpty()) {
            any.prepend(QStringLiteral("digits LIKE ? ESCAPE '\\'"));
            // In front, matching the condition put first in `any`: four marks get digits, pattern,
            // pattern, pattern. This works only while the search is the first condition built,
            // since the value goes to the front of the whole list.
            w.values.prepend(containing(digits));
        }
        parts << QLatin1Char('(') + any.join(QStringLiteral(" OR ")) + QLatin1Char(')');
    }
    if (f.From.isValid()) {
        parts << QStringLiteral("time_utc >= ?");
        w.values << f.From.toSecsSinceEpoch();
    }
    // From is included and To is not, so two periods that meet at one moment do not both count a
    // call made then.
    if (f.To.isValid()) {
        parts << QStringLiteral("time_utc < ?");
        w.values << f.To.toSecsSinceEpoch();
    }
    if (!f.Line.isEmpty()) {
        parts << QStringLiteral("line = ?");
        w.values << f.Line;
    }
    if (!f.Desk.isEmpty()) {
        // Finds a row if the desk is among those that saw the call; the containment operator is
        // one the gin index on desks can serve.
        parts << QStringLiteral("desks @> ARRAY[?]::text[]");
        w.values << f.Desk;
    }
    if (f.MissedOnly)
        parts << QStringLiteral("outcome = %1").arg(int(CallOutcome::Missed));
    // A negative hour means no such filter. The hour is compared as text of two digits, the 12th
    // and 13th characters of local_time: 9 becomes "09".
    if (f.Hour >= 0) {
        parts << QStringLiteral("substr(local_time, 12, 2) = ?");
        w.values << QStringLiteral("%1").arg(f.Hour, 2, 10, QLatin1Char('0'));
    }
    if (!parts.isEmpty())
        w.sql = QStringLiteral(" WHERE ") + parts.join(QStringLiteral(" AND "));
    return w;
}

bool run(QSqlQuery &q, const QString &sql, const QVariantList &values)
{
    // On false, the reason is in q.lastError(), whether preparing or running failed.
    if (!q.prepare(sql))
        return false;
    for (const QVariant &v : values)
        q.addBindValue(v);
    return q.exec();
}

// A column name cannot be bound as a value, so it goes into the statement as text; it comes from
// this fixed list alone. Number sorts by the digits column, not by the number as written.
QString columnOf(JournalOrder order)
{
    switch (order) {
    case JournalOrder::Time:
        return QStringLiteral("time_utc");
    case JournalOrder::Number:
        return QStringLiteral("digits");
    case JournalOrder::Remark:
        return QStringLiteral("remark");
    case JournalOrder::Line:
        return QStringLiteral("line");
    case JournalOrder::Desk:
        return QStringLiteral("desks");
    case JournalOrder::Outcome:
        return QStringLiteral("outcome");
    case JournalOrder::Note:
        return QStringLiteral("note");
    }
    return QStringLiteral("time_utc");
}

// One row per call: a desk sending a call again, or a second desk sending
// the same call, adds its name to the row at most once. What one desk knows
// better fills in: a matched customer, an answer, a note.
const QString kUpsert = QStringLiteral(
    "INSERT INTO calls AS c (call_key, time_utc, local_time, line, desks, number, dialled, digits, district, found,"
    " remark, caller_name, outcome, ring_seconds, note)"
    " VALUES (?, ?, ?, ?, ARRAY[?]::text[], ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
    " ON CONFLICT (call_key) DO UPDATE SET"
    " desks = CASE WHEN c.desks @> EXCLUDED.desks THEN c.desks ELSE c.desks || EXCLUDED.desks END,"
    " remark = CASE WHEN c.found = 0 AND EXCLUDED.found <> 0 THEN EXCLUDED.remark ELSE c.remark END,"
    " found = GREATEST(c.found, EXCLUDED.found),"
    " outcome = CASE WHEN c.outcome = 1 OR EXCLUDED.outcome = 1 THEN 1 ELSE GREATEST(c.outcome, EXCLUDED.outcome) END,"
    " ring_seconds = GREATEST(c.ring_seconds, EXCLUDED.ring_seconds),"
    " note = CASE WHEN c.note = '' THEN EXCLUDED.note ELSE c.note END");

} // namespace

SharedJournalSettings readSharedJournalSettings(const QString &fileName, QString *problem)
{
    const PrivateProfile::Snapshot file(fileName);
    const QString stored = file.readString(kSection, kPasswordKey, QString(), 256).trimmed();
    // An empty or already protected password is left alone, so the file is not rewritten at each
    // start.
    if (!stored.isEmpty() && !IsProtectedSecret(stored)) {
        // Written by hand: it does not stay readable in the file.
        try {
            PrivateProfile::writeString(fileName, kSection, kPasswordKey, ProtectSecret(stored));
        } catch (const Error &) {
            // Used as it is; protecting it is tried again next time.
        }
    }
    SharedJournalSettings settings;
    bool restored = true;
    journalSettings().read(file, settings, &restored);
    // `problem` is written only on failure and otherwise keeps what the caller had in it. The
    // settings are returned in both cases.
    if (!restored && problem)
        *problem = QStringLiteral("共享来电记录库的密码无法读取，请在 sysset.ini 的 [JOURNAL] 中重新填写 PASSWORD。");
    return settings;
}

bool writeSharedJournalSettings(const QString &fileName, const SharedJournalSettings &settings)
{
    return journalSettings().write(fileName, journalSettings().fields(settings));
}

// Nothing is opened here; the parameters are stored under the connection's name and connect does
// the rest. Without the PostgreSQL driver the handle is invalid, and connect returns at once with
// the state unchanged and this error still set.
SharedJournal::SharedJournal(const SharedJournalSettings &settings) : connection_(nextConnectionName())
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection_);
    if (!db.isValid()) {
        error_ = kNoDriverText;
        return;
    }
    db.setHostName(settings.Host);
    db.setPort(settings.Port);
    db.setDatabaseName(settings.Database);
    db.setUserName(settings.User);
    db.setPassword(settings.Password);
    // A server that is away, or a network that drops what is sent, is told
    // within seconds instead of holding the sender (and the program's end).
    db.setConnectOptions(QStringLiteral("connect_timeout=5;tcp_user_timeout=15000;keepalives_idle=30;"
                                        "keepalives_interval=10;keepalives_count=3;application_name=Quorix"));
    error_ = kAwayText;
}

SharedJournal::~SharedJournal()
{
    {
        // The handle lives in a block of its own because removeDatabase expects no QSqlDatabase
        // for the connection to be left. The argument false keeps the lookup from opening it.
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(connection_);
}

void SharedJournal::failWith(const QString &driverText)
{
    // Callers pass the driver's words after any failure; the user gets one of two fixed texts
    // instead, and the state is Unusable either way.
    state_ = JournalState::Unusable;
    const QString lower = driverText.toLower();
    // libpq's words for a refused login ("password authentication failed",
    // "no password supplied").
    if (lower.contains(QLatin1String("password")) || lower.contains(QLatin1String("authentication")))
        error_ = kRefusedText;
    else
        error_ = kAwayText;
}

// Meant to be called before each round of sending, also on an open connection. A failed setNote,
// for example, leaves the state Unusable with the connection still open; the next connect finds it
// alive and gets back to Writable through prepareSchema.
JournalState SharedJournal::connect()
{
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    if (!db.isValid())
        return state_;
    if (db.isOpen()) {
        // A connection the server dropped says so only when used.
        QSqlQuery ping(db);
        if (ping.exec(QStringLiteral("SELECT 1"))) {
            prepareSchema();
            return state_;
        }
        // Closed and then opened again below, in the same call, so a dropped connection does not
        // cost the caller a round.
        db.close();
    }
    if (!db.open()) {
        failWith(db.lastError().text());
        db.close();
        return state_;
    }
    prepareSchema();
    return state_;
}

void SharedJournal::disconnect()
{
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    if (db.isValid())
        db.close();
    // Other states keep their text, so a refused login or a newer database is still reported as
    // such after disconnecting.
    if (state_ == JournalState::Writable) {
        state_ = JournalState::Unusable;
        error_ = kAwayText;
    }
}

// Brings the tables up to date in one transaction. PostgreSQL rolls back created tables and
// indexes too, so a failure halfway leaves the database as it was, with the version number
// matching the tables.
bool SharedJournal::prepareSchema()
{
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery q(db);
    const auto failed = [&](const QSqlError &why) {
        const QString driverText = why.text();
        // Rolled back before the test below: inside a failed transaction PostgreSQL refuses
        // further statements, and SELECT 1 would make a live connection look dead.
        if (db.isOpen())
            db.rollback();
        if (!db.isOpen() || !QSqlQuery(db).exec(QStringLiteral("SELECT 1"))) {
            failWith(driverText);
            db.close();
        } else {
            // The server still answers, so the statement itself was refused; here the driver's
            // words are shown along with the text.
            state_ = JournalState::Unusable;
            error_ = kSchemaText + driverText;
        }
        return false;
    };
    if (!db.transaction())
        return failed(db.lastError());
    // Two desks starting on an empty database: the second finds the tables.
    if (!q.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kSchemaLock)))
        return failed(q.lastError());
    // Asked while holding the lock, which the server releases by itself at commit or rollback.
    // to_regclass gives NULL for a missing table, where selecting from it would be an error and
    // end the transaction.
    if (!q.exec(QStringLiteral("SELECT to_regclass('journal_schema') IS NOT NULL")) || !q.next())
        return failed(q.lastError());
    const bool exists = q.value(0).toBool();
    if (!exists) {
        for (const char *statement : kVersion1)
            if (!q.exec(QString::fromLatin1(statement)))
                return failed(q.lastError());
    }
    if (!q.exec(QStringLiteral("SELECT max(version) FROM journal_schema")) || !q.next())
        return failed(q.lastError());
    // A new database has just been given version 1 above and goes on through version 2 like an old
    // one; a database at 1 gets only the second step.
    const int version = q.value(0).toInt();
    // A newer program has changed the tables, so nothing is written. The connection stays open:
    // send and setNote refuse in this state, while the reading methods do not look at it.
    if (version > kSchemaVersion) {
        db.rollback();
        state_ = JournalState::ReadOnlyNewer;
        error_ = kNewerText;
        return false;
    }
    if (version < 2) {
        for (const char *statement : kVersion2)
            if (!q.exec(QString::fromLatin1(statement)))
                return failed(q.lastError());
    }
    // The table holds a single row, updated in place; at the current version nothing is written.
    if (version < kSchemaVersion &&
        !q.exec(QStringLiteral("UPDATE journal_schema SET version = %1").arg(kSchemaVersion)))
        return failed(q.lastError());
    if (!db.commit())
        return failed(db.lastError());
    state_ = JournalState::Writable;
    error_.clear();
    return true;
}

// Stores the whole list or none of it, in one transaction, so the caller can mark all the calls as
// sent on true and none on false.
bool SharedJournal::send(const QList<JournalCall> &calls, QString *error)
{
    // Copies error_ as it is at that moment, so failWith must come before it.
    const auto refuse = [&] {
        if (error)
            *error = error_;
        return false;
    };
    if (state_ != JournalState::Writable)
        return refuse();
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    bool ok = db.transaction();
    QString driverText = db.lastError().text();
    if (ok) {
        QSqlQuery q(db);
        // Prepared once and run per call. A known call_key merges into its row: outcome 1 stays 1
        // when 2 arrives, while 0 becomes 2; a note is taken only if the row has none.
        ok = q.prepare(kUpsert);
        for (qsizetype i = 0; ok && i < calls.size(); ++i) {
            const JournalCall &c = calls.at(i);
            // time_utc must have a value, so a call without a valid time gets the present one. A
            // row that exists keeps the time it was first stored with.
            const QDateTime time = c.Time.isValid() ? c.Time : QDateTime::currentDateTime();
            // The 15 values follow the order of the columns in kUpsert; after exec, binding starts
            // again at the first mark. A new column needs its place in both.
            q.addBindValue(c.CallKey);
            q.addBindValue(time.toSecsSinceEpoch());
            q.addBindValue(text(c.LocalTime));
            q.addBindValue(text(c.Line));
            q.addBindValue(text(c.Desk));
            q.addBindValue(text(c.Number));
            q.addBindValue(text(c.Dialled));
            q.addBindValue(CallJournal::digitsOf(c.Number));
            q.addBindValue(text(c.District));
            q.addBindValue(c.Found ? 1 : 0);
            q.addBindValue(text(c.Remark));
            q.addBindValue(text(c.CallerName));
            q.addBindValue(int(c.Outcome));
            q.addBindValue(c.RingSeconds);
            q.addBindValue(text(c.Note));
            ok = q.exec();
        }
        if (!ok)
            driverText = q.lastError().text();
    }
    if (ok && db.commit())
        return true;
    // Read before the rollback, which may replace the last error with its own.
    if (ok)
        driverText = db.lastError().text();
    if (db.isOpen())
        db.rollback();
    // Whatever broke, the next try starts on a fresh connection.
    failWith(driverText);
    // With the connection closed and the state Unusable, a further send is refused until connect
    // has been called again.
    db.close();
    return refuse();
}

bool SharedJournal::setNote(qint64 id, const QString &note, QString *error)
{
    if (state_ != JournalState::Writable) {
        if (error)
            *error = error_;
        return false;
    }
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    // Replaces the note whatever it was, unlike a sent call, which fills only an empty one. A null
    // note is stored as an empty text.
    if (!run(q, QStringLiteral("UPDATE calls SET note = ? WHERE id = ?"), {text(note), id})) {
        failWith(q.lastError().text());
        if (error)
            *error = error_;
        return false;
    }
    return true;
}

qint64 SharedJournal::count(const JournalFilter &filter) const
{
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    const Where w = whereOf(filter);
    // A failed query gives 0, the same as a filter that matches nothing.
    if (!run(q, QStringLiteral("SELECT count(*) FROM calls") + w.sql, w.values) || !q.next())
        return 0;
    return q.value(0).toLongLong();
}

// Gives one page: limit 200 and offset 400 skip 400 calls and return up to 200. An empty list
// means the end or a failed query.
QList<JournalCall> SharedJournal::fetch(const JournalFilter &filter, JournalOrder order, bool descending, qint64 offset,
                                        int limit) const
{
    QList<JournalCall> calls;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.setForwardOnly(true);
    const Where w = whereOf(filter);
    const QString direction = descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC");
    QString orderBy = QStringLiteral(" ORDER BY ") + columnOf(order) + direction;
    // Among equal remarks, lines and so on the newest call comes first, whichever way the column
    // itself is sorted.
    if (order != JournalOrder::Time)
        orderBy += QStringLiteral(", time_utc DESC");
    // The id settles what is still equal. Without it the server could order equal rows differently
    // from one page to the next, and a call could show up twice or not at all.
    orderBy += QStringLiteral(", id") + direction;
    QVariantList values = w.values;
    // Last, because the marks for LIMIT and OFFSET come after those of the filter.
    values << limit << offset;
    // The desk names are sorted before they are joined, so the same desks read the same whichever
    // of them sent the call first.
    if (!run(q,
             QStringLiteral("SELECT id, time_utc, local_time, line,"
                            " array_to_string(ARRAY(SELECT unnest(desks) ORDER BY 1), ', '), number, dialled,"
                            " district, found, remark, caller_name, outcome, ring_seconds, note FROM calls") +
                 w.sql + orderBy + QStringLiteral(" LIMIT ? OFFSET ?"),
             values))
        return calls;
    while (q.next()) {
        calls.append(JournalCallOf(q));
    }
    return calls;
}

QList<QPair<QString, int>> SharedJournal::callsPerDay(const JournalFilter &filter) const
{
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    const Where w = whereOf(filter);
    // Groups by the first ten characters of local_time, so a day is the one written with the call,
    // not a UTC day. The query yields no row for a day without calls.
    if (!run(q,
             QStringLiteral("SELECT substr(local_time, 1, 10) AS day, count(*) FROM calls") + w.sql +
                 QStringLiteral(" GROUP BY day ORDER BY day"),
             w.values))
        return {};
    return CallsPerDayOf(q);
}

QList<int> SharedJournal::callsPerHour(const JournalFilter &filter) const
{
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    const Where w = whereOf(filter);
    // The cast turns "09" into 9, a number from the text. On failure the result still has 24
    // entries, all 0, so a caller can go through the hours either way.
    if (!run(q,
             QStringLiteral("SELECT CAST(substr(local_time, 12, 2) AS integer) AS hour, count(*) FROM calls") + w.sql +
                 QStringLiteral(" GROUP BY hour"),
             w.values))
        return QList<int>(24, 0);
    return CallsPerHourOf(q);
}

namespace {

// Reads the first column of each row; a failed query gives an empty list.
QStringList valuesOf(const QString &connection, const QString &sql)
{
    QStringList values;
    QSqlQuery q(QSqlDatabase::database(connection, false));
    if (!q.exec(sql))
        return values;
    while (q.next())
        values << q.value(0).toString();
    return values;
}

} // namespace

QStringList SharedJournal::lines() const
{
    return valuesOf(connection_, QStringLiteral("SELECT DISTINCT line FROM calls WHERE line <> '' ORDER BY line"));
}

QStringList SharedJournal::desks() const
{
    // unnest gives one row per desk of a call, so calls seen by {A,B} and {B} yield A and B once
    // each.
    return valuesOf(connection_,
                    QStringLiteral("SELECT DISTINCT d FROM calls, unnest(desks) AS d WHERE d <> '' ORDER BY d"));
}

// ---- sending

class SharedJournalSender::Worker final : public QObject {
public:
    // Runs on the creator's thread and therefore opens nothing. The timer is a child, so it moves
    // to the sending thread together with the worker.
    Worker(SharedJournalSender &owner, const QString &journalPath, const SharedJournalSettings &settings)
        : owner_(owner), journalPath_(journalPath), settings_(settings), retry_(new QTimer(this))
    {
        retry_->setSingleShot(true);
        QObject::connect(retry_, &QTimer::timeout, this, &Worker::sendWaiting);
    }

    // On the worker's thread from here on: the connections are made there.
    void sendWaiting()
    {
        // A kick may come while a retry is pending; this run takes its place, so a kick tries at
        // once instead of waiting.
        retry_->stop();
        if (!local_)
            local_ = CallJournal::openFile(journalPath_);
        // Kept from one round to the next; connect renews the connection inside it when the server
        // has dropped it.
        if (!shared_)
            shared_ = std::make_unique<SharedJournal>(settings_);
        if (local_->state() != JournalState::Writable) {
            // The desk's own journal is busy or damaged: its calls wait there.
            local_.reset();
            // No state is told here, since the shared journal has not been tried in this round.
            retryLater();
            return;
        }
        if (shared_->connect() != JournalState::Writable) {
            tell(shared_->state(), shared_->error());
            retryLater();
            return;
        }
        for (;;) {
            // Reads from the start each time: the calls marked below no longer count as unsent, so
            // the next batch follows by itself.
            const QList<JournalCall> calls = local_->unsent(kBatch);
            if (calls.isEmpty())
                break;
            // Sent first, marked after. The other way round, a crash between the two would leave
            // calls marked that never reached the server.
            if (!shared_->send(calls)) {
                tell(shared_->state(), shared_->error());
                retryLater();
                return;
            }
            // Not marked (a crash, a busy file): sent again later, still one row.
            if (!local_->markSent(calls)) {
                local_.reset();
                retryLater();
                return;
            }
            Q_EMIT owner_.sent(int(calls.size()));
            // A short batch was the last one, which saves a read: with kBatch + 1 calls waiting,
            // the second batch holds one and ends the loop.
            if (calls.size() < kBatch)
                break;
        }
        waitMs_ = 0;
        tell(JournalState::Writable, QString());
    }

    void close()
    {
        retry_->stop();
        local_.reset();
        shared_.reset();
    }

private:
    void retryLater()
    {
        // Waits 1000 ms, then 2000, 4000 and so on up to kLongestWaitMs; a round that gets through
        // sets it back to 0.
        waitMs_ = waitMs_ == 0 ? 1000 : std::min(waitMs_ * 2, kLongestWaitMs);
        retry_->start(waitMs_);
    }

    void tell(JournalState state, const QString &text)
    {
        // Repeated tries against a server that is away give one signal, not one each. told_ lets
        // the first report out even when it equals the starting values, Writable with no text.
        if (told_ && state == toldState_ && text == toldText_)
            return;
        told_ = true;
        toldState_ = state;
        toldText_ = text;
        Q_EMIT owner_.stateChanged(state, text);
    }

    SharedJournalSender &owner_;
    QString journalPath_;
    SharedJournalSettings settings_;
    QTimer *retry_;
    // Both are made by the first sendWaiting and dropped in close, on the worker's thread, as a Qt
    // database connection may be used only on the thread that made it.
    std::unique_ptr<CallJournal> local_;
    std::unique_ptr<SharedJournal> shared_;
    int waitMs_ = 0;
    bool told_ = false;
    JournalState toldState_ = JournalState::Writable;
    QString toldText_;
};

// Starts the thread but sends nothing; the first round begins with kick. JournalState is
// registered so that stateChanged can cross threads.
SharedJournalSender::SharedJournalSender(const QString &journalPath, const SharedJournalSettings &settings)
    : worker_(new Worker(*this, journalPath, settings))
{
    qRegisterMetaType<JournalState>();
    thread_.setObjectName(QStringLiteral("shared journal"));
    worker_->moveToThread(&thread_);
    thread_.start();
}

SharedJournalSender::~SharedJournalSender()
{
    // The connections go on the thread that made them.
    Worker *worker = worker_;
    // Blocks until a round in progress and any kicks posted earlier are done. No last sending is
    // added: unsent calls stay unmarked in the desk's journal for a later run. Must not be called
    // from the sending thread, which would wait for itself.
    QMetaObject::invokeMethod(
        worker_,
        [worker] {
            worker->close();
            delete worker;
        },
        Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

void SharedJournalSender::kick()
{
    // Returns at once. Several kicks in a row run one after another, and those that find nothing
    // unsent end without sending.
    Worker *worker = worker_;
    QMetaObject::invokeMethod(
        worker_, [worker] { worker->sendWaiting(); }, Qt::QueuedConnection);
}

} // namespace quorix
