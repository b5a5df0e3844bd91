#include "callerinfo/PhoneDigitsIndex.h"

#include "callerinfo/CallerLookup.h"
#include "callid/PhoneNumber.h"
#include "platform/Error.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <numeric>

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

} // namespace

PhoneDigitsIndex::PhoneDigitsIndex(const QString &customerQuery) : shape_(parse(customerQuery)) {}

std::optional<PhoneDigitsIndex::Shape> PhoneDigitsIndex::parse(const QString &query)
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

bool PhoneDigitsIndex::build(DbConnection &connection)
{
    QElapsedTimer timer;
    timer.start();
    // An ordinary table, so that a rowid names one row for as long as the
    // data stays the same: no view, and over SQLite no virtual table (an
    // Access file's tables are all read through its own, whose rowids are
    // the rows' addresses).
    bool table = false;
    connection.ForEachRow(
        QStringLiteral("select type, sql from sqlite_master where name = ? collate nocase"), {shape_->tableName},
        [&](const QSqlQuery &q) {
            table = q.value(0).toString() == QLatin1String("table") &&
                    (connection.IsAccessFile() ||
                     !q.value(1).toString().trimmed().startsWith(QLatin1String("create virtual"), Qt::CaseInsensitive));
        });
    if (!table)
        return false;
    QStringList names;
    connection.ForEachRow(QStringLiteral("select name from pragma_table_info(?)"), {shape_->tableName},
                          [&](const QSqlQuery &q) { names.append(q.value(0).toString()); });
    // A column called rowid would take the name.
    if (std::any_of(names.begin(), names.end(), [](const QString &n) { return sameName(n, QStringLiteral("rowid")); }))
        return false;
    QString sql = QStringLiteral("select rowid");
    for (const QString &c : shape_->columns) {
        const auto it = std::find_if(names.begin(), names.end(), [&](const QString &n) { return sameName(n, c); });
        if (it == names.end())
            return false;
        // The text SQLite makes of the value before it takes the separators
        // out: "….0" for a real, digits for an integer.
        sql += QStringLiteral(", cast(") + quoted(*it) + QStringLiteral(" as text)");
    }
    sql += QStringLiteral(" from ") + shape_->table;

    std::vector<std::pair<quint32, qint64>> entries;
    const int columns = int(shape_->columns.size());
    connection.ForEachRow(sql, {}, [&](const QSqlQuery &q) {
        const qint64 rowid = q.value(0).toLongLong();
        for (int i = 1; i <= columns; ++i) {
            const QVariant v = q.value(i);
            if (v.isNull())
                continue;
            if (const std::optional<quint32> key = storedKey(v.toString()))
                entries.emplace_back(*key, rowid);
        }
    });
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    keys_.clear();
    rowids_.clear();
    keys_.reserve(entries.size());
    rowids_.reserve(entries.size());
    for (const auto &[key, rowid] : entries) {
        keys_.push_back(key);
        rowids_.push_back(rowid);
    }
    figures_.Entries = qsizetype(keys_.size());
    figures_.Bytes = qsizetype(keys_.capacity() * sizeof(quint32) + rowids_.capacity() * sizeof(qint64));
    figures_.BuildMilliseconds = double(timer.nsecsElapsed()) / 1e6;
    ++figures_.Builds;
    return true;
}

std::vector<qint64> PhoneDigitsIndex::candidates(const QString &number) const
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
        const auto [from, to] = std::equal_range(keys_.begin(), keys_.end(), key);
        for (auto it = from; it != to; ++it)
            rows.push_back(rowids_[size_t(it - keys_.begin())]);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

std::optional<PhoneDigitsIndex::Narrowed> PhoneDigitsIndex::Narrow(DbConnection &connection, const QString &number)
{
    // Without a digit every value that is not null matches.
    if (!shape_ || ParsePhoneNumber(number).Kind == NumberKind::Empty)
        return std::nullopt;
    std::optional<DbDataVersion> version;
    try {
        connection.Refresh();
        version = connection.DataVersion();
        if (!version)
            return std::nullopt;
        if (builtFor_ != version) {
            builtFor_.reset();
            keys_.clear();
            rowids_.clear();
            if (failedFor_ == version || !build(connection)) {
                failedFor_ = version;
                return std::nullopt;
            }
            builtFor_ = version;
        }
    } catch (const Error &) {
        // The full query meets the same trouble and reports it.
        failedFor_ = version;
        return std::nullopt;
    }
    const std::vector<qint64> rows = candidates(number);
    if (qsizetype(rows.size()) > kMaxCandidates)
        return std::nullopt;
    QString list;
    for (const qint64 rowid : rows) {
        if (!list.isEmpty())
            list += QLatin1Char(',');
        list += QString::number(rowid);
    }
    const QString narrowed = shape_->head + QLatin1Char(' ') + shape_->rowid + QStringLiteral(" in (") + list +
                             QStringLiteral(") and (") + shape_->condition + QLatin1Char(')');
    return Narrowed{CCallerLookup::ExpandQuery(CCallerLookup::NumberMatchQuery(narrowed, number), number), *version};
}

} // namespace quorix
