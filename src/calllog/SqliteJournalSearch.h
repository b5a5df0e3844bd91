#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

namespace quorix {

// The search index of an SQLite journal: an FTS5 trigram index over the
// number's digits, the remark, the note and the name the line sent, kept in
// step with the calls by triggers. Everything SQLite-specific about finding
// a text anywhere in those columns lives here; another database supplies its
// own.
//
// The index narrows a search to the calls that may match; the caller still
// compares with LIKE, so that what is found is exactly what a plain
// substring comparison finds.
namespace sqlitesearch {

// Statements that add the index to a journal whose calls table exists.
QStringList createStatements();
// Fills the index from the calls already in the journal: once, on upgrade.
QString rebuildStatement();
// Removes every call and empties the index with them, without a trigger per call.
QStringList clearStatements();

// The calls that may contain `digits` in their number's digits or `text` in
// their remark, note or sent name (either may be empty): a FROM clause in
// which the columns of calls are reached as calls.<name>, a condition and the
// values of its placeholders. Nothing when the index cannot narrow the search
// (the caller then reads every call).
struct Candidates {
    QString from;
    QString where;
    QVariantList values;
};
std::optional<Candidates> candidatesOf(const QSqlDatabase &db, const QString &digits, const QString &text);

} // namespace sqlitesearch

} // namespace quorix
