/*
 * Shows the call history in a window with a filter bar, a table, an optional chart, and actions
 * for details, notes, marks, export and clearing. Each showing runs reloadLog(), which picks the
 * journal to read (the store's, or a copy of Phone.Log in memory) and leaves it in journal_. A
 * change of a filter field ends in applyFilter(), which hands journal and filter to the model and
 * queues showCount() for the total and the chart. The model points into the journal without owning
 * it, so it has to let go before a journal is dropped or rebuilt.
 */
#include "calllog/ui/HistoryForm.h"

#include "calllog/CallExport.h"
#include "calllog/ui/CallChart.h"
#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/MessageBox.h"
#include "platform/ui/Banner.h"
#include "platform/ui/FormInstance.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace quorix {

namespace {

// The form in which Phone.Log times are read; they are local time, with hours from 00 to 23.
const QString kLocalFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

QDateTime startOf(const QDate &day) { return day.startOfDay(); }

// The calls of Phone.Log as a journal in memory, for a store without one.
std::unique_ptr<CallJournal> journalOf(const QList<CallLogRecord> &records)
{
    auto journal = CallJournal::openMemory();
    QList<JournalCall> calls;
    calls.reserve(records.size());
    for (const CallLogRecord &r : records) {
        JournalCall c;
        // The text is taken as local time and stored as UTC, while LocalTime keeps the text
        // exactly as the log has it, readable or not.
        const QDateTime t = QDateTime::fromString(r.Time, kLocalFormat);
        // A time that cannot be read sorts first and belongs to no range.
        c.Time = t.isValid() ? t.toUTC() : QDateTime::fromSecsSinceEpoch(0);
        c.LocalTime = r.Time;
        c.Number = r.Number;
        c.Remark = r.Remark;
        calls.append(std::move(c));
    }
    journal->addAll(calls);
    return journal;
}

// Whether the store's Phone.Log is simply not there yet.
bool noPhoneLogYet(const CallLogStore *store)
{
    // Lets reloadLog() tell a log that has not been started from one that cannot be read: only the
    // second deserves a message. For a store of another kind the answer is false, so its errors
    // are shown.
    if (const auto *phoneLog = qobject_cast<const PhoneLogStore *>(store))
        return !QFile::exists(phoneLog->path());
    if (const auto *journaled = qobject_cast<const JournalCallLogStore *>(store))
        return !QFile::exists(journaled->phoneLogPath());
    return false;
}

} // namespace

// Gives the start of the first day and the start of the day after the last, so the final day is
// covered whole without a "23:59:59". Custom dates 2024-03-09 to 2024-03-09 give 03-09 00:00 and
// 03-10 00:00. All gives two invalid times, which showCount() takes as no limit.
QPair<QDateTime, QDateTime> historyRangeBounds(HistoryRange range, const QDate &today, const QDate &customFrom,
                                               const QDate &customTo)
{
    switch (range) {
    case HistoryRange::All:
        break;
    case HistoryRange::Today:
        return {startOf(today), startOf(today.addDays(1))};
    case HistoryRange::Yesterday:
        return {startOf(today.addDays(-1)), startOf(today)};
    case HistoryRange::ThisWeek: {
        // Weeks start on Monday, which Qt numbers 1: on a Wednesday (3) this goes back 1 - 3 = -2
        // days, on a Sunday (7) back 6.
        const QDate monday = today.addDays(1 - today.dayOfWeek());
        return {startOf(monday), startOf(monday.addDays(7))};
    }
    case HistoryRange::ThisMonth: {
        const QDate first(today.year(), today.month(), 1);
        return {startOf(first), startOf(first.addMonths(1))};
    }
    case HistoryRange::Custom:
        return {startOf(customFrom), startOf(customTo.addDays(1))};
    }
    return {};
}

