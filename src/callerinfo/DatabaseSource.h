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
    // the owner opens and keeps.
    DatabaseSource(QueryRunner &runner, DbQuery &customers, const QString &customerQuery,
                   const QStringList &fieldLabels);

    bool LooksUp() const override { return true; }
    QStringList RowCaptions() const override;
    bool Find(const QString &number, QList<CallerMatch> *matches, CallerProblem *problem) override;
    QString NoMatchText() const override;
    bool HasBusinessRecords() const override { return true; }
    bool HasContacts() const override { return false; }
    void ShowContact(const QByteArray &) override {}
    bool NewContact(QString *) override { return true; }
    void ReleaseResults() override;

    const PhoneDigitsIndex &Index() const { return index_; }

private:
    QueryRunner &runner_;
    DbQuery &customers_;
    QString customerQuery_;
    QStringList fieldLabels_;
    PhoneDigitsIndex index_;
};

} // namespace quorix
