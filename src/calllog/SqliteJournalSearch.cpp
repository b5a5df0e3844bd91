#include "calllog/SqliteJournalSearch.h"

#include <QSqlQuery>

namespace quorix::sqlitesearch {

namespace {

// Each indexed text ends in two U+0001 characters, so that every character of
// it begins a trigram: a text of one or two characters ("张三") is then found
// through the trigrams that begin with it.
const QString kTrigger =
    QStringLiteral("CREATE TRIGGER calls_search_delete AFTER DELETE ON calls BEGIN"
                   " INSERT INTO calls_search (calls_search, rowid, digits, remark, note, caller_name)"
                   " VALUES ('delete', old.id, old.digits || char(1, 1), old.remark || char(1, 1),"
                   " old.note || char(1, 1), old.caller_name || char(1, 1)); END");

// More trigrams than this beginning with a short text: the index saves little.
constexpr int kMaxTerms = 4000;

QString quoted(const QString &term)
{
    QString q = term;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// Whether `c` has other cases beyond ASCII: the index folds those, LIKE
// does not, so a short text with one is compared in full.
bool foldsBeyondAscii(char32_t c)
{
    if (c < 0x80)
        return false;
    const QString s = QString::fromUcs4(&c, 1);
    return s.toLower() != s || s.toUpper() != s || s.toCaseFolded() != s;
}

// The FTS5 expression for `text` in `columns`: every trigram of it; for one
// or two characters, any indexed trigram that begins with them. An empty
// string when nothing can contain it; nothing when the index cannot tell.
std::optional<QString> expressionOf(const QSqlDatabase &db, const QString &columns, const QString &text)
{
    const QList<uint> chars = text.toUcs4();
    QStringList terms;
    if (chars.size() >= 3) {
        for (qsizetype i = 0; i + 3 <= chars.size(); ++i) {
            const QString term = QString::fromUcs4(reinterpret_cast<const char32_t *>(chars.constData() + i), 3);
            if (!terms.contains(quoted(term)))
                terms << quoted(term);
        }
        return columns + QStringLiteral(": (") + terms.join(QStringLiteral(" AND ")) + QLatin1Char(')');
    }
    QList<char32_t> low;
    for (uint c : chars) {
        if (foldsBeyondAscii(c))
            return std::nullopt;
        low << ((c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c);
    }
    QList<char32_t> high = low;
    char32_t &last = high.last();
    if (last >= 0x10FFFF)
        return std::nullopt;
    last = last + 1 == 0xD800 ? 0xE000 : last + 1;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT term FROM calls_search_terms WHERE term >= ? AND term < ?")))
        return std::nullopt;
    q.addBindValue(QString::fromUcs4(low.constData(), low.size()));
    q.addBindValue(QString::fromUcs4(high.constData(), high.size()));
    if (!q.exec())
        return std::nullopt;
    while (q.next()) {
        if (terms.size() == kMaxTerms)
            return std::nullopt;
        terms << quoted(q.value(0).toString());
    }
    if (terms.isEmpty())
        return QString();
    return columns + QStringLiteral(": (") + terms.join(QStringLiteral(" OR ")) + QLatin1Char(')');
}

} // namespace

QStringList createStatements()
{
    return {
        QStringLiteral("CREATE VIEW calls_search_text AS SELECT id, digits || char(1, 1) AS digits,"
                       " remark || char(1, 1) AS remark, note || char(1, 1) AS note,"
                       " caller_name || char(1, 1) AS caller_name FROM calls"),
        // Column detail only: the LIKE that follows checks where the trigrams are.
        QStringLiteral("CREATE VIRTUAL TABLE calls_search USING fts5(digits, remark, note, caller_name,"
                       " content='calls_search_text', content_rowid='id', tokenize='trigram', detail='column')"),
        QStringLiteral("CREATE VIRTUAL TABLE calls_search_terms USING fts5vocab(calls_search, row)"),
        QStringLiteral("CREATE TRIGGER calls_search_insert AFTER INSERT ON calls BEGIN"
                       " INSERT INTO calls_search (rowid, digits, remark, note, caller_name)"
                       " VALUES (new.id, new.digits || char(1, 1), new.remark || char(1, 1),"
                       " new.note || char(1, 1), new.caller_name || char(1, 1)); END"),
        kTrigger,
        QStringLiteral("CREATE TRIGGER calls_search_update AFTER UPDATE OF digits, remark, note, caller_name"
                       " ON calls BEGIN"
                       " INSERT INTO calls_search (calls_search, rowid, digits, remark, note, caller_name)"
                       " VALUES ('delete', old.id, old.digits || char(1, 1), old.remark || char(1, 1),"
                       " old.note || char(1, 1), old.caller_name || char(1, 1));"
                       " INSERT INTO calls_search (rowid, digits, remark, note, caller_name)"
                       " VALUES (new.id, new.digits || char(1, 1), new.remark || char(1, 1),"
                       " new.note || char(1, 1), new.caller_name || char(1, 1)); END"),
    };
}

QString rebuildStatement() { return QStringLiteral("INSERT INTO calls_search (calls_search) VALUES ('rebuild')"); }

QStringList clearStatements()
{
    return {
        QStringLiteral("DROP TRIGGER calls_search_delete"),
        QStringLiteral("DELETE FROM calls"),
        QStringLiteral("INSERT INTO calls_search (calls_search) VALUES ('delete-all')"),
        kTrigger,
    };
}

std::optional<Candidates> candidatesOf(const QSqlDatabase &db, const QString &digits, const QString &text)
{
    QStringList any;
    if (!digits.isEmpty()) {
        const std::optional<QString> e = expressionOf(db, QStringLiteral("{digits}"), digits);
        if (!e)
            return std::nullopt;
        if (!e->isEmpty())
            any << *e;
    }
    if (!text.isEmpty()) {
        const std::optional<QString> e = expressionOf(db, QStringLiteral("{remark note caller_name}"), text);
        if (!e)
            return std::nullopt;
        if (!e->isEmpty())
            any << *e;
    }
    if (any.isEmpty())
        return Candidates{QStringLiteral("calls"), QStringLiteral("0"), {}};
    // The index first, then each of its calls by id.
    return Candidates{QStringLiteral("calls_search CROSS JOIN calls ON calls.id = calls_search.rowid"),
                      QStringLiteral("calls_search MATCH ?"),
                      {any.join(QStringLiteral(" OR "))}};
}

} // namespace quorix::sqlitesearch
