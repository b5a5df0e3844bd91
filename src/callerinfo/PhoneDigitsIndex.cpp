#include "callerinfo/PhoneDigitsIndex.h"

#include "callerinfo/CallerLookup.h"
#include "callid/PhoneNumber.h"
#include "platform/Error.h"

#include "database/DatabaseErrorLog.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include <sys/stat.h>

namespace quorix {
namespace {

// How many of a value's last digits the index keeps: every form a call's
// subscriber is written in either has fewer digits (and must then be the
// whole value) or ends with at least this many of the call's own.
constexpr qsizetype kKeyDigits = 7;

// The last up to kKeyDigits characters of a digit string, as one number
// that also tells how many there were; none when they are not all digits.
std::optional<quint32> digitKey(QStringView tail)
{
    if (tail.isEmpty() || tail.size() > kKeyDigits)
        return std::nullopt;
    quint32 value = 0;
    for (const QChar c : tail) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + quint32(c.unicode() - u'0');
    }
    return quint32(tail.size()) * 10'000'000u + value;
}

// The key of a stored value in SQLite's text form: the last kKeyDigits
// characters once the separators are out, as the comparisons see it.
std::optional<quint32> storedKey(const QString &text)
{
    QChar tail[kKeyDigits];
    qsizetype n = 0;
    for (qsizetype i = text.size(); i-- > 0 && n < kKeyDigits;) {
        if (!CCallerLookup::IsSeparator(text[i]))
            tail[kKeyDigits - ++n] = text[i];
    }
    return digitKey(QStringView(tail + (kKeyDigits - n), n));
}

QChar asciiLower(QChar c) { return c >= QLatin1Char('A') && c <= QLatin1Char('Z') ? QChar(c.unicode() + 32) : c; }

// SQLite compares names ignoring the case of ASCII letters only.
bool sameName(const QString &a, const QString &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    }
    return true;
}

QString unquoted(const QString &name)
{
    if (name.startsWith(QLatin1Char('"')))
        return name.mid(1, name.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
    if (name.startsWith(QLatin1Char('[')) || name.startsWith(QLatin1Char('`')))
        return name.mid(1, name.size() - 2);
    return name;
}

QString quoted(const QString &name)
{
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

qsizetype countWord(const QString &text, const char *word)
{
    const QRegularExpression re(QStringLiteral(R"((?<![\p{L}\p{N}_$])%1(?![\p{L}\p{N}_$]))").arg(QLatin1String(word)),
                                QRegularExpression::CaseInsensitiveOption |
                                    QRegularExpression::UseUnicodePropertiesOption);
    qsizetype n = 0;
    for (auto it = re.globalMatch(text); it.hasNext(); it.next())
        ++n;
    return n;
}

// Relation values: equal under SQLite's "=" (whatever affinity and built-in
// collation the columns bring) gives equal keys. A number and a text that
// reads as one give the number's key; other texts are keyed without the case
// of ASCII letters and without trailing blanks. Different values may share a
// key: the join in the statement decides.
quint64 mixed(quint64 x)
{
    x ^= x >> 31;
    x *= 0x7fb5d329728ea185ULL;
    x ^= x >> 27;
    x *= 0x81dadef4bc2dd44dULL;
    return x ^ (x >> 33);
}

quint64 numberKey(double d)
{
    if (d == 0)
        d = 0; // -0 is 0
    quint64 bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    return mixed(bits ^ 0x6e756d626572ULL);
}

bool sqliteSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\f') ||
           c == QLatin1Char('\r') || c == QLatin1Char('\v');
}

// None for NULL, which equals nothing. `exact` goes false for a real with a
// fraction: SQLite turns those into text with 15 digits when a column of
// text affinity meets them, which the key cannot follow.
std::optional<quint64> relationKey(const QVariant &value, bool *exact)
{
    if (value.isNull())
        return std::nullopt;
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Bool:
        return numberKey(double(value.toLongLong()));
    case QMetaType::ULongLong:
    case QMetaType::UInt:
        return numberKey(double(value.toULongLong()));
    case QMetaType::Double: {
        const double d = value.toDouble();
        if (std::isnan(d))
            return std::nullopt;
        if (std::isfinite(d) && d != std::floor(d))
            *exact = false;
        return numberKey(d);
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return mixed(quint64(qHash(QByteArrayView(bytes), 0x626c6f62)));
    }
    default:
        break;
    }
    QString text = value.toString();
    for (QChar &c : text)
        c = asciiLower(c);
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && sqliteSpace(text[from]))
        ++from;
    while (to > from && sqliteSpace(text[to - 1]))
        --to;
    bool number = false;
    const double d = QLocale::c().toDouble(QStringView(text).mid(from, to - from), &number);
    if (number && !std::isnan(d))
        return numberKey(d);
    while (!text.isEmpty() && text.back() == QLatin1Char(' '))
        text.chop(1);
    return mixed(quint64(qHash(text, 0x74657874)));
}

double threadCpuMilliseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Thrown inside a build that was told to stop.
struct Stopped {};

// The file a path names now: device and inode; none when it is not there.
std::optional<std::pair<quint64, quint64>> fileAt(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return std::make_pair(quint64(st.st_dev), quint64(st.st_ino));
}

} // namespace

struct PhoneDigitsIndex::Shape {
    QString head;      // up to and including "where"
    QString condition; // the comparisons
    QString table;     // as written
    QString tableName; // unquoted
    QString rowid;     // "<alias>.rowid"
    QStringList columns;
};

struct PhoneDigitsIndex::BusinessShape {
    QString head;           // up to and including "where"
    QString where;          // all after it
    QString table;          // the business table as written
    QString tableName;      // unquoted
    QString name;           // the business table's alias, or its name: how SQLite's plans call it
    QString rowid;          // "<alias>.rowid"
    QString column;         // of the business table in the first relation
    QString customerColumn; // of the customer table in it
};

struct PhoneDigitsIndex::Contents {
    quint64 serial = 0; // counts the builds of one index from 1
    DbDataVersion version;
    bool usable = false; // false: the full query runs (cannot narrow, or the build failed)
    QString failure;     // why the build failed
    // Sorted by key, rowids alongside; a key is the last up to 7 digits
    // with their count (see digitKey).
    std::vector<quint32> keys;
    std::vector<qint64> rowids;
    bool businessUsable = false;
    std::vector<std::pair<qint64, quint64>> customerRelation; // by rowid: the relation key of the customer row
    bool relationIsRowid = false;      // every customer row relates by its rowid: customerRelation is not kept
    std::vector<quint64> businessKeys; // sorted, rowids alongside
    std::vector<qint64> businessRowids;
    Figures figures;
};

