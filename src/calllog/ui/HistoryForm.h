#pragma once

#include "calllog/CallLogStore.h"
#include "calllog/CallerMarks.h"
#include "calllog/JournalModel.h"

#include <QDate>
#include <QPointer>
#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableView;
class QTimer;

namespace quorix {

class CallChart;

// The date ranges the history offers, in the order of its list.
enum class HistoryRange { All, Today, Yesterday, ThisWeek, ThisMonth, Custom };

// The first moment of a range and the first one after it, for a day `today`
// (the week starts on Monday); All gives two invalid times.
QPair<QDateTime, QDateTime> historyRangeBounds(HistoryRange range, const QDate &today, const QDate &customFrom,
                                               const QDate &customTo);

// The history window: the calls of the journal, newest first, found, filtered,
// sorted, annotated, exported and charted; opens the caller window for a
// past call and clears the log. One instance for the whole run.
class THistoryForm : public QWidget {
    Q_OBJECT
public:
    explicit THistoryForm(CallLogStore &store, QWidget *parent = nullptr);
    ~THistoryForm() override;

    // The process-wide instance; null until showHistory made it.
    static THistoryForm *instance();
    // Creates it if needed, shows `store` in it (not modal) and brings it to
    // the front.
    static THistoryForm *showHistory(CallLogStore &store);

    JournalModel *model() const { return model_; }
    CallChart *chart() const { return chart_; }
    // The journal on show (the store's, or one read from Phone.Log).
    JournalView *journal() const { return journal_; }

    // Fills the list afresh from the store.
    void reloadLog();
    // Takes the filter controls into the list, the count and the chart.
    void applyFilter();
    // The selected call's number goes to callerDetailsRequested; none selected, the user is told.
    void onShowCallerDetails();
    // Asks first, with the number of calls that would go; nothing to clear, nothing asked.
    void onClearLog();
    // Marks the selected call's number (None takes the mark away); the list's
    // context menu offers it. False when no call is selected or the marks file
    // cannot be written (the user is told).
    bool markSelectedCall(CallerMark mark);
    // The list's context menu: one action a mark, and one taking it away.
    void addMarkActions(QMenu *menu);
    // Writes what is shown to `path`: CSV, or an Excel workbook when it ends in ".xlsx".
    bool exportTo(const QString &path);
    // Asks for a file and exports to it.
    void onExport(bool excel);
    // Asks for the selected call's note and stores it.
    void onEditNote();
    // Builds the journal again from Phone.Log.
    void onRebuildJournal();

    // The question asked before `calls` calls are deleted.
    static QString clearQuestion(qsizetype calls);
    static inline const QString kNoCallsText = QStringLiteral("还没有来电记录。");

Q_SIGNALS:
    // A past call was chosen: whoever opened the history shows its caller information.
    void callerDetailsRequested(const QString &number);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildFilterBar(QWidget *bar);
    void fillChoices();
    JournalFilter currentFilter() const;
    // The number of calls shown, and the chart when it is shown.
    void showCount();
    void showDay(const QDate &day);
    void showHour(int hour);
    QString selectedNumber() const;

    // The store belongs to the main window, which may end before this window.
    QPointer<CallLogStore> store_;
    // A journal read from Phone.Log when the store has no usable one.
    std::unique_ptr<CallJournal> ownJournal_;
    JournalView *journal_ = nullptr;
    JournalModel *model_;
    QTableView *callList;
    CallChart *chart_;
    QLineEdit *searchEdit;
    QComboBox *rangeBox;
    QDateEdit *fromEdit;
    QDateEdit *toEdit;
    QComboBox *lineBox;
    QComboBox *deskBox;
    QComboBox *hourBox;
    QCheckBox *missedBox;
    QLabel *countLabel;
    QLabel *journalLabel;
    QPushButton *detailsButton;
    QPushButton *noteButton;
    QPushButton *exportButton;
    QPushButton *rebuildButton;
    QPushButton *okButton;
    QPushButton *clearButton;
    QTimer *searchTimer;
};

} // namespace quorix