// Builds the widgets and connects them but reads no calls; the journal is first opened for reading
// by reloadLog() when the form is shown.
THistoryForm::THistoryForm(CallLogStore &store, QWidget *parent)
    : QWidget(parent, Qt::Window), store_(&store), model_(new JournalModel(this))
{
    setObjectName(QStringLiteral("HistoryForm"));
    setWindowTitle(QStringLiteral("历史记录"));
    setGeometry(290, 154, 760, 560);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeBannerPanel(this, QStringLiteral("历史来电记录    "), 416));

    auto *listPanel = new QWidget(this);
    listPanel->setObjectName(QStringLiteral("Panel2"));
    auto *middle = new QVBoxLayout(listPanel);
    middle->setContentsMargins(16, 8, 16, 8);
    // Has to exist before buildFilterBar(), which connects the search field to it. Every keystroke
    // restarts the 150 ms, so the search runs once after the last one.
    searchTimer = new QTimer(this);
    searchTimer->setSingleShot(true);
    searchTimer->setInterval(150);
    auto *filterBar = new QWidget(listPanel);
    filterBar->setObjectName(QStringLiteral("FilterBar"));
    buildFilterBar(filterBar);
    middle->addWidget(filterBar);

    callList = new QTableView(listPanel);
    callList->setObjectName(QStringLiteral("ListView1"));
    callList->setModel(model_);
    callList->setShowGrid(true);
    // The note is edited in place (F2 or a click on the selected cell); the
    // rest is read-only.
    callList->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    callList->setSelectionBehavior(QAbstractItemView::SelectRows);
    // One selected row at most: the actions below take the first selected row as the call they
    // work on.
    callList->setSelectionMode(QAbstractItemView::SingleSelection);
    callList->setWordWrap(false);
    callList->verticalHeader()->hide();
    // Fixed row heights keep a long journal quick: no per-row measuring.
    callList->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    callList->verticalHeader()->setDefaultSectionSize(callList->fontMetrics().height() + 6);
    QHeaderView *header = callList->horizontalHeader();
    header->setSectionsMovable(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    header->resizeSection(JournalModel::TimeColumn, 140);
    header->resizeSection(JournalModel::NumberColumn, 120);
    header->resizeSection(JournalModel::RemarkColumn, 160);
    header->resizeSection(JournalModel::LineColumn, 60);
    header->resizeSection(JournalModel::DeskColumn, 80);
    header->resizeSection(JournalModel::OutcomeColumn, 40);
    callList->setSortingEnabled(true);
    // Newest calls first until the user clicks a header. The export takes its order from the model
    // too, so it follows the same choice.
    callList->sortByColumn(JournalModel::TimeColumn, Qt::DescendingOrder);
    // Mouse events of an item view arrive at its viewport, not at the view, so eventFilter() has
    // to watch the viewport for double clicks.
    callList->viewport()->installEventFilter(this);
    callList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(callList, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        const QModelIndex index = callList->indexAt(pos);
        if (!index.isValid())
            return;
        // The mark actions work on the selection, so the row under the pointer is selected before
        // the menu opens.
        callList->selectRow(index.row());
        QMenu menu(this);
        addMarkActions(&menu);
        // The position comes in viewport coordinates, so the viewport has to map it; the view
        // itself would be off by the height of the header.
        menu.exec(callList->viewport()->mapToGlobal(pos));
    });
    middle->addWidget(callList, 1);

    chart_ = new CallChart(listPanel);
    chart_->setObjectName(QStringLiteral("ChartView"));
    chart_->setVisible(false);
    middle->addWidget(chart_);

    auto *statusRow = new QHBoxLayout;
    countLabel = new QLabel(listPanel);
    countLabel->setObjectName(QStringLiteral("lblCount"));
    journalLabel = new QLabel(listPanel);
    journalLabel->setObjectName(QStringLiteral("lblJournal"));
    journalLabel->setWordWrap(true);
    journalLabel->setVisible(false);
    statusRow->addWidget(countLabel);
    statusRow->addWidget(journalLabel, 1);
    middle->addLayout(statusRow);
    layout->addWidget(listPanel, 1);

    auto *buttonPanel = new QWidget(this);
    buttonPanel->setObjectName(QStringLiteral("Panel1"));
    buttonPanel->setFixedHeight(41);
    makeBevelLine(buttonPanel, QStringLiteral("Bevel1"))->setGeometry(0, 0, 2000, 2);
    auto *buttons = new QHBoxLayout(buttonPanel);
    buttons->setContentsMargins(32, 8, 16, 8);
    detailsButton = new QPushButton(QStringLiteral("详细信息(&M)"), buttonPanel);
    detailsButton->setObjectName(QStringLiteral("Button1"));
    noteButton = new QPushButton(QStringLiteral("记事(&N)..."), buttonPanel);
    noteButton->setObjectName(QStringLiteral("btnNote"));
    exportButton = new QPushButton(QStringLiteral("导出(&E)"), buttonPanel);
    exportButton->setObjectName(QStringLiteral("btnExport"));
    auto *exportMenu = new QMenu(exportButton);
    exportMenu->setObjectName(QStringLiteral("ExportMenu"));
    QAction *csv = exportMenu->addAction(QStringLiteral("CSV 文件(&C)..."));
    csv->setObjectName(QStringLiteral("ExportCsv"));
    QAction *xlsx = exportMenu->addAction(QStringLiteral("Excel 文件(&X)..."));
    xlsx->setObjectName(QStringLiteral("ExportXlsx"));
    exportButton->setMenu(exportMenu);
    rebuildButton = new QPushButton(QStringLiteral("重建记录库"), buttonPanel);
    rebuildButton->setObjectName(QStringLiteral("btnRebuild"));
    // Hidden until reloadLog() finds the desk's own journal unusable.
    rebuildButton->setVisible(false);
    clearButton = new QPushButton(QStringLiteral("清除记录"), buttonPanel);
    clearButton->setObjectName(QStringLiteral("Button3"));
    okButton = new QPushButton(QStringLiteral("确定(&Y)"), buttonPanel);
    okButton->setObjectName(QStringLiteral("Button2"));
    buttons->addWidget(detailsButton);
    buttons->addWidget(noteButton);
    buttons->addWidget(exportButton);
    buttons->addWidget(rebuildButton);
    buttons->addStretch(1);
    buttons->addWidget(clearButton);
    buttons->addWidget(okButton);
    layout->addWidget(buttonPanel);
    setTabOrder(okButton, detailsButton);
    setTabOrder(detailsButton, clearButton);

    connect(searchTimer, &QTimer::timeout, this, &THistoryForm::applyFilter);
    connect(detailsButton, &QPushButton::clicked, this, &THistoryForm::onShowCallerDetails);
    connect(noteButton, &QPushButton::clicked, this, &THistoryForm::onEditNote);
    connect(csv, &QAction::triggered, this, [this] { onExport(false); });
    connect(xlsx, &QAction::triggered, this, [this] { onExport(true); });
    connect(rebuildButton, &QPushButton::clicked, this, &THistoryForm::onRebuildJournal);
    connect(okButton, &QPushButton::clicked, this, &QWidget::close);
    connect(clearButton, &QPushButton::clicked, this, &THistoryForm::onClearLog);
    connect(chart_, &CallChart::dayClicked, this, &THistoryForm::showDay);
    connect(chart_, &CallChart::hourClicked, this, &THistoryForm::showHour);
    // Edits in a cell and from the note dialog both go through the model, so one connection
    // reports the failures the model signals.
    connect(model_, &JournalModel::writeFailed, this,
            [](const QString &error) { showMessage(error, kErrorCaption, MsgIcon::Error, MsgButtons::Ok); });
}

