#pragma once

#include "callerinfo/CustomerSource.h"
#include "callerinfo/PhoneDigitsIndex.h"

namespace quorix {

class DbQuery;
class QueryRunner;

// The customers of the configured database: the stored customer query, run
// for the number, gives one match per row, labelled by the stored field labels.
// A large table is read through an index of its phone columns' last digits
// (PhoneDigitsIndex), with the same rows as a run of the full query.
class DatabaseSource final : public CustomerSource {
public:
    // The statements run through `runner` into `customers`, whose connection
    // the owner opens and keeps. `businessQuery` is narrowed by the same
    // index (FindBusinessRecords).
    DatabaseSource(QueryRunner &runner, DbQuery &customers, const QString &customerQuery,
                   const QStringList &fieldLabels, const QString &businessQuery = QString());

    // Starts building the index once the connection is open, so that the
    // first call finds it ready.
    void Prepare();

    bool LooksUp() const override { return true; }
    QStringList RowCaptions() const override;
    bool Find(const PhoneNumber &number, QList<CallerMatch> *matches, CallerProblem *problem) override;
    RemarkKind NoMatchRemark() const override;
    bool HasBusinessRecords() const override { return true; }
    bool HasContacts() const override { return false; }
    void ShowContact(const QByteArray &) override {}
    bool NewContact(QString *) override { return true; }
    void ReleaseResults() override;

    // Runs the business query for the number into `business` (over the
    // same connection); false with `error` when it failed.
    bool FindBusinessRecords(const QString &number, DbQuery &business, QString *error);

    PhoneDigitsIndex &Index() { return index_; }
    const PhoneDigitsIndex &Index() const { return index_; }

private:
    QueryRunner &runner_;
    DbQuery &customers_;
    QString customerQuery_;
    QStringList fieldLabels_;
    QString businessQuery_;
    PhoneDigitsIndex index_;
};

} // namespace quorix
