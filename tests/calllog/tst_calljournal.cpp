/*
 * Tests the call log that writes each call both to the text file Phone.Log and to an SQLite
 * journal, and the journal by itself: import, search, notes, outcomes, upgrades, damage, locks and
 * killed writers. Most tests go through a JournalCallLogStore or a CallJournal in a temporary
 * folder, and look at or alter the database through a second connection, RawJournal. Inner blocks
 * close a store or journal before the file is changed or opened again, so their ends are part of
 * the test. The search is checked against a plain comparison of every call in memory, on a large
 * journal that is built once and shared by the rows of that test.
 */
#include "callid/PhoneNumber.h"
#include "calllog/CallJournal.h"
#include "calllog/CallLog.h"
#include "calllog/CallLogStore.h"
#include "calllog/CallRemark.h"
#include "platform/Gbk.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTest>
#include <QThread>

using namespace quorix;
using namespace Qt::StringLiterals;

namespace {

// Reads the text as local time. An empty or malformed text gives an invalid QDateTime, which
// viewsOfTheJournal relies on: an empty "from" or "to" becomes an open end of the range.
QDateTime local(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// Makes an entry by position, so the order of the values must follow the fields of CallLogEntry.
// The last two texts stay empty; a test that needs a caller name or a district sets it on the
// result.
CallLogEntry entry(const char *time, const QString &number, const QString &remark, const QString &line = QString(),
                   bool found = true)
{
    return CallLogEntry{local(time), number, remark, line, found, QString(), QString()};
}

// Runs statements on a journal file through a connection of its own.
class RawJournal {
public:
    // The object's address goes into the connection name, so that several RawJournals can be alive
    // at once without taking over each other's connection.
    explicit RawJournal(const QString &path) : name_(QStringLiteral("raw-%1").arg(quintptr(this)))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        db.setDatabaseName(path);
        // SQLite creates a missing file, which the tests that build a version 1 journal by hand
        // depend on.
        db.open();
    }
    ~RawJournal()
    {
        // The handle is a temporary that is gone at the end of this statement. Qt complains when a
        // connection is removed while a handle to it still exists. The false keeps the lookup from
        // opening the connection again.
        QSqlDatabase::database(name_, false).close();
        QSqlDatabase::removeDatabase(name_);
    }
    // A copy would carry the same connection name, and the first of the two to be destroyed would
    // take the connection away from the other.
    RawJournal(const RawJournal &) = delete;
    RawJournal &operator=(const RawJournal &) = delete;

    // Gives the first column of the first row. A failed statement or an empty result gives an
    // invalid QVariant, which turns into 0 or an empty text and so shows up as a mismatch in the
    // caller's comparison.
    QVariant value(const QString &sql)
    {
        QSqlQuery q(QSqlDatabase::database(name_, false));
        return q.exec(sql) && q.next() ? q.value(0) : QVariant();
    }
    // Statements of one object share one connection, so a transaction begun in one call holds its
    // lock until a later call commits it. The tests with a locked journal are built on that.
    bool exec(const QString &sql)
    {
        QSqlQuery q(QSqlDatabase::database(name_, false));
        return q.exec(sql);
    }

private:
    QString name_;
};

// A set of calls across days, hours, lines, desks and outcomes.
QList<JournalCall> knownCalls()
{
    struct Row {
        const char *time;
        const char *number;
        const char *remark;
        const char *line;
        const char *desk;
        CallOutcome outcome;
        const char *note;
    };
    // The expected lists of viewsOfTheJournal and the counts of chartCountsMatchTheCalls are
    // worked out by hand from these five rows: three calls on the first day, one on each of the
    // next two, two of them missed. Changing a row means working those out again.
    const Row rows[] = {
        {"2026-03-01 09:15:00", "13800138000", "张三", "HOME", "front", CallOutcome::Answered, ""},
        {"2026-03-01 09:45:00", "02584561234", "李四", "SHOP", "front", CallOutcome::Missed, "回电: 报价"},
        {"2026-03-01 14:05:00", "13800138000", "张三", "HOME", "back", CallOutcome::Missed, ""},
        {"2026-03-02 09:00:00", "075512345678", "数据库中没有对应来电的通讯资料信息！", "SHOP", "back",
         CallOutcome::Unknown, "50% off"},
        {"2026-03-03 18:30:00", "13912345678", "王五", "HOME", "front", CallOutcome::Answered, "_x_"},
    };
    QList<JournalCall> calls;
    for (const Row &r : rows) {
        JournalCall c;
        // Time and LocalTime name the same moment, one in UTC and one as the wall clock showed it.
        // Ranges compare the first; the hour filter in takes() reads the second.
        c.Time = local(r.time).toUTC();
        c.LocalTime = QString::fromLatin1(r.time);
        c.Number = QString::fromLatin1(r.number);
        c.Remark = QString::fromUtf8(r.remark);
        c.Line = QString::fromLatin1(r.line);
        c.Desk = QString::fromLatin1(r.desk);
        c.Outcome = r.outcome;
        c.Note = QString::fromUtf8(r.note);
        // A shortcut that fits these rows: the customer names have two characters, the sentence
        // for a caller not found has far more than five.
        c.Found = c.Remark.size() < 5;
        calls.append(c);
    }
    return calls;
}

// Order and repeats are kept, so comparing two of these lists checks the sorting and the number of
// calls as well as which calls were found.
QStringList numbersOf(const QList<JournalCall> &calls)
{
    QStringList numbers;
    for (const JournalCall &c : calls)
        numbers << c.Number;
    return numbers;
}

// Letters A-Z as a-z, as LIKE compares them; every other character as it is.
QString asciiLower(QString s)
{
    // Adds 32 to the codes of A to Z, so "ABC贸易" becomes "abc贸易". QString::toLower would also
    // change letters outside that range and find more than the journal does.
    for (QChar &c : s)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    return s;
}

// A call with what a search compares and what an order sorts by, worked
// out once.
struct KnownCall {
    // The digits come from the journal's own digitsOf, so this comparison tests how the digits are
    // searched, not how they are made. The remark is kept twice: in small letters for the search,
    // unchanged for sorting, where case counts.
    explicit KnownCall(const JournalCall &c)
        : call(c), digits(CallJournal::digitsOf(c.Number)), remark(asciiLower(c.Remark)), note(asciiLower(c.Note)),
          name(asciiLower(c.CallerName)), digitsKey(digits.toUtf8()), remarkKey(c.Remark.toUtf8())
    {}
    JournalCall call;
    // Members are initialised in the order they are declared. The digits must stay above
    // digitsKey, which is made from them.
    QString digits, remark, note, name;
    QByteArray digitsKey, remarkKey; // texts compare as their UTF-8 bytes, as SQLite compares them
};

// Whether `k` is a call `filter` takes, compared field by field: what the
// journal's search must find.
bool takes(const JournalFilter &filter, const KnownCall &k)
{
    const JournalCall &call = k.call;
    // A search of nothing but blanks is no search, and every call passes this part.
    const QString text = filter.Search.trimmed();
    if (!text.isEmpty()) {
        // A text without digits gives an empty string here, and every string contains the empty
        // one. Without the isEmpty() test below, a search for a name would take every call.
        const QString digits = SearchDigits(text);
        const QString lower = asciiLower(text);
        const bool found = (!digits.isEmpty() && k.digits.contains(digits)) || k.remark.contains(lower) ||
                           k.note.contains(lower) || k.name.contains(lower);
        if (!found)
            return false;
    }
    // The start belongs to the range and the end does not, so a day runs from its midnight up to
    // the next one and no call falls into two days. An invalid time leaves that side open.
    if (filter.From.isValid() && call.Time < filter.From)
        return false;
    if (filter.To.isValid() && call.Time >= filter.To)
        return false;
    if (!filter.Line.isEmpty() && call.Line != filter.Line)
        return false;
    if (!filter.Desk.isEmpty() && call.Desk != filter.Desk)
        return false;
    if (filter.MissedOnly && call.Outcome != CallOutcome::Missed)
        return false;
    // A negative Hour means any hour. In "2026-03-01 09:15:00" the two characters from position 11
    // are "09", which gives 9.
    return filter.Hour < 0 || call.LocalTime.mid(11, 2).toInt() == filter.Hour;
}

// The calls `filter` takes, in `order`: the time breaks ties, newest first,
// then the id.
QList<JournalCall> expectedView(const QList<KnownCall> &all, const JournalFilter &filter, JournalOrder order,
                                bool descending)
{
    // Points into the caller's list rather than copying calls while sorting; the list does not
    // change as long as the pointers are in use.
    QList<const KnownCall *> taken;
    for (const KnownCall &k : all)
        if (takes(filter, k))
            taken << &k;
    // The return type is written out so that the keys are compared by reference and not copied at
    // each comparison. The static empty key gives the Time order something to refer to.
    const auto key = [order](const KnownCall *k) -> const QByteArray & {
        static const QByteArray none;
        return order == JournalOrder::Number ? k->digitsKey : order == JournalOrder::Remark ? k->remarkKey : none;
    };
    std::stable_sort(taken.begin(), taken.end(), [&](const KnownCall *a, const KnownCall *b) {
        // Calls with different keys are settled here, and the direction applies to the key. What
        // follows is reached for equal keys, or at once when the order is by time.
        if (order != JournalOrder::Time && key(a) != key(b))
            return descending ? key(a) > key(b) : key(a) < key(b);
        // Oldest first happens in one case only, the Time order ascending. In the Number and
        // Remark orders the newest call comes first among equals, whichever way the key is sorted.
        if (a->call.Time != b->call.Time)
            return order == JournalOrder::Time && !descending ? a->call.Time < b->call.Time
                                                              : a->call.Time > b->call.Time;
        // The id follows the direction even where the time did not: ascending by number, two calls
        // of one number in the same second come with the smaller id first.
        return descending ? a->call.Id > b->call.Id : a->call.Id < b->call.Id;
    });
    QList<JournalCall> calls;
    for (const KnownCall *k : taken)
        calls << k->call;
    return calls;
}

// Ids tell calls apart that have the same number, name and time, which randomCalls produces on
// purpose.
QList<qint64> idsOf(const QList<JournalCall> &calls)
{
    QList<qint64> ids;
    for (const JournalCall &c : calls)
        ids << c.Id;
    return ids;
}

// Many calls of made-up people, numbers and notes, some at the same second:
// Chinese names of two and three characters, letters in both cases, quotes,
// line breaks, wildcards and characters beyond 16 bits.
QList<JournalCall> randomCalls(QRandomGenerator &random, int n)
{
    const QStringList surnames{QStringLiteral("张"), QStringLiteral("李"), QStringLiteral("王"),
                               QStringLiteral("赵"), QStringLiteral("陈"), QStringLiteral("刘")};
    const QStringList given{QStringLiteral("三"), QStringLiteral("四"), QStringLiteral("伟"), QStringLiteral("芳"),
                            QStringLiteral("娜"), QStringLiteral("敏"), QStringLiteral("静"), QStringLiteral("强")};
    const QStringList others{QStringLiteral("数据库中没有对应来电的通讯资料信息！"), QStringLiteral("ABC贸易有限公司"),
                             QStringLiteral("abc商行"), QStringLiteral("Zhang Trading"), QString()};
    // Quotes, a backslash, per cent and underscore have a meaning in SQL, in LIKE patterns or in a
    // full-text query, and line breaks and an emoji test how text is cut. The search has to take
    // them as plain characters.
    const QStringList notes{QStringLiteral("他说 \"明天\" 再打 'ok'"),
                            QStringLiteral("回电: 报价\n第二行\r\n第三行"),
                            QStringLiteral("50% off_x"),
                            QStringLiteral("it's \\ ok"),
                            QStringLiteral("😀 笑脸"),
                            QStringLiteral("约 3 点, 找 ABC"),
                            QStringLiteral("\"")};
    const QStringList names{QStringLiteral("ZHANG SAN"), QStringLiteral("li si"), QStringLiteral("王五")};
    const QDateTime start = local("2026-01-01 00:00:00");
    QList<JournalCall> calls;
    for (int i = 0; i < n; ++i) {
        JournalCall c;
        // From the second call on, about one in ten repeats the time of the call before, so that
        // the id has to break the tie. The test for i comes first because last() may not be called
        // on an empty list. The other calls fall on any second of 60 days from the start.
        c.Time =
            i > 0 && random.bounded(10) == 0 ? calls.last().Time : start.addSecs(random.bounded(60 * 86400)).toUTC();
        // Worked out from Time, so the two agree in whatever time zone the test runs.
        c.LocalTime = c.Time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        // Makes exactly eight digits with leading zeros kept: 1234 plus 100000000 is 100001234,
        // and dropping the first character leaves "00001234".
        const QString digits = QString::number(random.bounded(100000000) + 100000000).mid(1);
        // Cases 3 and 4 both fall to the default, so a mobile number without prefix turns up about
        // twice as often as each of the other forms.
        switch (random.bounded(5)) {
        case 0:
            c.Number = QStringLiteral("0") + QString::number(10 + random.bounded(90)) + digits;
            break;
        case 1:
            c.Number = QStringLiteral("95588");
            break;
        case 2:
            // Stores a plus sign, a blank and a hyphen within the number, as a person would write
            // it, so that a search by digits cannot rely on the text as stored.
            c.Number = QStringLiteral("+86 13") + digits.left(4) + QLatin1Char('-') + digits.mid(4);
            break;
        default:
            c.Number = QStringLiteral("13") + QString::number(random.bounded(10)) + digits;
        }
        // About a third of the remarks come from the list of whole texts, one of which is empty.
        // The rest are a surname with one or two further characters, so short searches have many
        // hits.
        if (random.bounded(3) == 0) {
            c.Remark = others.at(random.bounded(others.size()));
        } else {
            c.Remark = surnames.at(random.bounded(surnames.size())) + given.at(random.bounded(given.size()));
            if (random.bounded(2) == 0)
                c.Remark += given.at(random.bounded(given.size()));
        }
        if (random.bounded(3) == 0)
            c.Note = notes.at(random.bounded(notes.size()));
        if (random.bounded(8) == 0)
            c.CallerName = names.at(random.bounded(names.size()));
        c.Line = QStringLiteral("L%1").arg(random.bounded(4));
        c.Desk = QStringLiteral("desk%1").arg(random.bounded(3));
        // Casts 0, 1 or 2 to the outcome, so the enumeration has to keep values in that range.
        c.Outcome = CallOutcome(random.bounded(3));
        calls << c;
    }
    return calls;
}

// A piece of `text` of `length` characters (whole code points) from a
// random place; empty when it is shorter.
QString pieceOf(QRandomGenerator &random, const QString &text, int length)
{
    // Works on whole code points. In UTF-16 an emoji takes two units, and cutting between them
    // would give a text that stands in no call.
    const QList<uint> chars = text.toUcs4();
    // The caller takes an empty piece as a sign to draw another one.
    if (chars.size() < length)
        return {};
    // For a text of 8 characters and a piece of 3, bounded(6) gives 0 to 5, and a piece from 5
    // takes the last three. The + 1 also covers a piece as long as the text, where bounded(1)
    // gives 0.
    const qsizetype from = random.bounded(int(chars.size() - length + 1));
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(chars.constData() + from), length);
}

} // namespace