// The model is a child object, deleted by the base class only after the members, ownJournal_ among
// them, are gone.
THistoryForm::~THistoryForm()
{
    // The model points into the journal: let go of it first.
    model_->setJournal(nullptr);
}

// Fills the fields first and connects them last: adding items and setting dates emit change
// signals, and applyFilter() must not run yet because the constructor makes countLabel later.
void THistoryForm::buildFilterBar(QWidget *bar)
{
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 4);
    searchEdit = new QLineEdit(bar);
    searchEdit->setObjectName(QStringLiteral("edtSearch"));
    searchEdit->setPlaceholderText(QStringLiteral("号码、客户名称或记事"));
    searchEdit->setClearButtonEnabled(true);
    rangeBox = new QComboBox(bar);
    rangeBox->setObjectName(QStringLiteral("cmbRange"));
    // The index is cast straight to HistoryRange, so the entries must stay in the order of its
    // values.
    rangeBox->addItems({QStringLiteral("全部日期"), QStringLiteral("今天"), QStringLiteral("昨天"),
                        QStringLiteral("本周"), QStringLiteral("本月"), QStringLiteral("自定义")});
    fromEdit = new QDateEdit(bar);
    fromEdit->setObjectName(QStringLiteral("dtFrom"));
    toEdit = new QDateEdit(bar);
    toEdit->setObjectName(QStringLiteral("dtTo"));
    for (QDateEdit *edit : {fromEdit, toEdit}) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        edit->setDate(currentDateTime().date());
        // The dates count only for the custom range; picking that entry enables them.
        edit->setEnabled(false);
    }
    lineBox = new QComboBox(bar);
    lineBox->setObjectName(QStringLiteral("cmbLine"));
    deskBox = new QComboBox(bar);
    deskBox->setObjectName(QStringLiteral("cmbDesk"));
    hourBox = new QComboBox(bar);
    hourBox->setObjectName(QStringLiteral("cmbHour"));
    // The item data is the hour itself, with -1 for no restriction; showCount() likewise reads a
    // negative hour as unfiltered.
    hourBox->addItem(QStringLiteral("全天"), -1);
    for (int h = 0; h < 24; ++h)
        hourBox->addItem(QStringLiteral("%1时").arg(h), h);
    missedBox = new QCheckBox(QStringLiteral("未接来电"), bar);
    missedBox->setObjectName(QStringLiteral("chkMissed"));
    auto *chartBox = new QCheckBox(QStringLiteral("图表"), bar);
    chartBox->setObjectName(QStringLiteral("chkChart"));
    row->addWidget(searchEdit, 2);
    row->addWidget(rangeBox);
    row->addWidget(fromEdit);
    row->addWidget(toEdit);
    row->addWidget(lineBox);
    row->addWidget(deskBox);
    row->addWidget(hourBox);
    row->addWidget(missedBox);
    row->addWidget(chartBox);

    // Typing searches once the keys rest a moment.
    connect(searchEdit, &QLineEdit::textChanged, searchTimer, qOverload<>(&QTimer::start));
    connect(rangeBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Both date fields follow the choice, then the filter is applied at once, for the custom
        // range with the dates already in the fields.
        const bool custom = HistoryRange(index) == HistoryRange::Custom;
        fromEdit->setEnabled(custom);
        toEdit->setEnabled(custom);
        applyFilter();
    });
    connect(fromEdit, &QDateEdit::dateChanged, this, &THistoryForm::applyFilter);
    connect(toEdit, &QDateEdit::dateChanged, this, &THistoryForm::applyFilter);
    connect(lineBox, &QComboBox::currentIndexChanged, this, &THistoryForm::applyFilter);
    connect(deskBox, &QComboBox::currentIndexChanged, this, &THistoryForm::applyFilter);
    connect(hourBox, &QComboBox::currentIndexChanged, this, &THistoryForm::applyFilter);
    connect(missedBox, &QCheckBox::toggled, this, &THistoryForm::applyFilter);
    // showCount() skips the chart while it is hidden, so turning it on has to run the filter again
    // to give it current numbers.
    connect(chartBox, &QCheckBox::toggled, this, [this](bool on) {
        chart_->setVisible(on);
        applyFilter();
    });
}

