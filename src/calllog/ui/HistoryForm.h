#pragma once

#include "calllog/CallLogStore.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QTableView;

namespace quorix {

// The call log as a table: time, number, remark, in file order.
class CallLogModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CallLogModel(QObject *parent = nullptr);

    void setRecords(QList<CallLogRecord> records);
    void clear();
    const CallLogRecord &record(int row) const { return records_.at(row); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<CallLogRecord> records_;
};

// The history window: lists the call log, opens the caller window for a
// past call, clears the log. One instance for the whole run.
class THistoryForm : public QWidget {
    Q_OBJECT
public:
    explicit THistoryForm(CallLogStore &store, QWidget *parent = nullptr);

    // The process-wide instance; null until showHistory made it.
    static THistoryForm *instance();
    // Creates it if needed, shows `store` in it (not modal) and brings it to
    // the front.
    static THistoryForm *showHistory(CallLogStore &store);

    CallLogModel *model() const { return model_; }

    // Fills the list afresh from the store.
    void reloadLog();
    // The selected call's number goes to callerDetailsRequested; none selected, the user is told.
    void onShowCallerDetails();
    // Asks first, with the number of calls that would go; nothing to clear, nothing asked.
    void onClearLog();
    // The question asked before `calls` calls are deleted.
    static QString clearQuestion(qsizetype calls);

Q_SIGNALS:
    // A past call was chosen: whoever opened the history shows its caller information.
    void callerDetailsRequested(const QString &number);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The store belongs to the main window, which may end before this window.
    QPointer<CallLogStore> store_;
    CallLogModel *model_;
    QTableView *callList;
    QPushButton *detailsButton;
    QPushButton *okButton;
    QPushButton *clearButton;
};

} // namespace quorix
