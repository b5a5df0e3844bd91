#include "calllog/ui/HistoryForm.h"

#include "platform/Error.h"
#include "platform/MessageBox.h"
#include "platform/ui/Banner.h"
#include "platform/ui/FormInstance.h"

#include <QEvent>
#include <QHeaderView>
#include <QPushButton>
#include <QShowEvent>
#include <QTableView>
#include <QVBoxLayout>

namespace quorix {

CallLogModel::CallLogModel(QObject *parent) : QAbstractTableModel(parent) {}

void CallLogModel::setRecords(QList<CallLogRecord> records)
{
    beginResetModel();
    records_ = std::move(records);
    endResetModel();
}

void CallLogModel::clear() { setRecords({}); }

int CallLogModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(records_.size()); }

int CallLogModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 3; }

QVariant CallLogModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= records_.size())
        return {};
    const CallLogRecord &r = records_.at(index.row());
    switch (index.column()) {
    case 0:
        return r.Time;
    case 1:
        return r.Number;
    case 2:
        return r.Remark;
    default:
        return {};
    }
}

QVariant CallLogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0:
        return QStringLiteral("来电时间");
    case 1:
        return QStringLiteral("来电号码");
    case 2:
        return QStringLiteral("备注");
    default:
        return {};
    }
}

THistoryForm::THistoryForm(CallLogStore &store, QWidget *parent)
    : QWidget(parent, Qt::Window), store_(&store), model_(new CallLogModel(this))
{
    setObjectName(QStringLiteral("HistoryForm"));
    setWindowTitle(QStringLiteral("历史记录"));
    setGeometry(290, 154, 483, 415);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeBannerPanel(this, QStringLiteral("历史来电记录    "), 416));

    auto *listPanel = new QWidget(this);
    listPanel->setObjectName(QStringLiteral("Panel2"));
    auto *middle = new QVBoxLayout(listPanel);
    middle->setContentsMargins(16, 8, 16, 8);
    callList = new QTableView(listPanel);
    callList->setObjectName(QStringLiteral("ListView1"));
    callList->setModel(model_);
    callList->setShowGrid(true);
    callList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    callList->setSelectionBehavior(QAbstractItemView::SelectRows);
    callList->setSelectionMode(QAbstractItemView::SingleSelection);
    callList->setSortingEnabled(false);
    callList->setWordWrap(false);
    callList->verticalHeader()->hide();
    // Fixed row heights keep a long log quick: no per-row measuring.
    callList->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    callList->verticalHeader()->setDefaultSectionSize(callList->fontMetrics().height() + 6);
    QHeaderView *header = callList->horizontalHeader();
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->setSectionResizeMode(0, QHeaderView::Fixed);
    header->setSectionResizeMode(1, QHeaderView::Fixed);
    header->setSectionResizeMode(2, QHeaderView::Stretch);
    header->resizeSection(0, 140);
    header->resizeSection(1, 140);
    callList->viewport()->installEventFilter(this);
    middle->addWidget(callList);
    layout->addWidget(listPanel, 1);

    auto *buttonPanel = new QWidget(this);
    buttonPanel->setObjectName(QStringLiteral("Panel1"));
    buttonPanel->setFixedHeight(41);
    makeBevelLine(buttonPanel, QStringLiteral("Bevel1"))->setGeometry(0, 0, 2000, 2);
    detailsButton = new QPushButton(QStringLiteral("详细信息(&M)"), buttonPanel);
    detailsButton->setObjectName(QStringLiteral("Button1"));
    detailsButton->setGeometry(32, 8, 81, 25);
    clearButton = new QPushButton(QStringLiteral("清除记录"), buttonPanel);
    clearButton->setObjectName(QStringLiteral("Button3"));
    clearButton->setGeometry(296, 8, 75, 25);
    okButton = new QPushButton(QStringLiteral("确定(&Y)"), buttonPanel);
    okButton->setObjectName(QStringLiteral("Button2"));
    okButton->setGeometry(376, 8, 75, 25);
    layout->addWidget(buttonPanel);
    setTabOrder(okButton, detailsButton);
    setTabOrder(detailsButton, clearButton);

    connect(detailsButton, &QPushButton::clicked, this, &THistoryForm::onShowCallerDetails);
    connect(okButton, &QPushButton::clicked, this, &QWidget::close);
    connect(clearButton, &QPushButton::clicked, this, &THistoryForm::onClearLog);
}

THistoryForm *THistoryForm::instance() { return FormInstance<THistoryForm>::get(); }

THistoryForm *THistoryForm::showHistory(CallLogStore &store)
{
    THistoryForm *form = FormInstance<THistoryForm>::ensure([&store] { return std::make_unique<THistoryForm>(store); });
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

void THistoryForm::reloadLog()
{
    model_->clear();
    if (!store_)
        return;
    QList<CallLogRecord> records;
    QString error;
    if (!store_->records(&records, &error)) {
        showMessage(error, QStringLiteral("错误信息"), MsgIcon::None, MsgButtons::Ok);
        return;
    }
    model_->setRecords(std::move(records));
    // Oldest at the top as the log runs; the newest call in sight.
    callList->scrollToBottom();
}

bool THistoryForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == callList->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        onShowCallerDetails();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void THistoryForm::onShowCallerDetails()
{
    const QModelIndexList rows = callList->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        showMessage(QStringLiteral("没有记录被选择！"), kSystemCaption, MsgIcon::None, MsgButtons::Ok);
        return;
    }
    // Blanks and control characters around the number are not part of it.
    QString number = model_->record(rows.first().row()).Number;
    qsizetype begin = 0;
    qsizetype end = number.size();
    while (begin < end && number.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && number.at(end - 1).unicode() <= 0x20)
        --end;
    Q_EMIT callerDetailsRequested(number.mid(begin, end - begin));
}

void THistoryForm::onClearLog()
{
    if (!store_)
        return;
    // Clearing cannot be undone: say what goes and ask first.
    QList<CallLogRecord> all;
    QString error;
    const qsizetype calls = store_->records(&all, &error) ? all.size() : 0;
    if (calls > 0 &&
        showMessage(clearQuestion(calls), kSystemCaption, MsgIcon::Question, MsgButtons::YesNo) != MsgResult::Yes)
        return;
    store_->clear();
    model_->clear();
}

QString THistoryForm::clearQuestion(qsizetype calls)
{
    return QStringLiteral("确定要清除全部 %1 条来电记录吗？清除后无法恢复。").arg(calls);
}

} // namespace quorix