THistoryForm *THistoryForm::instance() { return FormInstance<THistoryForm>::get(); }

THistoryForm *THistoryForm::showHistory(CallLogStore &store)
{
    // The factory is used only when there is no form yet. One that exists keeps its filter fields
    // and is given the store of this call.
    THistoryForm *form = FormInstance<THistoryForm>::ensure([&store] { return std::make_unique<THistoryForm>(store); });
    // Set before show(), because showing a hidden form runs reloadLog(), which reads from this
    // store.
    form->store_ = &store;
    form->show();
    form->raise();
    form->activateWindow();
    return form;
}

void THistoryForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Restoring from the task bar is not a new showing.
    if (!event->spontaneous())
        reloadLog();
}

// Chooses the journal anew and resets the notice and the rebuild button, so nothing of the
// previous choice remains. The filter fields keep their values, apart from a line or desk that is
// no longer there.
void THistoryForm::reloadLog()
{
    // The model lets go first: it may point into ownJournal_, which the next line destroys.
    model_->setJournal(nullptr);
    ownJournal_.reset();
    journal_ = nullptr;
    journalLabel->setVisible(false);
    rebuildButton->setVisible(false);
    if (!store_) {
        applyFilter();
        return;
    }
    JournalView *journal = store_->historyJournal();
    // A journal that can only be read still serves as the source; only a missing or unusable one
    // sends the form to Phone.Log.
    if (journal && journal->state() != JournalState::Unusable) {
        journal_ = journal;
    } else {
        // No journal to read: the calls of Phone.Log, as they are.
        QList<CallLogRecord> records;
        QString error;
        // A log that does not exist yet simply shows as an empty list. After any other failure the
        // message is shown and the form goes on with whatever was read.
        if (!store_->records(&records, &error) && !noPhoneLogYet(store_))
            showMessage(error, QStringLiteral("错误信息"), MsgIcon::None, MsgButtons::Ok);
        ownJournal_ = journalOf(records);
        journal_ = ownJournal_.get();
    }
    // This tests the store's journal, not journal_: when the copy in memory is on screen, the user
    // still learns why the real one is not.
    if (journal && journal->state() != JournalState::Writable) {
        journalLabel->setText(journal->error());
        journalLabel->setVisible(true);
        // Rebuilding is offered only for the desk's own journal, not for another one the history
        // may be read from, and only with the store type that onRebuildJournal() can work with.
        rebuildButton->setVisible(journal->state() == JournalState::Unusable && journal == store_->journal() &&
                                  qobject_cast<JournalCallLogStore *>(store_.data()));
    } else if (const QString notice = store_->historyNotice(); !notice.isEmpty()) {
        // Reached when the journal is writable or the store has none, so a notice never covers the
        // text of a journal in trouble.
        journalLabel->setText(notice);
        journalLabel->setVisible(true);
    }
    // Comes before the filter is applied, because currentFilter() reads the line and desk from
    // these boxes.
    fillChoices();
    applyFilter();
}