class TestCallJournal : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A call goes to Phone.Log line for line as before and to the journal
    // with its details.
    void callGoesToPhoneLogAndJournal()
    {
        // Declared before the store, so it is destroyed after it: the store has closed its files
        // by the time the folder goes. The other tests keep the same order.
        test::TempProgramDir dir;
        JournalCallLogStore store(dir.path());
        QString error;
        QVERIFY(store.append(
            entry("2026-03-21 14:05:09", QStringLiteral("13800138000"), QStringLiteral("张三"), QStringLiteral("SHOP")),
            &error));
        // The line "SHOP" is not in the file: Phone.Log has the time, the number and the remark in
        // GBK, joined by "-#-", and the other details go to the journal alone.
        QCOMPARE(dir.read(QStringLiteral("Phone.Log")),
                 QByteArray("2026-03-21 14:05:09-#-13800138000-#-\xd5\xc5\xc8\xfd\r\n"));
        QVERIFY(QFile::exists(dir.file(QStringLiteral("CallJournal.db"))));
        CallJournal *journal = store.journal();
        QCOMPARE(journal->state(), JournalState::Writable);
        const QList<JournalCall> calls = journal->fetch({}, JournalOrder::Time, true, 0, 10);
        QCOMPARE(calls.size(), 1);
        const JournalCall &c = calls.first();
        // After a successful write lastCallId() is the id of the row in the journal, which is what
        // setNote and setOutcome take.
        QCOMPARE(c.Id, store.lastCallId());
        QCOMPARE(c.Time, local("2026-03-21 14:05:09"));
        // The comparison above holds for equal moments whatever their zone, so it would pass for a
        // local time too. This line checks that the journal hands out UTC.
        QCOMPARE(c.Time.timeSpec(), Qt::UTC);
        QCOMPARE(c.LocalTime, QStringLiteral("2026-03-21 14:05:09"));
        QCOMPARE(c.Number, QStringLiteral("13800138000"));
        QCOMPARE(c.Remark, QStringLiteral("张三"));
        QCOMPARE(c.Line, QStringLiteral("SHOP"));
        // The entry names no desk; the store puts in the name of the computer.
        QCOMPARE(c.Desk, QSysInfo::machineHostName());
        QVERIFY(c.Found);
        QCOMPARE(c.Outcome, CallOutcome::Unknown);
        // The WAL mode is kept in the database file, so this separate connection sees what the
        // journal set.
        QCOMPARE(RawJournal(journal->path()).value(QStringLiteral("PRAGMA journal_mode")).toString(),
                 QStringLiteral("wal"));
        QCOMPARE(RawJournal(journal->path()).value(QStringLiteral("SELECT version FROM journal_schema")).toInt(),
                 CallJournal::kSchemaVersion);

        // Clearing clears both.
        store.clear();
        QVERIFY(!QFile::exists(dir.file(QStringLiteral("Phone.Log"))));
        // The pointer taken before clear() is still good: the journal is emptied, not replaced.
        QCOMPARE(journal->count(), 0);
    }

    // An existing Phone.Log is read in once, damaged lines skipped and
    // counted; the file itself stays as it was.
    void phoneLogIsImportedOnce()
    {
        test::TempProgramDir dir;
        // Seven lines with three outcomes: three are good, three are damaged (no separator, an
        // impossible date, a single separator), and the empty one is counted nowhere. Hence 3
        // imported and 3 skipped below.
        const QByteArray log =
            toGbk(QStringLiteral("2024-03-05 09:07:02-#-02584561234-#-张三\r\n"
                                 "garbage without separators\r\n"
                                 "2024-03-05 10:11:12-#-13912345678-#-数据库中没有对应来电的通讯资料信息！\r\n"
                                 "2024-13-45 99:00:00-#-13912345678-#-bad time\r\n"
                                 "\r\n"
                                 "2024-03-06 08:00:00-#-075512345678-#-a-#-b\r\n"
                                 "2024-03-06 08:00:01-#-only one separator\r\n"));
        dir.write(QStringLiteral("Phone.Log"), log);
        {
            JournalCallLogStore store(dir.path());
            QCOMPARE(store.lastImport().Imported, 3);
            QCOMPARE(store.lastImport().Skipped, 3);
            const QList<JournalCall> calls = store.journal()->fetch({}, JournalOrder::Time, false, 0, 10);
            QCOMPARE(numbersOf(calls), (QStringList{QStringLiteral("02584561234"), QStringLiteral("13912345678"),
                                                    QStringLiteral("075512345678")}));
            QVERIFY(calls.at(0).Found);
            // Phone.Log has no field for whether the caller was found; the import works it out
            // from the words of the remark.
            QVERIFY(!calls.at(1).Found);
            // The first two separators divide the line, and whatever follows belongs to the
            // remark, even another separator.
            QCOMPARE(calls.at(2).Remark, QStringLiteral("a-#-b"));
            QCOMPARE(calls.at(0).LocalTime, QStringLiteral("2024-03-05 09:07:02"));
            QVERIFY(store.append(entry("2026-03-21 14:05:09", QStringLiteral("1"), QString()), nullptr));
        }
        // The old bytes, damaged lines included, are still in front. An empty remark leaves the
        // line ending right after the second separator.
        QCOMPARE(dir.read(QStringLiteral("Phone.Log")), log + "2026-03-21 14:05:09-#-1-#-\r\n");
        JournalCallLogStore again(dir.path());
        // Phone.Log now holds the appended call too, yet nothing is read in again. The total stays
        // at three imported calls and one written, where a second import would have doubled them.
        QCOMPARE(again.lastImport().Imported, 0);
        QCOMPARE(again.journal()->count(), 4);
    }

    // The remark of a Phone.Log line is read back as what happened: the
    // address book's "not found" (as written now, and as older versions spelt
    // it), the database's, a failed lookup, a blocked number and a name the
    // line sent are no customer found.
    void importedRemarksReadAsWhatHappened_data()
    {
        QTest::addColumn<QString>("remark");
        QTest::addColumn<bool>("found");
        QTest::newRow("customer") << QStringLiteral("张三") << true;
        QTest::newRow("address book, not found") << QStringLiteral("通讯簿中没有对应来电的通讯资料信息！") << false;
        QTest::newRow("address book, older spelling")
            << QStringLiteral("通讯薄中没有对应来电的通讯资料信息！") << false;
        QTest::newRow("database, not found") << QStringLiteral("数据库中没有对应来电的通讯资料信息！") << false;
        QTest::newRow("lookup failed") << QStringLiteral("资料查询失败") << false;
        QTest::newRow("blocked") << QStringLiteral("屏蔽") << false;
        // The suffix in brackets sets a name the line sent apart from a customer's name; without
        // it, "John" would read as a customer found.
        QTest::newRow("name the line sent") << QStringLiteral("John (来电显示)") << false;
        QTest::newRow("no remark") << QString() << false;
    }
    void importedRemarksReadAsWhatHappened()
    {
        QFETCH(QString, remark);
        QFETCH(bool, found);
        test::TempProgramDir dir;
        const QByteArray log = toGbk(QStringLiteral("2024-03-05 09:07:02-#-13912345678-#-") + remark + u"\r\n"_s);
        dir.write(QStringLiteral("Phone.Log"), log);
        JournalCallLogStore store(dir.path());
        QCOMPARE(store.lastImport().Imported, 1);
        const QList<JournalCall> calls = store.journal()->fetch({}, JournalOrder::Time, false, 0, 10);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.at(0).Found, found);
        // The journal keeps the older spelling as it stood in the file. The change to today's
        // spelling happens when the remark is taken apart and put into words again, as the next
        // check shows.
        QCOMPARE(calls.at(0).Remark, remark);
        // The words go back out byte for byte; the older spelling as written now.
        const QString older = QStringLiteral("通讯薄中没有对应来电的通讯资料信息！");
        QCOMPARE(RemarkWords(RemarkOf(remark)),
                 remark == older ? QStringLiteral("通讯簿中没有对应来电的通讯资料信息！") : remark);
        // Missed-calls views count it as found or not.
        QCOMPARE(store.journal()->count(JournalFilter{}), 1);
    }

    // A number is found by every form it is written in, whichever form the
    // line stored: the trunk 0 a line dropped, "+86", groups.
    void searchByEveryWrittenForm_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("numbers");
        const QString fixed = QStringLiteral("75573949203"), plus = QStringLiteral("+8613901012345"),
                      mobile = QStringLiteral("13901012345"), foreign = QStringLiteral("0014155552671");
        // The line stored 75573949203 without its trunk 0. The journal keys it as 075573949203, so
        // "0755" is found in it, and "755" from the next row as well.
        QTest::newRow("area code with its 0") << "0755" << QStringList{fixed};
        QTest::newRow("area code without its 0") << "755" << QStringList{fixed};
        QTest::newRow("area code and a digit") << "0755-7" << QStringList{fixed};
        QTest::newRow("+86 and a prefix") << "+86 139" << QStringList{plus, mobile};
        QTest::newRow("grouped") << "139 0101" << QStringList{plus, mobile};
        QTest::newRow("whole, +86") << "+86 139 0101 2345" << QStringList{plus, mobile};
        QTest::newRow("foreign with +") << "+1 415" << QStringList{foreign};
        // The text is found within the number, not just at its start: 4155552671 are the last ten
        // digits of 0014155552671.
        QTest::newRow("foreign digits") << "4155552671" << QStringList{foreign};
    }
    void searchByEveryWrittenForm()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, numbers);
        auto journal = CallJournal::openMemory();
        QList<JournalCall> calls;
        int minute = 0;
        for (const QString &number : {QStringLiteral("75573949203"), QStringLiteral("+8613901012345"),
                                      QStringLiteral("13901012345"), QStringLiteral("0014155552671")}) {
            JournalCall c;
            // Puts the calls one minute apart, at 09:00, 09:01 and so on with two digits each, so
            // that oldest first gives them in the order of this list. The expected numbers are
            // written in that order.
            c.LocalTime = QStringLiteral("2026-03-01 09:%1:00").arg(minute++, 2, 10, QLatin1Char('0'));
            c.Time = local(c.LocalTime.toLatin1().constData()).toUTC();
            c.Number = number;
            calls.append(c);
        }
        QVERIFY(journal->addAll(calls));
        JournalFilter f;
        f.Search = search;
        QCOMPARE(numbersOf(journal->fetch(f, JournalOrder::Time, false, 0, 100)), numbers);
    }

    // The month's count and the latest note belong to the subscriber, however
    // its calls were written.
    void monthCountAndNoteByTheSubscriber()
    {
        auto journal = CallJournal::openMemory();
        QList<JournalCall> calls;
        // The first three are one subscriber written in three ways; the fourth differs in its last
        // digit and must not be counted.
        const QStringList numbers{QStringLiteral("13901012345"), QStringLiteral("+8613901012345"),
                                  QStringLiteral("008613901012345"), QStringLiteral("13901012346")};
        for (qsizetype i = 0; i < numbers.size(); ++i) {
            JournalCall c;
            c.LocalTime = QStringLiteral("2026-03-0%1 09:00:00").arg(i + 1);
            c.Time = local(c.LocalTime.toLatin1().constData()).toUTC();
            c.Number = numbers[i];
            // The note is on the second call, not on the latest one. The third call of the
            // subscriber is newer and has an empty note, so latestNote has to pass over empty
            // notes to find this one.
            c.Note = i == 1 ? QStringLiteral("报价") : QString();
            calls.append(c);
        }
        QVERIFY(journal->addAll(calls));
        for (const QString &asked : {QStringLiteral("13901012345"), QStringLiteral("+86 139 0101 2345")}) {
            QCOMPARE(journal->callsInMonth(ParsePhoneNumber(asked), local("2026-03-20 10:00:00")), 3);
            QCOMPARE(journal->latestNote(ParsePhoneNumber(asked)), QStringLiteral("报价"));
        }
    }

    // A journal written before numbers were keyed by their dialled digits is
    // keyed once when it is opened: the search by area code finds its calls.
    void olderJournalIsKeyedOnce()
    {
        test::TempProgramDir dir;
        const QString path = dir.file(CallJournal::kFileName);
        {
            auto journal = CallJournal::openFile(path);
            JournalCall c;
            c.LocalTime = QStringLiteral("2026-03-01 09:00:00");
            c.Time = local("2026-03-01 09:00:00").toUTC();
            c.Number = QStringLiteral("75573949203");
            QVERIFY(journal->addAll({c}));
        }
        {
            RawJournal raw(path);
            // Puts the file back into the state before keying: the digits hold the number as the
            // line gave it, without the 0. The journal that wrote it was closed at the end of the
            // block above.
            QVERIFY(raw.exec(QStringLiteral("UPDATE calls SET digits = number")));
            // This entry marks the keying as done. With the entry still there the next opening
            // would have no reason to key the numbers again.
            QVERIFY(raw.exec(QStringLiteral("DELETE FROM journal_meta WHERE key = 'numbers_keyed'")));
        }
        auto journal = CallJournal::openFile(path);
        JournalFilter f;
        f.Search = QStringLiteral("0755");
        QCOMPARE(journal->count(f), 1);
        QCOMPARE(RawJournal(path).value(QStringLiteral("SELECT digits FROM calls")).toString(),
                 QStringLiteral("075573949203"));
    }

    // A store that opens its journal on first use touches no database until
    // then, and whatever uses it first finds Phone.Log read in, once.
    void journalOpenedOnFirstUse_data()
    {
        QTest::addColumn<QString>("firstUse");
        QTest::newRow("the journal") << QStringLiteral("journal");
        QTest::newRow("a call written") << QStringLiteral("append");
        QTest::newRow("the history") << QStringLiteral("history");
        QTest::newRow("the import asked") << QStringLiteral("import");
        QTest::newRow("the office's sender asked") << QStringLiteral("sender");
        QTest::newRow("the journal rebuilt") << QStringLiteral("rebuild");
    }
    void journalOpenedOnFirstUse()
    {
        QFETCH(QString, firstUse);
        test::TempProgramDir dir;
        const QByteArray log = "2024-03-05 09:07:02-#-02584561234-#-a\r\n2024-03-05 10:11:12-#-13912345678-#-b\r\n";
        dir.write(QStringLiteral("Phone.Log"), log);
        const QString journalFile = dir.file(CallJournal::kFileName);
        JournalCallLogStore store(dir.path(), nullptr, JournalCallLogStore::Opening::OnFirstUse);
        // Phone.Log is read without it.
        QList<CallLogRecord> records;
        QVERIFY(store.records(&records, nullptr));
        QCOMPARE(records.size(), 2);
        // An id of 0 means that this store has not written a call yet.
        QCOMPARE(store.lastCallId(), 0);
        // Reading Phone.Log and asking for the last id must not create the database. Each branch
        // below then makes one first use, and the file has to exist after it.
        QVERIFY(!QFile::exists(journalFile));

        // The two lines of Phone.Log. The branch that writes a call expects three, because the old
        // lines are read in as well as the new call.
        int expected = 2;
        if (firstUse == QLatin1String("journal")) {
            QVERIFY(store.journal());
        } else if (firstUse == QLatin1String("append")) {
            QVERIFY(store.append(entry("2026-03-21 14:05:09", QStringLiteral("1"), QString()), nullptr));
            QVERIFY(store.lastCallId() > 0);
            expected = 3;
        } else if (firstUse == QLatin1String("history")) {
            QCOMPARE(store.historyJournal(), store.journal());
        } else if (firstUse == QLatin1String("import")) {
            QCOMPARE(store.lastImport().Imported, 2);
        } else if (firstUse == QLatin1String("sender")) {
            // No shared journal is set up, so there is no sender to hand out, but the question
            // itself still opens the desk's journal.
            QVERIFY(!store.sharedSender()); // no [JOURNAL]
        } else {
            QVERIFY(store.rebuildJournal(nullptr));
        }
        QVERIFY(QFile::exists(journalFile));
        QCOMPARE(store.journal()->state(), JournalState::Writable);
        QCOMPARE(store.journal()->count(), expected);
        // Read in once, whatever comes next.
        QVERIFY(store.append(entry("2026-03-21 14:06:00", QStringLiteral("2"), QString()), nullptr));
        // Exactly one more. If the second call set off another import, the lines already in
        // Phone.Log would be counted again.
        QCOMPARE(store.journal()->count(), expected + 1);
    }

    // How a call ended goes to that call's row, and only to a call this store
    // wrote to this journal; the sent name and the district go in with the call.
    void outcomeGoesToItsOwnCall_data()
    {
        QTest::addColumn<CallOutcome>("outcome");
        QTest::addColumn<int>("ringSeconds");
        QTest::newRow("answered") << CallOutcome::Answered << 7;
        QTest::newRow("missed") << CallOutcome::Missed << 32;
        // A ring time of -1 means that it is not known; it is also what a call without an outcome
        // has.
        QTest::newRow("answered, ring time not told") << CallOutcome::Answered << -1;
        // An Unknown outcome is still worth recording when the ring time is known, and it is
        // signalled like the others.
        QTest::newRow("not told, rang") << CallOutcome::Unknown << 12;
    }
    void outcomeGoesToItsOwnCall()
    {
        QFETCH(CallOutcome, outcome);
        QFETCH(int, ringSeconds);
        test::TempProgramDir dir;
        JournalCallLogStore store(dir.path());
        QSignalSpy recorded(&store, &CallLogStore::outcomeRecorded);
        QList<qint64> ids;
        // Three calls with the same time and remark, so that an outcome written to the wrong row,
        // or to more than one, shows up in the neighbours of the middle call.
        for (const char *number : {"13800138000", "02584561234", "13912345678"}) {
            CallLogEntry e = entry("2026-03-21 14:05:09", QString::fromLatin1(number), QStringLiteral("张三"),
                                   QStringLiteral("SIP分机 8001@pbx"));
            e.CallerName = QStringLiteral("Front Desk");
            e.District = QStringLiteral("北京市 中国移动");
            QVERIFY(store.append(e, nullptr));
            ids << store.lastCallId();
        }
        QString error;
        QVERIFY(store.setOutcome(ids.at(1), outcome, ringSeconds, &error));
        QCOMPARE(recorded.size(), 1);
        QCOMPARE(recorded.at(0).at(0).toLongLong(), ids.at(1));
        QCOMPARE(recorded.at(0).at(1).value<CallOutcome>(), outcome);
        // Told once: a second end of the same call changes nothing.
        QVERIFY(store.setOutcome(ids.at(1), CallOutcome::Missed, 99, &error));
        QCOMPARE(recorded.size(), 1);

        const QList<JournalCall> calls = store.journal()->fetch({}, JournalOrder::Number, false, 0, 10);
        QCOMPARE(calls.size(), 3);
        for (const JournalCall &c : calls) {
            QCOMPARE(c.CallerName, QStringLiteral("Front Desk"));
            QCOMPARE(c.District, QStringLiteral("北京市 中国移动"));
            if (c.Id == ids.at(1)) {
                QCOMPARE(c.Outcome, outcome);
                QCOMPARE(c.RingSeconds, ringSeconds);
            } else {
                QCOMPARE(c.Outcome, CallOutcome::Unknown);
                QCOMPARE(c.RingSeconds, -1);
            }
        }
        JournalFilter missed;
        missed.MissedOnly = true;
        QCOMPARE(store.journal()->count(missed), outcome == CallOutcome::Missed ? 1 : 0);

        // After a rebuild the ids name other calls: an end that comes late is
        // not written to whichever call now has its id.
        QVERIFY(store.rebuildJournal(&error));
        // The id was given out before the rebuild and may now belong to another row. The store
        // returns true, since the caller has nothing to put right, but writes nothing and sends no
        // signal.
        QVERIFY(store.setOutcome(ids.at(2), CallOutcome::Missed, 5, &error));
        for (const JournalCall &c : store.journal()->fetch({}, JournalOrder::Time, false, 0, 10))
            QCOMPARE(c.Outcome, CallOutcome::Unknown);
        QCOMPARE(recorded.size(), 1);
    }

    // A note is stored as written, whatever it holds, and is the number's
    // latest note afterwards.
    void notesAreStoredAsWritten_data()
    {
        QTest::addColumn<QString>("note");
        // If the note were pasted into the SQL text, its quote would end the string and the rest
        // would run as a statement.
        QTest::newRow("quotes") << QStringLiteral("他说 \"明天\" 再打 'ok'; DROP TABLE calls; --");
        // Mixed line ends, with a lone carriage return last: nothing may be evened out or trimmed.
        QTest::newRow("line breaks") << QStringLiteral("一\r\n二\n三\r");
        QTest::newRow("10000 characters") << QString(10000, QChar(0x6CE8));
        QTest::newRow("separator and wildcards") << QStringLiteral("-#-%_\\");
        QTest::newRow("empty") << QString();
    }
    void notesAreStoredAsWritten()
    {
        QFETCH(QString, note);
        test::TempProgramDir dir;
        JournalCallLogStore store(dir.path());
        QVERIFY(
            store.append(entry("2026-03-21 14:05:09", QStringLiteral("13800138000"), QStringLiteral("张三")), nullptr));
        CallJournal *journal = store.journal();
        QString error;
        QVERIFY2(journal->setNote(store.lastCallId(), note, &error), qPrintable(error));
        // value(0) gives an empty call when nothing was fetched, where at(0) would stop the whole
        // test program.
        QCOMPARE(journal->fetch({}, JournalOrder::Time, true, 0, 1).value(0).Note, note);
        QCOMPARE(journal->latestNote(ParsePhoneNumber(QStringLiteral("13800138000"))), note);
        // Phone.Log keeps its three fields only.
        QCOMPARE(CCallLog(dir.path()).ReadCallRecords().size(), 1);
    }

    // A journal that cannot be used loses no call: Phone.Log takes every
    // one, the user is told once, and the journal is rebuilt on request.
    void unusableJournalKeepsEveryCallInPhoneLog_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("not a database") << QStringLiteral("garbage");
        QTest::newRow("folder in its place") << QStringLiteral("folder");
        QTest::newRow("pages overwritten") << QStringLiteral("pages");
    }
    void unusableJournalKeepsEveryCallInPhoneLog()
    {
        QFETCH(QString, damage);
        test::TempProgramDir dir;
        const QString path = dir.file(QStringLiteral("CallJournal.db"));
        if (damage == QLatin1String("garbage")) {
            dir.write(QStringLiteral("CallJournal.db"), QByteArray(8192, '\x5a'));
        } else if (damage == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(path));
        } else {
            {
                JournalCallLogStore store(dir.path());
                QList<JournalCall> many;
                // Enough calls to make the file larger than the part overwritten below: 2000
                // remarks of 40 characters are 80000 bytes by themselves, and the damage ends at
                // byte 28672.
                for (int i = 0; i < 2000; ++i)
                    many.append(JournalCall{0, local("2026-03-01 09:00:00"), QString(), QString(), QString(),
                                            QStringLiteral("1390000%1").arg(i), QString(), QString(), true,
                                            QString(40, QLatin1Char('r')), QString(), CallOutcome::Unknown, -1,
                                            QString()});
                QVERIFY(store.journal()->addAll(many));
            }
            // The store above is closed by now. SQLite moves the contents of the WAL file into the
            // database when the last connection closes, so the damage hits pages that hold data.
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Overwrites bytes 12288 to 28671 and leaves the start of the file whole. It still
            // looks like an SQLite database, so the damage has to be found further in.
            f.seek(4096 * 3);
            f.write(QByteArray(4096 * 4, '\xff'));
        }
        JournalCallLogStore store(dir.path());
        QCOMPARE(store.journal()->state(), JournalState::Unusable);
        QString error;
        // False here means that there is something to tell the user, not that the call is lost:
        // Phone.Log has taken it, as the count of records below shows. The second call returns
        // true because the user has been told.
        QVERIFY(!store.append(entry("2026-03-21 14:05:09", QStringLiteral("1"), QStringLiteral("a")), &error));
        QCOMPARE(error, CallJournal::kUnusableText);
        error.clear();
        QVERIFY(store.append(entry("2026-03-21 14:06:00", QStringLiteral("2"), QStringLiteral("b")), &error));
        QVERIFY(error.isEmpty());
        QCOMPARE(CCallLog(dir.path()).ReadCallRecords().size(), 2);

        QVERIFY2(store.rebuildJournal(&error), qPrintable(error));
        QCOMPARE(store.journal()->state(), JournalState::Writable);
        // The rebuild takes its calls from Phone.Log. The 2000 calls of the "pages" row were put
        // straight into the journal, so they do not come back and the list has two calls in all
        // three rows.
        QCOMPARE(numbersOf(store.journal()->fetch({}, JournalOrder::Time, false, 0, 10)),
                 (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
        // The damaged file is kept aside, not deleted.
        QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("CallJournal.db.damaged-*")}).size(), 1);
        QVERIFY(store.append(entry("2026-03-21 14:07:00", QStringLiteral("3"), QStringLiteral("c")), nullptr));
        QCOMPARE(store.journal()->count(), 3);
    }

    // The other way round: a Phone.Log that cannot be written loses no call
    // from the journal; the user hears of Phone.Log once.
    void unwritablePhoneLogKeepsEveryCallInTheJournal()
    {
        test::TempProgramDir dir;
        // A folder of this name makes every attempt to open the file fail. The journal has to open
        // all the same, though there is no log to import.
        QVERIFY(QDir().mkpath(dir.file(QStringLiteral("Phone.Log"))));
        JournalCallLogStore store(dir.path());
        QCOMPARE(store.journal()->state(), JournalState::Writable);
        QStringList told;
        for (const char *number : {"13800138000", "02584561234"}) {
            // A new text for each call, so that the message of the first cannot be taken for one
            // of the second.
            QString error;
            if (!store.append(entry("2026-03-21 14:05:09", QString::fromLatin1(number), QStringLiteral("a")), &error))
                told << error;
            // Holds for the first call too, where append returned false: the id tells whether the
            // journal has the call, whatever became of Phone.Log.
            QVERIFY(store.lastCallId() > 0);
        }
        QCOMPARE(told.size(), 1);
        QVERIFY(told.first().startsWith(CCallLog::kOpenError));
        QCOMPARE(numbersOf(store.journal()->fetch({}, JournalOrder::Time, false, 0, 10)),
                 (QStringList{QStringLiteral("13800138000"), QStringLiteral("02584561234")}));
    }

    // Another program holds the journal locked: the calls wait beside it (not
    // on the window's way), the user is told once; once the lock is gone they
    // go in, in order, and the journal takes calls again.
    void lockedJournalIsToldOnce()
    {
        test::TempProgramDir dir;
        JournalCallLogStore store(dir.path());
        RawJournal other(store.journal()->path());
        // In WAL mode this keeps other connections from writing, while reading still works. It
        // stays in force until the COMMIT below.
        QVERIFY(other.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        QString error;
        QVERIFY(!store.append(entry("2026-03-21 14:05:09", QStringLiteral("1"), QStringLiteral("a")), &error));
        // The message must say that the journal is in use and name the file in which the calls
        // wait.
        QVERIFY2(error.contains(QStringLiteral("占用")) && error.contains(QStringLiteral("CallJournal.spool")),
                 qPrintable(error));
        // A negative id stands for a call that is waiting and has no row yet; a row has a positive
        // one.
        QVERIFY(store.lastCallId() < 0);
        QVERIFY(store.append(entry("2026-03-21 14:06:00", QStringLiteral("2"), QStringLiteral("b")), &error));
        QVERIFY(other.exec(QStringLiteral("COMMIT")));
        // The macro keeps the event loop running while it waits, which gives the store the chance
        // to write the waiting calls. It gives up after ten seconds.
        QTRY_COMPARE_WITH_TIMEOUT(store.waitingCalls(), 0, 10000);
        QVERIFY(store.append(entry("2026-03-21 14:07:00", QStringLiteral("3"), QStringLiteral("c")), &error));
        QVERIFY(store.lastCallId() > 0);
        QCOMPARE(CCallLog(dir.path()).ReadCallRecords().size(), 3);
        // Newest first, so the two calls that waited stand behind the third in the order of their
        // times, with none missing and none doubled.
        QCOMPARE(numbersOf(store.journal()->fetch({}, JournalOrder::Time, true, 0, 10)),
                 (QStringList{QStringLiteral("3"), QStringLiteral("2"), QStringLiteral("1")}));
    }

    // The outcome of a call that waited for the journal reaches its row.
    void outcomeOfAKeptCallReachesItsRow()
    {
        test::TempProgramDir dir;
        JournalCallLogStore store(dir.path());
        QSignalSpy recorded(&store, &CallLogStore::outcomeRecorded);
        RawJournal other(store.journal()->path());
        QVERIFY(other.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        store.append(entry("2026-03-21 14:05:09", QStringLiteral("1"), QStringLiteral("a")), nullptr);
        // The caller holds on to this temporary id and reports the outcome with it, both while the
        // call waits and after it has a row.
        const qint64 waiting = store.lastCallId();
        store.append(entry("2026-03-21 14:05:10", QStringLiteral("2"), QStringLiteral("b")), nullptr);
        const qint64 second = store.lastCallId();
        QVERIFY(waiting < 0 && second < 0);
        // Accepted although there is no row to write to: the outcome waits together with its call.
        QVERIFY(store.setOutcome(waiting, CallOutcome::Missed, 12, nullptr));
        QVERIFY(other.exec(QStringLiteral("COMMIT")));
        QTRY_COMPARE_WITH_TIMEOUT(store.waitingCalls(), 0, 10000);
        // One that ends once it is in.
        QVERIFY(store.setOutcome(second, CallOutcome::Answered, 3, nullptr));
        // One signal for each of the two outcomes, whichever way it reached the row.
        QTRY_COMPARE_WITH_TIMEOUT(recorded.size(), 2, 10000);
        const QList<JournalCall> calls = store.journal()->fetch({}, JournalOrder::Time, false, 0, 10);
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls.at(0).Outcome, CallOutcome::Missed);
        QCOMPARE(calls.at(0).RingSeconds, 12);
        QCOMPARE(calls.at(1).Outcome, CallOutcome::Answered);
        QCOMPARE(calls.at(1).RingSeconds, 3);
    }

    // A journal of a newer version is read, never written.
    void newerJournalIsReadOnly()
    {
        test::TempProgramDir dir;
        {
            JournalCallLogStore store(dir.path());
            QVERIFY(store.append(entry("2026-03-21 14:05:09", QStringLiteral("1"), QStringLiteral("a")), nullptr));
            // Raises the version behind the open store's back. The raw connection is a temporary
            // and closes at the end of the statement, the store at the end of the block.
            QVERIFY(
                RawJournal(store.journal()->path())
                    .exec(
                        QStringLiteral("UPDATE journal_schema SET version = %1").arg(CallJournal::kSchemaVersion + 1)));
        }
        JournalCallLogStore store(dir.path());
        CallJournal *journal = store.journal();
        QCOMPARE(journal->state(), JournalState::ReadOnlyNewer);
        QCOMPARE(journal->error(), CallJournal::kNewerText);
        QCOMPARE(numbersOf(journal->fetch({}, JournalOrder::Time, true, 0, 10)), QStringList{QStringLiteral("1")});
        QString error;
        // As with a damaged journal, false passes on the message; the call itself is in Phone.Log,
        // which has two records at the end.
        QVERIFY(!store.append(entry("2026-03-21 14:06:00", QStringLiteral("2"), QStringLiteral("b")), &error));
        QCOMPARE(error, CallJournal::kNewerText);
        // 1 is the id of the call already there, so the note is refused because of the version and
        // not because the row is missing.
        QVERIFY(!journal->setNote(1, QStringLiteral("x"), &error));
        QCOMPARE(journal->count(), 1);
        QCOMPARE(CCallLog(dir.path()).ReadCallRecords().size(), 2);
    }

    // A journal of the version before is brought up to date on opening;
    // its calls stay and are not sent anywhere.
    void versionOneJournalIsUpgraded()
    {
        test::TempProgramDir dir;
        {
            RawJournal raw(dir.file(QStringLiteral("CallJournal.db")));
            // Just the tables of version 1, without the parts later versions add. The row has no
            // line, district or outcome and takes the defaults of those columns.
            const char *const version1[] = {
                "CREATE TABLE journal_schema (version INTEGER NOT NULL)",
                "CREATE TABLE journal_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
                "CREATE TABLE calls (id INTEGER PRIMARY KEY, time_utc INTEGER NOT NULL, local_time TEXT NOT NULL,"
                " line TEXT NOT NULL DEFAULT '', desk TEXT NOT NULL DEFAULT '', number TEXT NOT NULL DEFAULT '',"
                " dialled TEXT NOT NULL DEFAULT '', digits TEXT NOT NULL DEFAULT '', district TEXT NOT NULL DEFAULT '',"
                " found INTEGER NOT NULL DEFAULT 0, remark TEXT NOT NULL DEFAULT '',"
                " caller_name TEXT NOT NULL DEFAULT '', outcome INTEGER NOT NULL DEFAULT 0,"
                " ring_seconds INTEGER NOT NULL DEFAULT -1, note TEXT NOT NULL DEFAULT '')",
                "INSERT INTO journal_schema (version) VALUES (1)",
                "INSERT INTO journal_meta (key, value) VALUES ('phone_log_imported', 'x')",
                "INSERT INTO calls (time_utc, local_time, desk, number, digits, remark)"
                " VALUES (1772413200, '2026-03-02 09:00:00', 'front', '13800138000', '13800138000', '张三')",
            };
            for (const char *statement : version1)
                QVERIFY2(raw.exec(QString::fromUtf8(statement)), statement);
        }
        JournalCallLogStore store(dir.path());
        CallJournal *journal = store.journal();
        QCOMPARE(journal->state(), JournalState::Writable);
        QCOMPARE(RawJournal(journal->path()).value(QStringLiteral("SELECT version FROM journal_schema")).toInt(),
                 CallJournal::kSchemaVersion);
        QCOMPARE(numbersOf(journal->fetch({}, JournalOrder::Time, true, 0, 10)),
                 QStringList{QStringLiteral("13800138000")});
        // The upgrade must not put old calls into the queue for the shared journal, or a desk
        // would send its whole past at once.
        QCOMPARE(journal->unsentCount(), 0);
        QVERIFY(store.append(entry("2026-03-21 14:05:09", QStringLiteral("1"), QStringLiteral("a")), nullptr));
        QCOMPARE(journal->count(), 2);
        // The time 1772413200 is 01:00 UTC on 2 March 2026, which lies in March in every time
        // zone, so the count does not depend on where the test runs.
        QCOMPARE(journal->callsInMonth(ParsePhoneNumber(QStringLiteral("13800138000")), local("2026-03-10 10:00:00")),
                 1);
    }

    // With a shared journal, every call waits in the desk's journal until it
    // is sent, with the line's identity or one of the desk's own.
    void sharedCallsWaitUntilSent()
    {
        test::TempProgramDir dir;
        auto journal = CallJournal::openFile(dir.file(QStringLiteral("CallJournal.db")));
        JournalCall call = knownCalls().first();
        // Written before sharing is switched on. It is not queued then and does not turn up later
        // either: three calls wait below, not four.
        QVERIFY(journal->add(call));
        QCOMPARE(journal->unsentCount(), 0);

        journal->setSharing(true);
        call.CallKey = QStringLiteral("sip:abc@pbx");
        qint64 keyed = 0;
        QVERIFY(journal->add(call, &keyed));
        // Without an identity from the line, the journal gives the call a key of its own, starting
        // with "desk:". The same call is added twice to show that the two keys differ.
        call.CallKey.clear();
        QVERIFY(journal->add(call));
        QVERIFY(journal->add(call));
        QList<JournalCall> waiting = journal->unsent(10);
        QCOMPARE(waiting.size(), 3);
        QCOMPARE(waiting.at(0).Id, keyed);
        QCOMPARE(waiting.at(0).CallKey, QStringLiteral("sip:abc@pbx"));
        QCOMPARE(waiting.at(0).Number, call.Number);
        QCOMPARE(waiting.at(0).Desk, call.Desk);
        // Calls without the line's identity are each their own.
        QVERIFY(waiting.at(1).CallKey.startsWith(QStringLiteral("desk:")));
        QVERIFY(waiting.at(1).CallKey != waiting.at(2).CallKey);
        QCOMPARE(journal->unsent(2).size(), 2);

        // An outcome that comes while the calls are on the way is sent after them.
        const QList<JournalCall> onTheWay{waiting.at(0), waiting.at(1)};
        QVERIFY(journal->setOutcome(waiting.at(1).Id, CallOutcome::Missed, 30));
        // Marks what was really sent. The first call is done; the second has changed since it was
        // read and stays in the queue. With the third, which was not in the list, two are left.
        QVERIFY(journal->markSent(onTheWay));
        QCOMPARE(journal->unsentCount(), 2);
        QList<JournalCall> again = journal->unsent(10);
        QCOMPARE(again.at(0).Id, waiting.at(1).Id);
        QCOMPARE(again.at(0).Outcome, CallOutcome::Missed);
        // This copy has the outcome in it, so the journal takes the call as settled and only the
        // third is left.
        QVERIFY(journal->markSent({again.at(0)}));
        QCOMPARE(journal->unsentCount(), 1);
        // What the desk learns later goes too.
        QVERIFY(journal->setOutcome(keyed, CallOutcome::Answered, 12));
        waiting = journal->unsent(10);
        QCOMPARE(waiting.size(), 2);
        QCOMPARE(waiting.at(0).Id, keyed);
        QCOMPARE(waiting.at(0).Outcome, CallOutcome::Answered);
        QCOMPARE(waiting.at(0).RingSeconds, 12);
        // Closed and opened again: still waiting.
        journal.reset();
        journal = CallJournal::openFile(dir.file(QStringLiteral("CallJournal.db")));
        QCOMPARE(journal->unsentCount(), 2);
    }

    // A journal of version 1 is upgraded where it is, on opening: its calls
    // are kept and found through the new index, which then follows every
    // call added, every note changed and clearing.
    void versionOneJournalIsUpgradedInPlace_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("before"); // numbers found right after the upgrade
        QTest::addColumn<QStringList>("after");  // after a call, a note and clearing
        const QString a = QStringLiteral("13800138000"), b = QStringLiteral("02584561234"), c = QStringLiteral("95588"),
                      d = QStringLiteral("13912345678");
        // Before: the old call of 张三. After: the new call of 张三丰, found by the first two
        // characters of a name of three.
        QTest::newRow("two-character name") << QStringLiteral("张三") << QStringList{a} << QStringList{d};
        QTest::newRow("one character") << QStringLiteral("李") << QStringList{b} << QStringList{};
        QTest::newRow("digits") << QStringLiteral("138 00") << QStringList{a} << QStringList{};
        // Of the old numbers only 95588 has two fives in a row.
        QTest::newRow("two digits") << QStringLiteral("55") << QStringList{c} << QStringList{};
        // The quotes belong to the text searched for. A full-text query gives them a meaning of
        // its own, so the journal has to keep them from being read that way.
        QTest::newRow("old note") << QStringLiteral("\"quoted\"") << QStringList{a} << QStringList{};
        QTest::newRow("letters in another case") << QStringLiteral("abc") << QStringList{c} << QStringList{};
        // Nothing before, since the words come in with the note written after the upgrade. The
        // note is then found by two characters from its middle.
        QTest::newRow("new note") << QStringLiteral("再打") << QStringList{} << QStringList{d};
    }
    void versionOneJournalIsUpgradedInPlace()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        test::TempProgramDir dir;
        const QString path = dir.file(CallJournal::kFileName);
        {
            // A journal as version 1 of the program made it.
            RawJournal v1(path);
            // Version 1 with its indexes but without a search index. The three calls are 60
            // seconds apart, from 1772330400 to 1772330520, and the first has a note with quotes
            // and a line break, which the upgrade must take over into the new index.
            const char *const statements[] = {
                "PRAGMA journal_mode=WAL",
                "CREATE TABLE journal_schema (version INTEGER NOT NULL)",
                "CREATE TABLE journal_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
                "CREATE TABLE calls (id INTEGER PRIMARY KEY, time_utc INTEGER NOT NULL, local_time TEXT NOT NULL,"
                " line TEXT NOT NULL DEFAULT '', desk TEXT NOT NULL DEFAULT '', number TEXT NOT NULL DEFAULT '',"
                " dialled TEXT NOT NULL DEFAULT '', digits TEXT NOT NULL DEFAULT '',"
                " district TEXT NOT NULL DEFAULT '', found INTEGER NOT NULL DEFAULT 0,"
                " remark TEXT NOT NULL DEFAULT '', caller_name TEXT NOT NULL DEFAULT '',"
                " outcome INTEGER NOT NULL DEFAULT 0, ring_seconds INTEGER NOT NULL DEFAULT -1,"
                " note TEXT NOT NULL DEFAULT '')",
                "CREATE INDEX calls_time ON calls (time_utc, id)",
                "CREATE INDEX calls_digits ON calls (digits)",
                "CREATE INDEX calls_line ON calls (line)",
                "CREATE INDEX calls_desk ON calls (desk)",
                "INSERT INTO journal_schema (version) VALUES (1)",
                "INSERT INTO journal_meta (key, value) VALUES ('phone_log_imported', '2026-03-01T00:00:00Z')",
                "INSERT INTO calls (time_utc, local_time, number, dialled, digits, remark, note) VALUES"
                " (1772330400, '2026-03-01 10:00:00', '13800138000', '13800138000', '13800138000', '张三',"
                " 'a \"quoted\"\nnote'),"
                " (1772330460, '2026-03-01 10:01:00', '02584561234', '02584561234', '02584561234', '李四', ''),"
                " (1772330520, '2026-03-01 10:02:00', '95588', '95588', '95588', 'ABC贸易', '')",
            };
            for (const char *statement : statements)
                QVERIFY2(v1.exec(QString::fromUtf8(statement)), statement);
        }
        JournalFilter filter;
        filter.Search = search;
        {
            auto journal = CallJournal::openFile(path);
            QCOMPARE(journal->state(), JournalState::Writable);
            QCOMPARE(RawJournal(path).value(QStringLiteral("SELECT version FROM journal_schema")).toInt(),
                     CallJournal::kSchemaVersion);
            QCOMPARE(journal->count(), 3);
            QCOMPARE(numbersOf(journal->fetch(filter, JournalOrder::Time, true, 0, 10)), before);
            QCOMPARE(journal->count(filter), before.size());
            // The mark of the earlier import must outlive the upgrade; without it an existing
            // Phone.Log would be read in a second time.
            QVERIFY(journal->phoneLogImported());

            // Every change after the upgrade is searched alike.
            JournalCall call;
            call.Time = local("2026-03-02 09:00:00").toUTC();
            call.Number = QStringLiteral("13912345678");
            call.Remark = QStringLiteral("张三丰");
            qint64 id = 0;
            QVERIFY(journal->add(call, &id));
            // Changes a call written before the upgrade, so the index has to replace an entry that
            // it took over from the old data.
            QVERIFY(journal->setNote(1, QStringLiteral("改过的记事")));
            QVERIFY(journal->clear());
            // If clearing left entries in the index, a search could still find calls that are
            // gone.
            QCOMPARE(journal->count(filter), 0);
            QVERIFY(journal->add(call, &id));
            QVERIFY(journal->setNote(id, QStringLiteral("明天再打")));
        }
        // The journal above is closed, so this one finds what the file holds, the call and the
        // note written after clearing.
        auto journal = CallJournal::openFile(path);
        QCOMPARE(journal->state(), JournalState::Writable);
        QCOMPARE(numbersOf(journal->fetch(filter, JournalOrder::Time, true, 0, 10)), after);
        QCOMPARE(journal->count(filter), after.size());
        RawJournal raw(path);
        QCOMPARE(raw.value(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
        // The index holds what the calls hold, nothing stale.
        QVERIFY(raw.exec(QStringLiteral("INSERT INTO calls_search (calls_search) VALUES ('integrity-check')")));
    }

    // A journal without the search index that another program holds while it is opened
    // is written and searched as it is, and upgraded at its next opening.
    void heldJournalIsUpgradedLater()
    {
        test::TempProgramDir dir;
        const QString path = dir.file(CallJournal::kFileName);
        {
            auto journal = CallJournal::openFile(path);
            JournalCall call;
            call.Number = QStringLiteral("13800138000");
            call.Remark = QStringLiteral("张三");
            QVERIFY(journal->add(call));
        }
        {
            // Back to version 2, as the earlier program left it.
            RawJournal raw(path);
            // Takes away everything the search index consists of, triggers first, and sets the
            // version back. The triggers would otherwise fire at the next call and write to tables
            // that are gone.
            for (const char *statement :
                 {"DROP TRIGGER calls_search_insert", "DROP TRIGGER calls_search_delete",
                  "DROP TRIGGER calls_search_update", "DROP TABLE calls_search_terms", "DROP TABLE calls_search",
                  "DROP VIEW calls_search_text", "UPDATE journal_schema SET version = 2"})
                QVERIFY2(raw.exec(QString::fromLatin1(statement)), statement);
        }
        JournalFilter filter;
        filter.Search = QStringLiteral("张三");
        {
            RawJournal other(path);
            // Takes the right to write, so the upgrade cannot run while the journal is opened;
            // reading is still possible.
            QVERIFY(other.exec(QStringLiteral("BEGIN IMMEDIATE")));
            auto journal = CallJournal::openFile(path);
            QCOMPARE(journal->state(), JournalState::Writable);
            // Ends the hold before the call is added, since adding needs the right to write as
            // well.
            QVERIFY(other.exec(QStringLiteral("COMMIT")));
            JournalCall call;
            call.Number = QStringLiteral("13912345678");
            call.Remark = QStringLiteral("张三丰");
            QVERIFY(journal->add(call));
            QCOMPARE(journal->count(filter), 2);
            // Still version 2: writing and searching must work without the index, and the upgrade
            // is left to the next opening instead of being tried in between.
            QCOMPARE(RawJournal(path).value(QStringLiteral("SELECT version FROM journal_schema")).toInt(), 2);
        }
        auto journal = CallJournal::openFile(path);
        QCOMPARE(RawJournal(path).value(QStringLiteral("SELECT version FROM journal_schema")).toInt(),
                 CallJournal::kSchemaVersion);
        QCOMPARE(numbersOf(journal->fetch(filter, JournalOrder::Time, true, 0, 10)),
                 (QStringList{QStringLiteral("13912345678"), QStringLiteral("13800138000")}));
    }

    // Search, ranges, lines, desks, missed calls and the orders of a view.
    void viewsOfTheJournal_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("desk");
        QTest::addColumn<bool>("missed");
        QTest::addColumn<int>("order");
        QTest::addColumn<bool>("descending");
        QTest::addColumn<QStringList>("numbers");
        const QString a = QStringLiteral("13800138000"), b = QStringLiteral("02584561234"),
                      c = QStringLiteral("075512345678"), d = QStringLiteral("13912345678");
        // The order goes through the table as an int and is cast back to JournalOrder in the test.
        const int time = int(JournalOrder::Time), number = int(JournalOrder::Number);
        QTest::newRow("all, newest first") << ""
                                           << ""
                                           << ""
                                           << ""
                                           << "" << false << time << true << QStringList{d, c, a, b, a};
        QTest::newRow("all, oldest first") << ""
                                           << ""
                                           << ""
                                           << ""
                                           << "" << false << time << false << QStringList{a, b, a, c, d};
        // By digits as text, so the numbers with a leading 0 come first. The two calls of
        // 13800138000 are equal here, and their order falls to the time.
        QTest::newRow("by number") << ""
                                   << ""
                                   << ""
                                   << ""
                                   << "" << false << number << false << QStringList{b, c, a, a, d};
        // Found at the end of 02584561234 and in the middle of 075512345678 and 13912345678.
        QTest::newRow("digits anywhere") << "1234"
                                         << ""
                                         << ""
                                         << ""
                                         << "" << false << time << true << QStringList{d, c, b};
        QTest::newRow("digits typed with blanks") << "138 0013"
                                                  << ""
                                                  << ""
                                                  << ""
                                                  << "" << false << time << true << QStringList{a, a};
        QTest::newRow("customer name") << "李"
                                       << ""
                                       << ""
                                       << ""
                                       << "" << false << time << true << QStringList{b};
        QTest::newRow("note") << "报价"
                              << ""
                              << ""
                              << ""
                              << "" << false << time << true << QStringList{b};
        // The digits 50 stand in none of the numbers, so the one hit comes from the note "50%
        // off".
        QTest::newRow("percent taken literally") << "50%"
                                                 << ""
                                                 << ""
                                                 << ""
                                                 << "" << false << time << true << QStringList{c};
        QTest::newRow("underscore taken literally") << "_x"
                                                    << ""
                                                    << ""
                                                    << ""
                                                    << "" << false << time << true << QStringList{d};
        // From midnight to midnight gives the three calls of 1 March.
        QTest::newRow("one day") << ""
                                 << "2026-03-01 00:00:00"
                                 << "2026-03-02 00:00:00"
                                 << ""
                                 << "" << false << time << true << QStringList{a, b, a};
        // The first call expected falls exactly on the start of the range, which shows that the
        // start is included.
        QTest::newRow("from a time on") << ""
                                        << "2026-03-02 09:00:00"
                                        << ""
                                        << ""
                                        << "" << false << time << false << QStringList{c, d};
        QTest::newRow("line") << ""
                              << ""
                              << ""
                              << "SHOP"
                              << "" << false << time << true << QStringList{c, b};
        QTest::newRow("desk") << ""
                              << ""
                              << ""
                              << ""
                              << "back" << false << time << true << QStringList{c, a};
        QTest::newRow("missed") << ""
                                << ""
                                << ""
                                << ""
                                << "" << true << time << true << QStringList{a, b};
        QTest::newRow("missed on a line") << ""
                                          << ""
                                          << ""
                                          << "HOME"
                                          << "" << true << time << true << QStringList{a};
        QTest::newRow("nothing found") << "zzz"
                                       << ""
                                       << ""
                                       << ""
                                       << "" << false << time << true << QStringList{};
    }
    void viewsOfTheJournal()
    {
        QFETCH(QString, search);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, line);
        QFETCH(QString, desk);
        QFETCH(bool, missed);
        QFETCH(int, order);
        QFETCH(bool, descending);
        QFETCH(QStringList, numbers);
        auto journal = CallJournal::openMemory();
        QVERIFY(journal->addAll(knownCalls()));
        // The values go by position, and the hour is left at its default. Empty texts for "from"
        // and "to" become invalid times and leave the range open.
        const JournalFilter filter{
            search, local(from.toLatin1().constData()), local(to.toLatin1().constData()), line, desk, missed};
        QCOMPARE(numbersOf(journal->fetch(filter, JournalOrder(order), descending, 0, 100)), numbers);
        QCOMPARE(journal->count(filter), numbers.size());
        // Page by page, the same calls.
        QStringList paged;
        // Offsets 0, 2 and 4 cover six places, more than the five calls there are. Pages past the
        // end must come back empty, and no call may be skipped or doubled between two pages.
        for (int offset = 0; offset < 6; offset += 2)
            paged += numbersOf(journal->fetch(filter, JournalOrder(order), descending, offset, 2));
        QCOMPARE(paged, numbers);
    }

    // The search finds exactly the calls that comparing every call finds,
    // for texts of one, two and more characters, with the other filters, in
    // every order and page by page, counted and per day alike.
    void searchFindsWhatComparingEveryCallFinds_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("fixed");
        QTest::addColumn<QString>("filter");
        // The number is the length of the pieces cut from random calls. The texts beside it are
        // tried as they stand and need not have that length, as "138 0013" in the last group
        // shows.
        const QList<QPair<int, QStringList>> lengths{
            {1,
             {QStringLiteral("张"), QStringLiteral("3"), QStringLiteral("a"), QStringLiteral("%"), QStringLiteral("\""),
              QStringLiteral("😀")}},
            {2,
             {QStringLiteral("张三"), QStringLiteral("Ab"), QStringLiteral("_x"), QStringLiteral("'o"),
              QStringLiteral("无此"), QStringLiteral("\\ ")}},
            {3,
             {QStringLiteral("ABC"), QStringLiteral("有限公"), QStringLiteral("\"明天"), QStringLiteral("955"),
              QStringLiteral("😀 笑"), QStringLiteral("n第二")}},
            {6,
             {QStringLiteral("138 0013"), QStringLiteral("ZHANG san"), QStringLiteral("50% off_"),
              QStringLiteral("+86 13"), QStringLiteral("没有的内容xyz"), QStringLiteral("行\r\n第三行")}},
        };
        // The test compares these names to set up its filter, so a new name needs a branch there,
        // or it would run without any filter.
        const QStringList filters{QStringLiteral("none"), QStringLiteral("line"), QStringLiteral("desk, missed"),
                                  QStringLiteral("range"), QStringLiteral("hour")};
        // Each length with three of the filters, each filter with two or three lengths.
        int row = 0;
        // Twelve rows, with the row number running on across the lengths. Row 4, the second row of
        // length 2, takes filter 4 % 5, "hour", and the fixed text at 4 % 6, "无此".
        for (const auto &[length, fixed] : lengths)
            for (int i = 0; i < 3; ++i, ++row)
                QTest::addRow("%d characters, %s", length, qPrintable(filters.at(row % filters.size())))
                    << length << fixed.at(row % fixed.size()) << filters.at(row % filters.size());
    }
    void searchFindsWhatComparingEveryCallFinds()
    {
        QFETCH(int, length);
        QFETCH(QString, fixed);
        QFETCH(QString, filter);
        // Built by whichever row runs first, so a row can also be run by itself. The rows after it
        // use the same journal and only read it.
        if (!searchJournal_) {
            searchDir_ = std::make_unique<test::TempProgramDir>();
            searchJournal_ = CallJournal::openFile(searchDir_->file(CallJournal::kFileName));
            // A fixed seed gives the same calls in each run, so a failure can be repeated.
            QRandomGenerator random(20261216);
            // More calls than a view reads in order before it asks the index.
            QVERIFY(searchJournal_->addAll(randomCalls(random, 21000)));
            // Reads the calls back instead of keeping the generated ones, because the comparison
            // needs the ids the journal gave them.
            for (const JournalCall &c : searchJournal_->fetch({}, JournalOrder::Time, false, 0, 1000000))
                searchCalls_ << KnownCall(c);
            QCOMPARE(searchCalls_.size(), 21000);
        }
        JournalFilter base;
        if (filter == QLatin1String("line")) {
            // One of the four lines L0 to L3 that randomCalls gives out; "desk1" below is one of
            // its three desks.
            base.Line = QStringLiteral("L2");
        } else if (filter == QLatin1String("desk, missed")) {
            base.Desk = QStringLiteral("desk1");
            base.MissedOnly = true;
        } else if (filter == QLatin1String("range")) {
            // Lies well within the 60 days of the random calls, so there are calls on both sides
            // that must be left out.
            base.From = local("2026-01-20 00:00:00");
            base.To = local("2026-02-10 00:00:00");
        } else if (filter == QLatin1String("hour")) {
            base.Hour = 9;
        }
        // The seed depends on the row alone: length 3 with "line" gives 304. A row thus draws the
        // same texts whether it runs alone or after others.
        QRandomGenerator random(quint32(length * 100 + filter.size()));
        QStringList texts{fixed};
        // One fixed text and three pieces of real calls. The pieces make sure that there is
        // something to find, unless the filter leaves it out.
        while (texts.size() < 4) {
            const JournalCall &c = searchCalls_.at(random.bounded(int(searchCalls_.size()))).call;
            const QString fields[] = {c.Number, c.Remark, c.Note, c.CallerName};
            // Empty when the field drawn is shorter than the length, which happens often with
            // notes and caller names; the loop then draws again.
            QString text = pieceOf(random, fields[random.bounded(4)], length);
            // A number typed with a blank in it.
            if (length >= 3 && texts.size() == 3)
                text.insert(1, QLatin1Char(' '));
            // A blank text would search for nothing and match every call, so it is not used.
            if (!text.trimmed().isEmpty())
                texts << text;
        }
        const QList<QPair<JournalOrder, bool>> orders{{JournalOrder::Time, true},
                                                      {JournalOrder::Time, false},
                                                      {JournalOrder::Number, false},
                                                      {JournalOrder::Remark, true}};
        for (const QString &text : std::as_const(texts)) {
            JournalFilter f = base;
            f.Search = text;
            const QByteArray what = text.toUtf8();
            for (const auto &[order, descending] : orders) {
                // The limit of 1000000 is far above the 21000 calls, so both sides are whole
                // lists, compared with their order.
                const QList<qint64> expected = idsOf(expectedView(searchCalls_, f, order, descending));
                QVERIFY2(idsOf(searchJournal_->fetch(f, order, descending, 0, 1000000)) == expected, what.constData());
                // Page by page as the list reads them, newest first.
                if (order == JournalOrder::Time && descending) {
                    // The first two pages of 200. Where fewer calls are found, mid() gives a short
                    // or an empty list, and fetch has to do the same.
                    for (qint64 offset : {0, 200})
                        QVERIFY2(idsOf(searchJournal_->fetch(f, order, descending, offset, 200)) ==
                                     expected.mid(offset, 200),
                                 what.constData());
                }
            }
            // Oldest first, so the calls of one day stand together and the loop below can count
            // them by looking at the last day alone.
            const QList<JournalCall> found = expectedView(searchCalls_, f, JournalOrder::Time, false);
            QCOMPARE(searchJournal_->count(f), found.size());
            QList<QPair<QString, int>> days;
            for (const JournalCall &c : found) {
                // A new day starts at 0 and is raised right after, so its first call counts as 1.
                // Days without a call do not appear, and callsPerDay must leave them out too.
                if (days.isEmpty() || days.last().first != c.LocalTime.left(10))
                    days.append({c.LocalTime.left(10), 0});
                ++days.last().second;
            }
            QVERIFY2(searchJournal_->callsPerDay(f) == days, what.constData());
        }
    }

    void chartCountsMatchTheCalls()
    {
        auto journal = CallJournal::openMemory();
        QVERIFY(journal->addAll(knownCalls()));
        const QList<QPair<QString, int>> days = journal->callsPerDay({});
        QCOMPARE(days, (QList<QPair<QString, int>>{{QStringLiteral("2026-03-01"), 3},
                                                   {QStringLiteral("2026-03-02"), 1},
                                                   {QStringLiteral("2026-03-03"), 1}}));
        // A place for each hour of the day, with zeros where nobody called. The hours are added up
        // over the days: the 3 at nine o'clock is 09:15 and 09:45 on 1 March and 09:00 on 2 March.
        QList<int> hours(24, 0);
        hours[9] = 3;
        hours[14] = 1;
        hours[18] = 1;
        QCOMPARE(journal->callsPerHour({}), hours);
        JournalFilter missed;
        missed.MissedOnly = true;
        // Both missed calls were on 1 March, so the other two days drop out instead of showing 0.
        QCOMPARE(journal->callsPerDay(missed), (QList<QPair<QString, int>>{{QStringLiteral("2026-03-01"), 2}}));
        // Each name once and in alphabetical order, although the calls name them in mixed order.
        QCOMPARE(journal->lines(), (QStringList{QStringLiteral("HOME"), QStringLiteral("SHOP")}));
        QCOMPARE(journal->desks(), (QStringList{QStringLiteral("back"), QStringLiteral("front")}));
        // The time given stands for its whole calendar month, so calls of 1 March count on the
        // 31st. One hour later, in April, the count starts again at 0.
        QCOMPARE(journal->callsInMonth(ParsePhoneNumber(QStringLiteral("13800138000")), local("2026-03-31 23:00:00")),
                 2);
        QCOMPARE(journal->callsInMonth(ParsePhoneNumber(QStringLiteral("13800138000")), local("2026-04-01 00:00:00")),
                 0);
    }

    // A writer killed at any moment leaves a sound journal: every call it
    // said was written is there, whole.
    void killedWriterLeavesWholeCalls()
    {
        test::TempProgramDir dir;
        const QString path = dir.file(QStringLiteral("CallJournal.db"));
        QRandomGenerator random(20261216);
        // Gathers the ids over all ten runs, since each writer goes on with the same file and a
        // later kill must not harm what an earlier run had written.
        QSet<qint64> acknowledged;
        for (int kill = 0; kill < 10; ++kill) {
            QProcess writer;
            // The build defines JOURNAL_WRITER as the path of the writer program, which prints an
            // id once the call is written.
            writer.start(QStringLiteral(JOURNAL_WRITER), {path});
            QVERIFY(writer.waitForStarted(10000));
            // Waits for the first id, so the kill falls while calls are being written and not
            // while the program starts. A writer that cannot open the journal ends without
            // printing, and the test fails here.
            QVERIFY2(writer.waitForReadyRead(30000), writer.readAllStandardError().constData());
            // A random pause of up to 50 milliseconds lets the kill fall at a different point of
            // the writing each time.
            QThread::usleep(random.bounded(50000));
            writer.kill();
            // The process must have ended before its output is read, so that no printed id is
            // missed and the next writer does not meet this one at the file.
            QVERIFY(writer.waitForFinished(10000));
            // The text after the last line break is an empty piece, which would be read as id 0 if
            // it were not skipped.
            for (const QByteArray &line : writer.readAllStandardOutput().split('\n'))
                if (line.size() > 0)
                    acknowledged.insert(line.toLongLong());
        }
        // Ten runs that each printed a single id would give ten. More than that shows that kills
        // also fell after several calls.
        QVERIFY(acknowledged.size() > 10);
        auto journal = CallJournal::openFile(path);
        QCOMPARE(journal->state(), JournalState::Writable);
        QCOMPARE(RawJournal(path).value(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
        const QList<JournalCall> calls = journal->fetch({}, JournalOrder::Time, false, 0, 10000000);
        QSet<qint64> present;
        // Must be the same text as in journal_writer.cpp. With the remark, which repeats the
        // number, it shows that a row is whole and not put together from two calls.
        const QString note = QString(300, QChar(0x5F20));
        for (const JournalCall &c : calls) {
            present.insert(c.Id);
            QCOMPARE(c.Remark, QStringLiteral("客户") + c.Number);
            QCOMPARE(c.Note, note);
        }
        // Checked in this direction alone: a writer killed between writing a call and printing its
        // id leaves a call in the journal that was not acknowledged, and that is no error.
        for (qint64 id : std::as_const(acknowledged))
            QVERIFY2(present.contains(id), qPrintable(QString::number(id)));
    }

private:
    // The journal of many random calls that the search is compared on, made once.
    std::unique_ptr<test::TempProgramDir> searchDir_;
    // Declared after the folder and so destroyed before it, which closes the database file before
    // the folder is removed.
    std::unique_ptr<CallJournal> searchJournal_;
    // The same calls as in the journal above, prepared for comparing. The two must stay in step,
    // so no test may write to that journal once this list is filled.
    QList<KnownCall> searchCalls_;
};

// Makes the application object whose event loop the tests with waiting calls need.
QTEST_MAIN(TestCallJournal)
#include "tst_calljournal.moc"