namespace {

using Shape = PhoneDigitsIndex::Shape;
using BusinessShape = PhoneDigitsIndex::BusinessShape;
using Contents = PhoneDigitsIndex::Contents;

std::optional<Shape> parseCustomerQuery(const QString &query)
{
    // One select over one table; nothing that could hide another statement,
    // a subquery or a join from the reading below.
    if (query.contains(QLatin1String("--")) || query.contains(QLatin1String("/*")) || countWord(query, "select") != 1 ||
        countWord(query, "from") != 1 || countWord(query, "where") != 1)
        return std::nullopt;
    const QString &name = CCallerLookup::SqlNamePattern();
    static const QRegularExpression whole(
        QStringLiteral(R"(^\s*(select\s.+?\sfrom\s+(%1)(?:\s+(?:as\s+)?(%1))?\s+where)\s(.*?)[\s;]*$)").arg(name),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption |
            QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch m = whole.match(query);
    if (!m.hasMatch())
        return std::nullopt;
    Shape shape;
    shape.head = m.captured(1);
    shape.table = m.captured(2);
    shape.tableName = unquoted(shape.table);
    const QString alias = m.captured(3);
    shape.condition = m.captured(4);
    shape.rowid = (alias.isEmpty() ? shape.table : alias) + QStringLiteral(".rowid");
    const QString qualifier = alias.isEmpty() ? shape.tableName : unquoted(alias);

    // Nothing but "<column> like '%#NO#'" joined by "or".
    static const QRegularExpression blank(QStringLiteral(R"(^\s*$)"));
    static const QRegularExpression orWord(QStringLiteral(R"(^\s*or\s*$)"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression column(QStringLiteral(R"(^(?:(%1)\s*\.\s*)?(%1)$)").arg(name),
                                           QRegularExpression::UseUnicodePropertiesOption);
    qsizetype done = 0;
    for (auto it = CCallerLookup::SuffixComparison().globalMatch(shape.condition); it.hasNext();) {
        const QRegularExpressionMatch c = it.next();
        const QString gap = shape.condition.mid(done, c.capturedStart(1) - done);
        if (!(done == 0 ? blank : orWord).match(gap).hasMatch() || !c.captured(2).isEmpty())
            return std::nullopt;
        const QRegularExpressionMatch parts = column.match(c.captured(1));
        if (!parts.hasMatch() || (parts.hasCaptured(1) && !sameName(unquoted(parts.captured(1)), qualifier)))
            return std::nullopt;
        shape.columns.append(unquoted(parts.captured(2)));
        done = c.capturedEnd(3);
    }
    if (shape.columns.isEmpty() || !blank.match(shape.condition.mid(done)).hasMatch())
        return std::nullopt;
    return shape;
}

// The wizard's business query over the customer query's table, its
// condition that of the customer query (CompleteBusinessQuery).
std::optional<BusinessShape> parseBusinessQuery(const QString &query, const Shape &customers)
{
    if (query.contains(QLatin1String("--")) || query.contains(QLatin1String("/*")) || countWord(query, "select") != 1 ||
        countWord(query, "from") != 1 || countWord(query, "where") != 1 || countWord(query, "join") != 0)
        return std::nullopt;
    const QString &name = CCallerLookup::SqlNamePattern();
    static const QRegularExpression whole(
        QStringLiteral(
            R"(^\s*(select\s.+?\sfrom\s+(%1)(?:\s+(?:as\s+)?(%1))?\s*,\s*(%1)(?:\s+(?:as\s+)?(%1))?\s+where)\s(.*?)[\s;]*$)")
            .arg(name),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption |
            QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch m = whole.match(query);
    if (!m.hasMatch())
        return std::nullopt;
    struct From {
        QString table, tableName, qualifier;
    };
    From from[2];
    for (int i = 0; i < 2; ++i) {
        from[i].table = m.captured(2 + 2 * i);
        from[i].tableName = unquoted(from[i].table);
        const QString alias = m.captured(3 + 2 * i);
        from[i].qualifier = alias.isEmpty() ? from[i].tableName : unquoted(alias);
    }
    if (sameName(from[0].qualifier, from[1].qualifier) || sameName(from[0].tableName, from[1].tableName))
        return std::nullopt;
    const QString where = m.captured(6);

    // "q.c = q.c and ... and (<condition>)"
    static const QRegularExpression pair(
        QStringLiteral(R"(\s*(%1)\s*\.\s*(%1)\s*=\s*(%1)\s*\.\s*(%1)\s+and\s)").arg(name),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression bracketed(QStringLiteral(R"(^\s*\((.*)\)\s*$)"),
                                              QRegularExpression::DotMatchesEverythingOption);
    qsizetype done = 0;
    std::vector<QRegularExpressionMatch> pairs;
    for (;;) {
        const QRegularExpressionMatch p =
            pair.match(where, done, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
        if (!p.hasMatch())
            break;
        pairs.push_back(p);
        done = p.capturedEnd(0);
    }
    const QRegularExpressionMatch rest = bracketed.match(where.mid(done));
    if (pairs.empty() || !rest.hasMatch())
        return std::nullopt;
    // The condition: the customer query's comparisons, on the other table.
    const QString condition = rest.captured(1);
    int customer = -1;
    qsizetype at = 0;
    static const QRegularExpression blank(QStringLiteral(R"(^\s*$)"));
    static const QRegularExpression orWord(QStringLiteral(R"(^\s*or\s*$)"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression column(QStringLiteral(R"(^(%1)\s*\.\s*(%1)$)").arg(name),
                                           QRegularExpression::UseUnicodePropertiesOption);
    for (auto it = CCallerLookup::SuffixComparison().globalMatch(condition); it.hasNext();) {
        const QRegularExpressionMatch c = it.next();
        if (!(at == 0 ? blank : orWord).match(condition.mid(at, c.capturedStart(1) - at)).hasMatch() ||
            !c.captured(2).isEmpty())
            return std::nullopt;
        const QRegularExpressionMatch parts = column.match(c.captured(1));
        if (!parts.hasMatch())
            return std::nullopt;
        const QString qualifier = unquoted(parts.captured(1));
        const int side = sameName(qualifier, from[0].qualifier) ? 0 : sameName(qualifier, from[1].qualifier) ? 1 : -1;
        if (side < 0 || (customer >= 0 && side != customer))
            return std::nullopt;
        customer = side;
        const QString col = unquoted(parts.captured(2));
        if (std::none_of(customers.columns.begin(), customers.columns.end(),
                         [&](const QString &indexed) { return sameName(indexed, col); }))
            return std::nullopt;
        at = c.capturedEnd(3);
    }
    if (customer < 0 || !blank.match(condition.mid(at)).hasMatch() ||
        !sameName(from[customer].tableName, customers.tableName))
        return std::nullopt;
    const From &business = from[1 - customer];
    BusinessShape shape;
    shape.head = m.captured(1);
    shape.where = where;
    shape.table = business.table;
    shape.tableName = business.tableName;
    shape.name = business.qualifier;
    shape.rowid = (m.captured(3 + 2 * (1 - customer)).isEmpty() ? business.table : m.captured(3 + 2 * (1 - customer))) +
                  QStringLiteral(".rowid");
    // The first relation, either way round.
    const QRegularExpressionMatch &first = pairs.front();
    for (int i = 0; i < 2; ++i) {
        const QString q = unquoted(first.captured(1 + 2 * i));
        const QString other = unquoted(first.captured(3 - 2 * i));
        if (sameName(q, business.qualifier) && sameName(other, from[customer].qualifier)) {
            shape.column = unquoted(first.captured(2 + 2 * i));
            shape.customerColumn = unquoted(first.captured(4 - 2 * i));
        }
    }
    if (shape.column.isEmpty())
        return std::nullopt;
    return shape;
}

// An ordinary table, so that a rowid names one row for as long as the data
// stays the same: no view, and over SQLite no virtual table (an Access
// file's tables are all read through its own, whose rowids are the rows'
// addresses). Its columns' names as the table spells them; none when it is
// not such a table or has a column called rowid, which would take the name.
std::optional<QStringList> tableColumns(DbConnection &connection, const QString &tableName)
{
    bool table = false;
    connection.ForEachRow(
        QStringLiteral("select type, sql from sqlite_master where name = ? collate nocase"), {tableName},
        [&](const QSqlQuery &q) {
            static const QRegularExpression withoutRowid(QStringLiteral(R"(\)\s*without\s+rowid\s*$)"),
                                                         QRegularExpression::CaseInsensitiveOption);
            const QString sql = q.value(1).toString().trimmed();
            table =
                q.value(0).toString() == QLatin1String("table") &&
                (connection.HasOwnTables() || (!sql.startsWith(QLatin1String("create virtual"), Qt::CaseInsensitive) &&
                                               !withoutRowid.match(sql).hasMatch()));
        });
    if (!table)
        return std::nullopt;
    QStringList names;
    connection.ForEachRow(QStringLiteral("select name from pragma_table_info(?)"), {tableName},
                          [&](const QSqlQuery &q) { names.append(q.value(0).toString()); });
    if (std::any_of(names.begin(), names.end(), [](const QString &n) { return sameName(n, QStringLiteral("rowid")); }))
        return std::nullopt;
    return names;
}

std::optional<QString> columnNamed(const QStringList &names, const QString &column)
{
    const auto it = std::find_if(names.begin(), names.end(), [&](const QString &n) { return sameName(n, column); });
    if (it == names.end())
        return std::nullopt;
    return quoted(*it);
}

struct BuildRun {
    DbConnection &connection;
    qsizetype batchRows; // 0: one statement over the whole table
    const std::atomic<bool> *stop;
    const PhoneDigitsIndex::BatchObserver *observer;

    void checkStop() const
    {
        if (stop && stop->load())
            throw Stopped();
    }

    // Every row of `table`: its rowid and `columns`, in batches of rowids
    // so that writers of the file get in between them.
    void scan(const QString &table, const QString &columns, const std::function<void(const QSqlQuery &)> &row) const
    {
        const QString select = QStringLiteral("select rowid, ") + columns + QStringLiteral(" from ") + table;
        if (batchRows <= 0) {
            qint64 n = 0;
            connection.ForEachRow(select, {}, [&](const QSqlQuery &q) {
                if (++n % 4096 == 0)
                    checkStop();
                row(q);
            });
            return;
        }
        std::optional<qint64> last;
        for (;;) {
            qsizetype n = 0;
            const QString limit = QStringLiteral(" order by rowid limit ") + QString::number(batchRows);
            connection.ForEachRow(last ? select + QStringLiteral(" where rowid > ?") + limit : select + limit,
                                  last ? QVariantList{*last} : QVariantList{}, [&](const QSqlQuery &q) {
                                      last = q.value(0).toLongLong();
                                      ++n;
                                      row(q);
                                  });
            if (observer && *observer)
                (*observer)(*stop);
            checkStop();
            if (n < batchRows)
                return;
        }
    }

    // The query's plan, one line per step.
    QStringList plan(const QString &sql) const
    {
        QStringList lines;
        connection.ForEachRow(QStringLiteral("explain query plan ") + sql, {},
                              [&](const QSqlQuery &q) { lines.append(q.value(3).toString()); });
        return lines;
    }
};

// Whether SQLite reads the full business query's rows in the business
// table's rowid order, and the narrowed one the same way from its rowid
// list: then both give the same rows in the same order.
bool sameOrder(const BuildRun &run, const QString &businessQuery, const BusinessShape &shape)
{
    for (const QString &number : {QStringLiteral("13800138000"), QStringLiteral("65881234")}) {
        const QStringList full =
            run.plan(CCallerLookup::ExpandQuery(CCallerLookup::NumberMatchQuery(businessQuery, number), number));
        const QString narrowed = shape.head + QLatin1Char(' ') + shape.rowid + QStringLiteral(" in (1,2) and (") +
                                 shape.where + QLatin1Char(')');
        const QStringList cut =
            run.plan(CCallerLookup::ExpandQuery(CCallerLookup::NumberMatchQuery(narrowed, number), number));
        if (full.isEmpty() || cut.size() != full.size() || full[0] != QStringLiteral("SCAN ") + shape.name ||
            cut[0] != QStringLiteral("SEARCH ") + shape.name + QStringLiteral(" USING INTEGER PRIMARY KEY (rowid=?)") ||
            full.mid(1) != cut.mid(1))
            return false;
    }
    return true;
}

std::shared_ptr<Contents> buildContents(const BuildRun &run, const Shape &shape, const BusinessShape *business,
                                        const QString &businessQuery, const DbDataVersion &version)
{
    QElapsedTimer timer;
    timer.start();
    const double cpu = threadCpuMilliseconds();
    auto contents = std::make_shared<Contents>();
    contents->version = version;
    const std::optional<QStringList> names = tableColumns(run.connection, shape.tableName);
    if (!names)
        return contents;
    QString columns;
    for (const QString &c : shape.columns) {
        const std::optional<QString> column = columnNamed(*names, c);
        if (!column)
            return contents;
        // The text SQLite makes of the value before it takes the separators
        // out: "….0" for a real, digits for an integer.
        columns += (columns.isEmpty() ? QStringLiteral("cast(") : QStringLiteral(", cast(")) + *column +
                   QStringLiteral(" as text)");
    }
    // The business table and its relation column, when the business query
    // can be narrowed at all.
    std::optional<QString> relation;
    std::optional<QString> businessColumn;
    if (business) {
        relation = columnNamed(*names, business->customerColumn);
        if (const std::optional<QStringList> other = tableColumns(run.connection, business->tableName))
            businessColumn = columnNamed(*other, business->column);
        if (!relation || !businessColumn || !sameOrder(run, businessQuery, *business))
            relation.reset();
    }
    const int phoneColumns = int(shape.columns.size());
    bool exact = true;
    // Mostly the relation is the customers' integer primary key, their rowid.
    bool relationIsRowid = true;

    std::vector<std::pair<quint32, qint64>> entries;
    run.scan(shape.table, relation ? columns + QStringLiteral(", ") + *relation : columns, [&](const QSqlQuery &q) {
        const qint64 rowid = q.value(0).toLongLong();
        for (int i = 1; i <= phoneColumns; ++i) {
            const QVariant v = q.value(i);
            if (v.isNull())
                continue;
            if (const std::optional<quint32> key = storedKey(v.toString()))
                entries.emplace_back(*key, rowid);
        }
        if (relation) {
            const QVariant v = q.value(phoneColumns + 1);
            relationIsRowid = relationIsRowid && v.typeId() == QMetaType::LongLong && v.toLongLong() == rowid;
            if (const std::optional<quint64> key = relationKey(v, &exact))
                contents->customerRelation.emplace_back(rowid, *key);
        }
    });
    std::vector<std::pair<quint64, qint64>> related;
    if (relation && exact) {
        run.scan(business->table, *businessColumn, [&](const QSqlQuery &q) {
            if (const std::optional<quint64> key = relationKey(q.value(1), &exact))
                related.emplace_back(*key, q.value(0).toLongLong());
        });
    }
    run.checkStop();
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    contents->keys.reserve(entries.size());
    contents->rowids.reserve(entries.size());
    for (const auto &[key, rowid] : entries) {
        contents->keys.push_back(key);
        contents->rowids.push_back(rowid);
    }
    contents->usable = true;
    if (relation && exact) {
        if (relationIsRowid) {
            contents->relationIsRowid = true;
            std::vector<std::pair<qint64, quint64>>().swap(contents->customerRelation); // frees it
        }
        std::sort(contents->customerRelation.begin(), contents->customerRelation.end());
        std::sort(related.begin(), related.end());
        contents->businessKeys.reserve(related.size());
        contents->businessRowids.reserve(related.size());
        for (const auto &[key, rowid] : related) {
            contents->businessKeys.push_back(key);
            contents->businessRowids.push_back(rowid);
        }
        contents->businessUsable = true;
    } else {
        std::vector<std::pair<qint64, quint64>>().swap(contents->customerRelation); // frees it
    }
    PhoneDigitsIndex::Figures &f = contents->figures;
    f.Entries = qsizetype(contents->keys.size());
    f.BusinessEntries = qsizetype(contents->businessKeys.size());
    f.Bytes = qsizetype(contents->keys.capacity() * sizeof(quint32) + contents->rowids.capacity() * sizeof(qint64) +
                        contents->customerRelation.capacity() * sizeof(std::pair<qint64, quint64>) +
                        contents->businessKeys.capacity() * sizeof(quint64) +
                        contents->businessRowids.capacity() * sizeof(qint64));
    f.BuildMilliseconds = double(timer.nsecsElapsed()) / 1e6;
    f.BuildCpuMilliseconds = threadCpuMilliseconds() - cpu;
    return contents;
}

} // namespace

// One thread that builds the index over its own read-only connection to
// the file: a build at a time, for the newest version asked for.
class PhoneDigitsIndex::Builder {
public:
    Builder(std::shared_ptr<const Shape> shape, std::shared_ptr<const BusinessShape> business, QString businessQuery,
            const DbConnection::OpenedFile &file, BatchObserver observer)
        : shape_(std::move(shape)), business_(std::move(business)), businessQuery_(std::move(businessQuery)),
          file_(file.Path), fileId_(file.Device, file.Inode), observer_(std::move(observer)), thread_([this] { run(); })
    {}

    ~Builder()
    {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        stop_.notify_all();
        changed_.notify_all();
        thread_.join();
    }

    // Asks for a build for `version`, after the one under way, in place of
    // any still waiting.
    void Request(const DbDataVersion &version)
    {
        {
            const std::lock_guard lock(mutex_);
            pending_ = version;
        }
        changed_.notify_all();
    }

    std::shared_ptr<const Contents> Latest() const
    {
        const std::lock_guard lock(mutex_);
        return latest_;
    }

    bool WaitIdle(std::chrono::milliseconds timeout) const
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return !busy_ && !pending_; });
    }

private:
    void run()
    {
        DbConnection connection;
        for (;;) {
            DbDataVersion version;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stop_.load() || pending_.has_value(); });
                if (stop_)
                    break;
                version = *pending_;
                pending_.reset();
                busy_ = true;
            }
            std::shared_ptr<Contents> contents;
            try {
                contents = build(connection, version);
            } catch (const Stopped &) {
                break;
            } catch (const std::exception &e) {
                contents = std::make_shared<Contents>();
                contents->version = version;
                const auto *error = dynamic_cast<const Error *>(&e);
                contents->failure = error ? error->message() : QString::fromUtf8(e.what());
                // Opened anew for the next build.
                connection.Close();
            }
            {
                const std::lock_guard lock(mutex_);
                if (contents->usable) {
                    ++builds_;
                    failure_.clear();
                } else if (!contents->failure.isEmpty()) {
                    ++failed_;
                    failure_ = contents->failure;
                }
                contents->serial = ++serial_;
                contents->figures.Builds = builds_;
                contents->figures.FailedBuilds = failed_;
                contents->figures.LastFailure = failure_;
                latest_ = std::move(contents);
                busy_ = false;
            }
            changed_.notify_all();
        }
        connection.Close();
        const std::lock_guard lock(mutex_);
        busy_ = false;
    }

    std::shared_ptr<Contents> build(DbConnection &connection, const DbDataVersion &version)
    {
        if (!connection.IsOpen()) {
            // The caller's connection reads the file it opened: a file put
            // in its place since is another database.
            requireSameFile();
            connection.OpenSqliteFileForReading(file_);
            requireSameFile();
        }
        const BuildRun run{connection, kBatchRows, &stop_, &observer_};
        return buildContents(run, *shape_, business_.get(), businessQuery_, version);
    }

    void requireSameFile() const
    {
        const std::optional<std::pair<quint64, quint64>> now = fileAt(file_);
        if (!now)
            throw Error(QStringLiteral("数据库文件不存在：%1").arg(file_));
        if (*now != fileId_)
            throw Error(QStringLiteral("数据库文件已被替换：%1").arg(file_));
    }

    static constexpr qsizetype kBatchRows = 20000;

    const std::shared_ptr<const Shape> shape_;
    const std::shared_ptr<const BusinessShape> business_;
    const QString businessQuery_;
    const QString file_;
    const std::pair<quint64, quint64> fileId_;
    const BatchObserver observer_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::optional<DbDataVersion> pending_;
    bool busy_ = false;
    std::atomic<bool> stop_{false};
    std::shared_ptr<const Contents> latest_;
    quint64 serial_ = 0;
    int builds_ = 0;
    int failed_ = 0;
    QString failure_;
    std::thread thread_; // last: it starts with the members above in place
};

PhoneDigitsIndex::PhoneDigitsIndex(const QString &customerQuery, const QString &businessQuery)
    : businessQuery_(businessQuery)
{
    if (std::optional<Shape> shape = parseCustomerQuery(customerQuery)) {
        shape_ = std::make_shared<const Shape>(std::move(*shape));
        if (std::optional<BusinessShape> business = parseBusinessQuery(businessQuery, *shape_))
            business_ = std::make_shared<const BusinessShape>(std::move(*business));
    }
}

PhoneDigitsIndex::~PhoneDigitsIndex() = default;

bool PhoneDigitsIndex::Narrows() const { return shape_ != nullptr; }

bool PhoneDigitsIndex::NarrowsBusiness() const { return business_ != nullptr; }

PhoneDigitsIndex::Figures PhoneDigitsIndex::Statistics() const
{
    if (builder_) {
        const std::shared_ptr<const Contents> latest = builder_->Latest();
        return latest ? latest->figures : Figures();
    }
    return figures_;
}

bool PhoneDigitsIndex::WaitForBuilds(std::chrono::milliseconds timeout) const
{
    return !builder_ || builder_->WaitIdle(timeout);
}

std::optional<DbDataVersion> PhoneDigitsIndex::versionOf(DbConnection &connection) const
{
    try {
        connection.Refresh();
        return connection.DataVersion();
    } catch (const Error &) {
        // The full query meets the same trouble and reports it.
        return std::nullopt;
    }
}

void PhoneDigitsIndex::startBuilder(DbConnection &connection)
{
    builderTried_ = true;
    // The readers of Access files and spreadsheets are not made to be shared
    // between threads; a database without a file has nothing a second
    // connection could open.
    if (connection.HasOwnTables() || !connection.SqliteFile())
        return;
    builder_ = std::make_unique<Builder>(shape_, business_, businessQuery_, *connection.SqliteFile(), observer_);
}

void PhoneDigitsIndex::Prepare(DbConnection &connection)
{
    if (!shape_)
        return;
    const std::optional<DbDataVersion> version = versionOf(connection);
    if (version)
        current(connection, *version);
}

void PhoneDigitsIndex::take(const std::shared_ptr<const Contents> &contents)
{
    if (contents->serial == taken_)
        return;
    taken_ = contents->serial;
    if (contents->usable)
        reported_.clear();
    // A build that fails again the same way is not written again.
    if (!contents->failure.isEmpty() && contents->failure != reported_) {
        reported_ = contents->failure;
        DatabaseErrorLog().Append(QStringLiteral("号码索引：") + contents->failure);
    }
}

std::shared_ptr<const Contents> PhoneDigitsIndex::current(DbConnection &connection, const DbDataVersion &version)
{
    if (!builderTried_)
        startBuilder(connection);
    if (builder_) {
        const std::shared_ptr<const Contents> latest = builder_->Latest();
        if (latest)
            take(latest);
        if (latest && latest->version == version)
            return latest;
        if (requested_ != version) {
            requested_ = version;
            builder_->Request(version);
        }
        return nullptr;
    }
    if (!contents_ || contents_->version != version) {
        std::shared_ptr<Contents> built;
        try {
            built = buildContents(BuildRun{connection, 0, nullptr, nullptr}, *shape_, business_.get(), businessQuery_,
                                  version);
        } catch (const Error &e) {
            built = std::make_shared<Contents>();
            built->version = version;
            built->failure = e.message();
        }
        if (built->usable) {
            ++figures_.Builds;
            figures_.LastFailure.clear();
        } else if (!built->failure.isEmpty()) {
            ++figures_.FailedBuilds;
            figures_.LastFailure = built->failure;
        }
        const Figures counts = figures_;
        figures_ = built->figures;
        figures_.Builds = counts.Builds;
        figures_.FailedBuilds = counts.FailedBuilds;
        figures_.LastFailure = counts.LastFailure;
        built->serial = taken_ + 1;
        contents_ = std::move(built);
        take(contents_);
    }
    return contents_;
}

std::vector<qint64> PhoneDigitsIndex::candidates(const Contents &contents, const QString &number) const
{
    const PhoneNumber call = ParsePhoneNumber(number);
    std::vector<quint32> wanted;
    for (const QString &form : CCallerLookup::StoredForms(call)) {
        if (const std::optional<quint32> key = digitKey(QStringView(form).right(kKeyDigits)))
            wanted.push_back(*key);
    }
    // The area-code patterns end with the whole local number (7 or 8 digits).
    if (!CCallerLookup::StoredPatterns(call).isEmpty()) {
        if (const std::optional<quint32> key = digitKey(QStringView(call.National).right(kKeyDigits)))
            wanted.push_back(*key);
    }
    std::vector<qint64> rows;
    for (const quint32 key : wanted) {
        const auto [from, to] = std::equal_range(contents.keys.begin(), contents.keys.end(), key);
        for (auto it = from; it != to; ++it)
            rows.push_back(contents.rowids[size_t(it - contents.keys.begin())]);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

namespace {

QString rowidList(const std::vector<qint64> &rows)
{
    QString list;
    for (const qint64 rowid : rows) {
        if (!list.isEmpty())
            list += QLatin1Char(',');
        list += QString::number(rowid);
    }
    return list;
}

} // namespace

std::optional<PhoneDigitsIndex::Candidates>
PhoneDigitsIndex::candidatesNow(DbConnection &connection, const QString &number, bool Contents::*usable)
{
    // Without a digit every value that is not null matches.
    if (ParsePhoneNumber(number).Kind == NumberKind::Empty)
        return std::nullopt;
    const std::optional<DbDataVersion> version = versionOf(connection);
    if (!version)
        return std::nullopt;
    std::shared_ptr<const Contents> contents = current(connection, *version);
    if (!contents || !((*contents).*usable))
        return std::nullopt;
    std::vector<qint64> rows = candidates(*contents, number);
    if (qsizetype(rows.size()) > kMaxCandidates)
        return std::nullopt;
    return Candidates{*version, std::move(contents), std::move(rows)};
}

std::optional<PhoneDigitsIndex::Narrowed> PhoneDigitsIndex::Narrow(DbConnection &connection, const QString &number)
{
    if (!shape_)
        return std::nullopt;
    const std::optional<Candidates> found = candidatesNow(connection, number, &Contents::usable);
    if (!found)
        return std::nullopt;
    const std::vector<qint64> &rows = found->rows;
    const std::optional<DbDataVersion> version = found->version;
    const QString narrowed = shape_->head + QLatin1Char(' ') + shape_->rowid + QStringLiteral(" in (") +
                             rowidList(rows) + QStringLiteral(") and (") + shape_->condition + QLatin1Char(')');
    return Narrowed{CCallerLookup::ExpandQuery(CCallerLookup::NumberMatchQuery(narrowed, number), number), *version};
}

std::optional<PhoneDigitsIndex::Narrowed> PhoneDigitsIndex::NarrowBusiness(DbConnection &connection,
                                                                           const QString &number)
{
    if (!business_)
        return std::nullopt;
    const std::optional<Candidates> found = candidatesNow(connection, number, &Contents::businessUsable);
    if (!found)
        return std::nullopt;
    const std::optional<DbDataVersion> version = found->version;
    const std::shared_ptr<const Contents> &contents = found->contents;
    const std::vector<qint64> &customers = found->rows;
    // The business rows related to the candidate customers.
    std::vector<qint64> rows;
    const auto &relation = contents->customerRelation;
    for (const qint64 customer : customers) {
        quint64 key = 0;
        if (contents->relationIsRowid) {
            key = numberKey(double(customer));
        } else {
            const auto it = std::lower_bound(relation.begin(), relation.end(), std::make_pair(customer, quint64(0)));
            if (it == relation.end() || it->first != customer)
                continue; // a null relation value joins nothing
            key = it->second;
        }
        const auto [from, to] = std::equal_range(contents->businessKeys.begin(), contents->businessKeys.end(), key);
        for (auto b = from; b != to; ++b)
            rows.push_back(contents->businessRowids[size_t(b - contents->businessKeys.begin())]);
        if (qsizetype(rows.size()) > kMaxCandidates)
            return std::nullopt;
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    const QString narrowed = business_->head + QLatin1Char(' ') + business_->rowid + QStringLiteral(" in (") +
                             rowidList(rows) + QStringLiteral(") and (") + business_->where + QLatin1Char(')');
    return Narrowed{CCallerLookup::ExpandQuery(CCallerLookup::NumberMatchQuery(narrowed, number), number), *version};
}

} // namespace quorix