// Lists the lines and desks found in the journal again while keeping the user's choice. Signals
// are blocked because clearing and refilling would run applyFilter() on half-filled boxes; the
// caller applies the filter afterwards.
void THistoryForm::fillChoices()
{
    const QSignalBlocker lines(lineBox);
    const QSignalBlocker desks(deskBox);
    const QString line = lineBox->currentData().toString();
    const QString desk = deskBox->currentData().toString();
    lineBox->clear();
    deskBox->clear();
    lineBox->addItem(QStringLiteral("全部线路"), QString());
    deskBox->addItem(QStringLiteral("全部座席"), QString());
    if (journal_) {
        for (const QString &l : journal_->lines())
            lineBox->addItem(l, l);
        for (const QString &d : journal_->desks())
            deskBox->addItem(d, d);
    }
    // findData() gives -1 for a line that is no longer listed, and max() turns that into entry 0,
    // all lines. Desks work the same way.
    lineBox->setCurrentIndex(std::max(0, lineBox->findData(line)));
    deskBox->setCurrentIndex(std::max(0, deskBox->findData(desk)));
}

// Reads the fields afresh on each call, today's date included, so "today" moves on with the first
// filter applied after midnight. An empty line or desk means no restriction.
JournalFilter THistoryForm::currentFilter() const
{
    JournalFilter f;
    f.Search = searchEdit->text();
    const auto [from, to] = historyRangeBounds(HistoryRange(rangeBox->currentIndex()), currentDateTime().date(),
                                               fromEdit->date(), toEdit->date());
    f.From = from;
    f.To = to;
    f.Line = lineBox->currentData().toString();
    f.Desk = deskBox->currentData().toString();
    f.Hour = hourBox->currentData().toInt();
    f.MissedOnly = missedBox->isChecked();
    return f;
}

void THistoryForm::applyFilter()
{
    // A change in another field already takes the typed text along, so a search still waiting on
    // the timer would only repeat this one.
    searchTimer->stop();
    const JournalFilter filter = currentFilter();
    model_->setView(journal_, filter);
    if (!journal_) {
        countLabel->setText(kNoCallsText);
        return;
    }
    // The first page is on screen by now; counting a large journal takes a
    // moment more.
    countLabel->setText(QString());
    // Runs once control is back in the event loop. Several changes in a row may queue several
    // counts; each reads the model's filter at that time, so the last one agrees with the list.
    QTimer::singleShot(0, this, &THistoryForm::showCount);
}

