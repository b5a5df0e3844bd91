#pragma once

#include "callerinfo/CustomerSource.h"
#include "database/DbQuery.h"
#include "datasource/DataSourceSettings.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class QAbstractItemModel;
class QRegularExpression;

namespace quorix {

class TAreaCode;
class DatabaseSource;
class QueryRunner;
struct PhoneNumber;

enum class LookupStatus { Found, NoneFound, Failed, NoSource };

struct CallerLookupResult {
    LookupStatus Status = LookupStatus::NoSource;
    QList<CallerMatch> Matches;
    CallerProblem Problem; // when Failed: what the user is told
};

// Turns an incoming number into the texts of the caller information window:
// grid captions, the number with its district, the call time, and the matching
// customer records from the customer source the settings name. Owns that
// source, the database connection and the two queries (customer matches,
// business records).
class CCallerLookup {
public:
    // `queryRunner` runs the statements (SharedQueryRunner() when null); `areaCode`
    // is the main window's attribution table (none: numbers show no district).
    explicit CCallerLookup(QueryRunner *queryRunner = nullptr, const TAreaCode *areaCode = nullptr);
    ~CCallerLookup();
    CCallerLookup(const CCallerLookup &) = delete;
    CCallerLookup &operator=(const CCallerLookup &) = delete;

    void SetAreaCode(const TAreaCode *areaCode) { areaCode_ = areaCode; }
    // The mobile networks; the shipped carrier.dat unless set.
    void SetNetworks(const TAreaCode *networks) { networks_ = networks; }
    // Why the shipped carrier.dat could not be read (the user's text); empty
    // when it loaded or is not there.
    const QString &NetworksError() const { return networksError_; }

    // Keeps the settings and makes the customer source they name: kinds 2 and
    // 3 open the connection (throws Error with the driver's text when it
    // cannot; the source then fails every lookup), kind 1 loads the address book.
    void OpenSource(const CDataSourceSettings &settings);

    // The customer source; one that looks nothing up before OpenSource.
    CustomerSource &Source() const { return *Source_; }

    // Captions of the grid rows, header row first; column 1 of the header row
    // is kValueHeader.
    QStringList Captions() const;
    static inline const QString kItemHeader = QStringLiteral("项    目");
    static inline const QString kValueHeader = QStringLiteral("资    料");

    // The number's digits in place of every "#NO#" (any letter case), left to
    // right, without looking into what was just put in. Nothing else changes,
    // so the number can never change what the statement does.
    static QString ExpandQuery(const QString &query, const QString &number);

    // The query as it runs for the number: every "<column> like '%#NO#'"
    // (also "not like") holds for the values that reach the same subscriber
    // as the number (SameSubscriber): the column's value without the
    // separators people write in phone numbers ("-", blank, brackets, "+",
    // ".") is one of the forms that subscriber is written in (StoredForms,
    // StoredPatterns), never just any value ending in the number's digits.
    // Plain REPLACE, IN and LIKE, which every SQL engine the sources reach
    // knows, behind a cheap LIKE on the number's last two digits; everything
    // else stays as the user wrote it, "#NO#" included. An empty number keeps
    // the plain suffix comparison, which every value that is not null passes.
    static QString NumberMatchQuery(const QString &query, const QString &number);
    // "<column> [not] like '%#NO#'" where a query has it: capture 1 is the
    // column, capture 2 a "not", capture 3 the comparison.
    static const QRegularExpression &SuffixComparison();
    // A regular expression for one name in a statement, bare or quoted.
    static const QString &SqlNamePattern();
    // The SQL expression for a column's value without the separators, the
    // text the comparisons of NumberMatchQuery look at.
    static QString WithoutSeparators(const QString &column);
    // Whether WithoutSeparators takes the character out.
    static bool IsSeparator(QChar c);
    // The digit strings a stored number of the call's subscriber reduces to.
    static QStringList StoredForms(const PhoneNumber &call);
    // LIKE patterns for the rest: a local call's number stored with an area code.
    static QStringList StoredPatterns(const PhoneNumber &call);

    // The number; from 9 characters on as dialled, with its district and
    // mobile network in round brackets (NumberAttributor::NumberText).
    QString NumberText(const PhoneNumber &number) const;
    // What NumberText tells of the number in its brackets; empty when nothing.
    QString NumberDescription(const PhoneNumber &number) const;
    // "yyyy-mm-dd hh:mm:ss".
    static QString CallTimeText(const QDateTime &time);

    // Looks the number up in the source. The matches are complete texts.
    CallerLookupResult FindCaller(const PhoneNumber &number);
    QString NoMatchText() const;

    // Runs the business-records query for the number into businessQuery_; false with
    // `error` when it failed.
    bool FindBusinessRecords(const QString &number, QString *error);

    DbConnection &Connection() { return connection_; }
    DbQuery &CustomerQuery() { return customerQuery_; }
    DbQuery &BusinessQuery() { return businessQuery_; }
    // The business records for the lower grid of the caller window.
    QAbstractItemModel *BusinessModel() const;
    // How the caller window shows the business records' columns (Quoria.ini).
    const QList<BusinessColumn> &BusinessColumns() const { return Settings_.BusinessColumns; }

private:
    QueryRunner *queryRunner_;
    const TAreaCode *areaCode_;
    std::unique_ptr<TAreaCode> shippedNetworks_;
    const TAreaCode *networks_;
    QString networksError_;
    CDataSourceSettings Settings_;
    DbConnection connection_;
    DbQuery customerQuery_;
    DbQuery businessQuery_;
    std::unique_ptr<CustomerSource> Source_;
    DatabaseSource *databaseSource_ = nullptr; // Source_ when it is one
};

} // namespace quorix
