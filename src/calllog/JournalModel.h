#pragma once

#include "calllog/CallJournal.h"

#include <QAbstractTableModel>
#include <QList>

namespace quorix {

// A view of the journal as a table that reads its rows a page at a time as
// they come into sight: a journal of a million calls opens on its first page.
class JournalModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        TimeColumn,
        NumberColumn,
        RemarkColumn,
        LineColumn,
        DeskColumn,
        OutcomeColumn,
        NoteColumn,
        ColumnCount
    };
    static constexpr int kPageSize = 200;

    explicit JournalModel(QObject *parent = nullptr);

    // Shows `journal` (null: nothing) through `filter`, newest first unless
    // sorted otherwise, from its first page.
    void setView(JournalView *journal, const JournalFilter &filter);
    void setJournal(JournalView *journal) { setView(journal, filter_); }
    void setFilter(const JournalFilter &filter) { setView(journal_, filter); }
    const JournalFilter &filter() const { return filter_; }
    JournalOrder order() const { return order_; }
    bool descending() const { return descending_; }
    // Reads the first page again.
    void reload();

    const JournalCall &call(int row) const { return rows_.at(row); }

    // The text of a call's outcome as the list shows it.
    static QString outcomeText(CallOutcome outcome);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

Q_SIGNALS:
    // A note could not be stored; the user's text.
    void writeFailed(const QString &error);

private:
    JournalView *journal_ = nullptr;
    JournalFilter filter_;
    JournalOrder order_ = JournalOrder::Time;
    bool descending_ = true;
    QList<JournalCall> rows_;
    bool atEnd_ = true;
};

} // namespace quorix