void THistoryForm::showCount()
{
    // The journal may have been dropped between the queuing and this call.
    if (!journal_)
        return;
    // The model's filter, not the fields: text typed since then is not in the list yet, and the
    // total must belong to what is shown.
    const JournalFilter filter = model_->filter();
    const qint64 count = journal_->count(filter);
    // The "no calls" text is for an empty journal only. A filter that finds nothing shows a total
    // of 0 instead, and a search of blanks counts as no filter.
    const bool unfiltered = filter.Search.trimmed().isEmpty() && !filter.From.isValid() && !filter.To.isValid() &&
                            filter.Line.isEmpty() && filter.Desk.isEmpty() && filter.Hour < 0 && !filter.MissedOnly;
    countLabel->setText(count == 0 && unfiltered ? kNoCallsText : QStringLiteral("共 %1 条来电").arg(count));
    // Two more queries over the journal, spared while the chart is not on screen.
    if (chart_->isVisible())
        chart_->setCounts(journal_->callsPerDay(filter), journal_->callsPerHour(filter));
}

// Narrows the list to one clicked day by way of the custom range. The date signals are blocked,
// since the first setDate() would otherwise search a range with one new and one old end. If the
// range is already custom, setting the index would emit nothing, so the filter is applied
// directly.
void THistoryForm::showDay(const QDate &day)
{
    const QSignalBlocker from(fromEdit);
    const QSignalBlocker to(toEdit);
    fromEdit->setDate(day);
    toEdit->setDate(day);
    if (rangeBox->currentIndex() != int(HistoryRange::Custom))
        rangeBox->setCurrentIndex(int(HistoryRange::Custom)); // applies the filter
    else
        applyFilter();
}

// Looks the hour up by its data because entry 0 is the whole day: hour 9 is entry 10. The box's
// change signal applies the filter, and the other fields stay as they are.
void THistoryForm::showHour(int hour) { hourBox->setCurrentIndex(hourBox->findData(hour)); }

bool THistoryForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == callList->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        onShowCallerDetails();
        // The double click ends here and does not reach the table.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// The number as the journal has it, blanks included; empty when no row is selected.
QString THistoryForm::selectedNumber() const
{
    const QModelIndexList rows = callList->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return {};
    return model_->call(rows.first().row()).Number;
}

void THistoryForm::onShowCallerDetails()
{
    const QModelIndexList rows = callList->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        showMessage(QStringLiteral("没有记录被选择！"), kSystemCaption, MsgIcon::None, MsgButtons::Ok);
        return;
    }
    // Blanks and control characters around the number are not part of it.
    QString number = model_->call(rows.first().row()).Number;
    // Only the ends are trimmed. For "\t 5551234 " begin stops at 2 and end at 9, which leaves the
    // seven digits. A number of nothing but blanks ends with begin equal to end and is sent as an
    // empty text.
    qsizetype begin = 0;
    qsizetype end = number.size();
    while (begin < end && number.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && number.at(end - 1).unicode() <= 0x20)
        --end;
    Q_EMIT callerDetailsRequested(number.mid(begin, end - begin));
}

// Edits the note of the selected call in a dialog with several lines, and stores it through the
// model just as an edit in the cell does.
void THistoryForm::onEditNote()
{
    const QModelIndexList rows = callList->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        showMessage(QStringLiteral("没有记录被选择！"), kSystemCaption, MsgIcon::None, MsgButtons::Ok);
        return;
    }
    const QModelIndex note = model_->index(rows.first().row(), JournalModel::NoteColumn);
    // The model decides whether the note may be changed; if not, no dialog opens.
    if (!(model_->flags(note) & Qt::ItemIsEditable))
        return;
    bool ok = false;
    const QString text = QInputDialog::getMultiLineText(this, QStringLiteral("记事"), model_->call(note.row()).Number,
                                                        model_->data(note, Qt::EditRole).toString(), &ok);
    // The flag, not the text, tells cancel from OK, so an emptied note is stored as empty.
    if (ok)
        model_->setData(note, text);
}

