/*
 * Shows a journal's calls as a table that is filled page by page. Filter and order are applied by
 * the journal, not to the rows held here, because these may be only the start of the result. A new
 * view or order therefore goes through reload, which starts again at the first page, while
 * fetchMore continues from the number of rows already held. Notes are the one thing edited here,
 * and they go to the journal before the table shows them.
 */
#include "calllog/JournalModel.h"
#include "callid/PhoneNumber.h"

namespace quorix {

namespace {

JournalOrder orderOf(int column)
{
    switch (column) {
    case JournalModel::NumberColumn:
        return JournalOrder::Number;
    case JournalModel::RemarkColumn:
        return JournalOrder::Remark;
    case JournalModel::LineColumn:
        return JournalOrder::Line;
    case JournalModel::DeskColumn:
        return JournalOrder::Desk;
    case JournalModel::OutcomeColumn:
        return JournalOrder::Outcome;
    case JournalModel::NoteColumn:
        return JournalOrder::Note;
    default:
        // Also takes columns without an order of their own, such as the -1 Qt uses for no sort
        // column.
        return JournalOrder::Time;
    }
}

} // namespace

JournalModel::JournalModel(QObject *parent) : QAbstractTableModel(parent) {}

void JournalModel::setView(JournalView *journal, const JournalFilter &filter)
{
    journal_ = journal;
    filter_ = filter;
    reload();
}

void JournalModel::reload()
{
    beginResetModel();
    rows_.clear();
    // Without a journal the table is empty and already at its end, so canFetchMore asks for
    // nothing.
    atEnd_ = journal_ == nullptr;
    if (journal_) {
        rows_ = journal_->fetch(filter_, order_, descending_, 0, kPageSize);
        // A short page is the last one. A full page may be too, which only the next fetch shows.
        atEnd_ = rows_.size() < kPageSize;
    }
    endResetModel();
}

bool JournalModel::canFetchMore(const QModelIndex &parent) const { return !parent.isValid() && !atEnd_; }

void JournalModel::fetchMore(const QModelIndex &parent)
{
    if (parent.isValid() || atEnd_ || !journal_)
        return;
    QList<JournalCall> page = journal_->fetch(filter_, order_, descending_, rows_.size(), kPageSize);
    atEnd_ = page.size() < kPageSize;
    // Happens when the total is an exact multiple of the page size. It must return before
    // beginInsertRows, whose last row would otherwise lie before its first.
    if (page.isEmpty())
        return;
    // Both bounds are inclusive: 200 rows held and 50 fetched announce rows 200 to 249.
    beginInsertRows(QModelIndex(), int(rows_.size()), int(rows_.size() + page.size() - 1));
    rows_ += std::move(page);
    endInsertRows();
}

void JournalModel::sort(int column, Qt::SortOrder order)
{
    order_ = orderOf(column);
    descending_ = order == Qt::DescendingOrder;
    reload();
}

// A table's cells have no children, so a valid parent has no rows.
int JournalModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

int JournalModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : ColumnCount; }

QString JournalModel::outcomeText(CallOutcome outcome)
{
    switch (outcome) {
    case CallOutcome::Answered:
        return QStringLiteral("已接");
    case CallOutcome::Missed:
        return QStringLiteral("未接");
    case CallOutcome::Unknown:
        break;
    }
    return {};
}

QVariant JournalModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    const JournalCall &c = rows_.at(index.row());
    // The editor gets the whole note; given the shortened display text, it would save that over
    // the rest.
    if (role == Qt::EditRole && index.column() == NoteColumn)
        return c.Note;
    if (role == Qt::ToolTipRole && index.column() == NoteColumn && !c.Note.isEmpty())
        return c.Note;
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case TimeColumn:
        return c.LocalTime;
    case NumberColumn:
        // As it is dialled back: the trunk 0 before an area code.
        return c.Dialled.isEmpty() ? DialledNumber(c.Number) : c.Dialled;
    case RemarkColumn:
        return c.Remark;
    case LineColumn:
        return c.Line;
    case DeskColumn:
        return c.Desk;
    case OutcomeColumn:
        return outcomeText(c.Outcome);
    case NoteColumn: {
        // One line in the list; the whole note in its tool tip and editor.
        QString firstLine = c.Note.section(QLatin1Char('\n'), 0, 0);
        // Splitting at the line feed leaves the CR of a CR LF pair: "a\r\nb" gives "a\r", shown as
        // "a".
        firstLine.remove(QLatin1Char('\r'));
        return firstLine;
    }
    default:
        return {};
    }
}

bool JournalModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::EditRole || index.column() != NoteColumn || !journal_)
        return false;
    JournalCall &c = rows_[index.row()];
    const QString note = value.toString();
    QString error;
    // The journal is written first, so after a failure the row still shows the note it had.
    if (!journal_->setNote(c.Id, note, &error)) {
        Q_EMIT writeFailed(error);
        return false;
    }
    c.Note = note;
    // No roles are named, so display, tool tip and editor text all count as changed. The row keeps
    // its place until the next reload, even when sorted by note.
    Q_EMIT dataChanged(index, index);
    return true;
}

Qt::ItemFlags JournalModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // The state is asked each time, so editing follows a journal that stops or starts being
    // writable.
    if (index.isValid() && index.column() == NoteColumn && journal_ && journal_->state() == JournalState::Writable)
        f |= Qt::ItemIsEditable;
    return f;
}

QVariant JournalModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case TimeColumn:
        return QStringLiteral("来电时间");
    case NumberColumn:
        return QStringLiteral("来电号码");
    case RemarkColumn:
        return QStringLiteral("备注");
    case LineColumn:
        return QStringLiteral("线路");
    case DeskColumn:
        return QStringLiteral("座席");
    case OutcomeColumn:
        return QStringLiteral("接听");
    case NoteColumn:
        return QStringLiteral("记事");
    default:
        return {};
    }
}

} // namespace quorix