// One entry for each mark and a last one that sets None, which takes the mark away. Each action
// carries its own copy of the mark.
void THistoryForm::addMarkActions(QMenu *menu)
{
    for (const CallerMark mark : AllMarks())
        menu->addAction(QStringLiteral("标记为") + MarkText(mark), this, [this, mark] { markSelectedCall(mark); });
    menu->addAction(QStringLiteral("取消标记"), this, [this] { markSelectedCall(CallerMark::None); });
}

bool THistoryForm::markSelectedCall(CallerMark mark)
{
    const QModelIndexList rows = callList->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        showMessage(QStringLiteral("没有记录被选择！"), kSystemCaption, MsgIcon::None, MsgButtons::Ok);
        return false;
    }
    QString error;
    // The mark goes to the number, not to this one call: nothing else of the row is passed on.
    if (!CallerMarks().SetMark(model_->call(rows.first().row()).Number, mark, &error)) {
        showMessage(error, kErrorCaption, MsgIcon::Error);
        return false;
    }
    return true;
}

void THistoryForm::onClearLog()
{
    if (!store_)
        return;
    // Clearing cannot be undone: say what goes and ask first.
    qsizetype calls = 0;
    // What goes is this desk's: an office's shared journal stays as it is.
    if (const JournalView *own = store_->journal() ? store_->journal() : journal_) {
        // Counts without a filter, because clearing removes all calls and not just those the list
        // shows at the moment.
        calls = qsizetype(own->count());
    } else {
        QList<CallLogRecord> all;
        QString error;
        if (store_->records(&all, &error))
            calls = all.size();
    }
    // A count of 0 skips the question, but the store is cleared all the same. Any answer other
    // than Yes leaves everything as it is.
    if (calls > 0 &&
        showMessage(clearQuestion(calls), kSystemCaption, MsgIcon::Question, MsgButtons::YesNo) != MsgResult::Yes)
        return;
    // The copy in memory is separate from the store, so it is emptied as well; otherwise the list
    // would go on showing the removed calls.
    store_->clear();
    if (ownJournal_)
        ownJournal_->clear();
    applyFilter();
}

QString THistoryForm::clearQuestion(qsizetype calls)
{
    return QStringLiteral("确定要清除全部 %1 条来电记录吗？清除后无法恢复。").arg(calls);
}

// Exports with the filter and sort order of the list, so the file follows what the user has set
// there. The ending picks the format: "a.XLSX" is written as Excel, any other name as CSV.
bool THistoryForm::exportTo(const QString &path)
{
    const CallExportView view{journal_, model_->filter(), model_->order(), model_->descending()};
    qint64 written = 0;
    QString error;
    const bool ok = path.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive)
                        ? exportCallsXlsx(view, path, &written, &error)
                        : exportCallsCsv(view, path, &written, &error);
    if (!ok) {
        showMessage(error, kErrorCaption, MsgIcon::Error, MsgButtons::Ok);
        return false;
    }
    showMessage(QStringLiteral("已导出 %1 条来电记录。").arg(written), QStringLiteral("提示"), MsgIcon::Information,
                MsgButtons::Ok);
    return true;
}

void THistoryForm::onExport(bool excel)
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("导出来电记录"), QStringLiteral("来电记录"),
                                                      excel ? QStringLiteral("Excel 文件 (*.xlsx)")
                                                            : QStringLiteral("CSV 文件 (*.csv)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty())
        return;
    // Adds the ending when the chosen format's own is absent, since exportTo() goes by it alone:
    // "march" becomes "march.csv", and "march.csv" picked for Excel becomes "march.csv.xlsx".
    const QString suffix = excel ? QStringLiteral(".xlsx") : QStringLiteral(".csv");
    exportTo(path.endsWith(suffix, Qt::CaseInsensitive) ? path : path + suffix);
}

void THistoryForm::onRebuildJournal()
{
    auto *store = qobject_cast<JournalCallLogStore *>(store_.data());
    if (!store)
        return;
    // The model holds no journal while the store rebuilds its own.
    model_->setJournal(nullptr);
    QString error;
    if (!store->rebuildJournal(&error))
        showMessage(error, kErrorCaption, MsgIcon::Error, MsgButtons::Ok);
    // Runs after a failure too, because the model has nothing to show until a journal is chosen
    // again.
    reloadLog();
}

} // namespace quorix
