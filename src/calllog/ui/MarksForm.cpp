/*
 * Shows the marked phone numbers in a table and lets the user add, change, remove, import and
 * export marks. A successful change goes through marks_ and is followed by reload(), which builds
 * the table again, so the rows are a copy and marks_ holds the truth. Failures end in fail(),
 * which tells the user and hands false back to the caller. Since reload() replaces the boxes
 * inside the rows, a choice made in such a box is saved through a queued call.
 */
#include "calllog/ui/MarksForm.h"

#include "platform/MessageBox.h"
#include "platform/ProgramDir.h"
#include "platform/ui/Banner.h"
#include "platform/ui/FormInstance.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

namespace quorix {
namespace {

const QString kCaption = QStringLiteral("号码标记");

// The mark's integer value travels as item data, so currentData() and findData() work whatever the
// texts or their order.
void fillMarkChoices(QComboBox *box)
{
    for (const CallerMark mark : AllMarks())
        box->addItem(MarkText(mark), int(mark));
}

} // namespace

TMarksForm::TMarksForm(CallerMarks marks, QWidget *parent) : QWidget(parent, Qt::Window), marks_(std::move(marks))
{
    setObjectName(QStringLiteral("MarksForm"));
    setWindowTitle(kCaption);
    resize(460, 480);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeBannerPanel(this, QStringLiteral("号码标记    "), 200));

    auto *middle = new QVBoxLayout;
    middle->setContentsMargins(16, 8, 16, 8);
    auto *addRow = new QHBoxLayout;
    numberEdit = new QLineEdit(this);
    numberEdit->setObjectName(QStringLiteral("edtNumber"));
    numberEdit->setPlaceholderText(QStringLiteral("电话号码"));
    markBox = new QComboBox(this);
    markBox->setObjectName(QStringLiteral("cmbMark"));
    fillMarkChoices(markBox);
    addButton = new QPushButton(QStringLiteral("添加(&A)"), this);
    addButton->setObjectName(QStringLiteral("btnAdd"));
    addRow->addWidget(numberEdit, 1);
    addRow->addWidget(markBox);
    addRow->addWidget(addButton);
    middle->addLayout(addRow);

    markList = new QTableWidget(0, 2, this);
    markList->setObjectName(QStringLiteral("MarkList"));
    markList->setHorizontalHeaderLabels({QStringLiteral("号码"), QStringLiteral("标记")});
    markList->setSelectionBehavior(QAbstractItemView::SelectRows);
    markList->setSelectionMode(QAbstractItemView::SingleSelection);
    markList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    markList->verticalHeader()->hide();
    markList->horizontalHeader()->setStretchLastSection(true);
    markList->horizontalHeader()->resizeSection(0, 200);
    middle->addWidget(markList, 1);

    countLabel = new QLabel(this);
    countLabel->setObjectName(QStringLiteral("lblCount"));
    middle->addWidget(countLabel);
    hangUpBox = new QCheckBox(QStringLiteral("调制解调器线路上，屏蔽号码来电时立即摘机挂断"), this);
    hangUpBox->setObjectName(QStringLiteral("chkHangUp"));
    middle->addWidget(hangUpBox);
    layout->addLayout(middle, 1);

    auto *buttonPanel = new QWidget(this);
    buttonPanel->setObjectName(QStringLiteral("Panel1"));
    buttonPanel->setFixedHeight(41);
    // The line is outside the layout, so it gets a fixed width larger than the window; the panel
    // clips what sticks out.
    makeBevelLine(buttonPanel, QStringLiteral("Bevel1"))->setGeometry(0, 0, 2000, 2);
    auto *buttons = new QHBoxLayout(buttonPanel);
    buttons->setContentsMargins(16, 8, 16, 8);
    removeButton = new QPushButton(QStringLiteral("取消标记(&D)"), buttonPanel);
    removeButton->setObjectName(QStringLiteral("btnRemove"));
    importButton = new QPushButton(QStringLiteral("导入(&I)..."), buttonPanel);
    importButton->setObjectName(QStringLiteral("btnImport"));
    exportButton = new QPushButton(QStringLiteral("导出(&E)..."), buttonPanel);
    exportButton->setObjectName(QStringLiteral("btnExport"));
    closeButton = new QPushButton(QStringLiteral("关闭(&C)"), buttonPanel);
    closeButton->setObjectName(QStringLiteral("btnClose"));
    buttons->addWidget(removeButton);
    buttons->addWidget(importButton);
    buttons->addWidget(exportButton);
    buttons->addStretch(1);
    buttons->addWidget(closeButton);
    layout->addWidget(buttonPanel);

    connect(addButton, &QPushButton::clicked, this, &TMarksForm::onAdd);
    connect(numberEdit, &QLineEdit::returnPressed, this, &TMarksForm::onAdd);
    connect(removeButton, &QPushButton::clicked, this, &TMarksForm::onRemove);
    connect(importButton, &QPushButton::clicked, this, &TMarksForm::onImport);
    connect(exportButton, &QPushButton::clicked, this, &TMarksForm::onExport);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    // toggled also fires on setChecked(), not just on a click, so code that sets this box must
    // block its signals first.
    connect(hangUpBox, &QCheckBox::toggled, this, [this](bool on) {
        if (SetHangUpBlockedCalls(on))
            return;
        showMessage(QStringLiteral("无法写入设置文件：") + SystemSettingsFile(), kErrorCaption, MsgIcon::Error);
        // Putting the box back to the stored setting would otherwise emit toggled again and start
        // another write from inside this handler.
        const QSignalBlocker quiet(hangUpBox);
        hangUpBox->setChecked(HangUpBlockedCalls());
    });

    // Comes last because it fills hangUpBox, markList and countLabel, which must exist by then.
    reload();
}

TMarksForm *TMarksForm::showMarks()
{
    TMarksForm *form = FormInstance<TMarksForm>::ensure([] { return std::make_unique<TMarksForm>(); });
    // Marks set in the caller window or the history since it was last shown.
    form->reload();
    form->show();
    form->raise();
    form->activateWindow();
    return form;
}

// Rows, items and boxes from before the call are gone afterwards, so callers must not keep row
// numbers or pointers across it.
void TMarksForm::reload()
{
    {
        // Showing the stored setting must not count as a user's change and write it back.
        const QSignalBlocker quiet(hangUpBox);
        hangUpBox->setChecked(HangUpBlockedCalls());
    }
    QList<std::pair<QString, CallerMark>> all;
    QString error;
    // The result is dropped on purpose of flow: after the message the table is still rebuilt, from
    // whatever `all` holds.
    if (!marks_.All(&all, &error))
        fail(error);
    // Going down to zero rows drops the old items and boxes before the new rows are made.
    markList->setRowCount(0);
    markList->setRowCount(int(all.size()));
    for (int row = 0; row < int(all.size()); ++row) {
        const auto &[number, mark] = all[row];
        markList->setItem(row, 0, new QTableWidgetItem(number));
        auto *choice = new QComboBox(markList);
        choice->setObjectName(QStringLiteral("cmbRowMark"));
        fillMarkChoices(choice);
        // A mark that is not among the choices gives index -1, which leaves the box with nothing
        // selected.
        choice->setCurrentIndex(choice->findData(int(mark)));
        // activated fires for a user's choice only, so the setCurrentIndex() above saves nothing.
        // The lambda keeps the number rather than the row, because rows may have moved by the time
        // the queued call runs.
        connect(choice, &QComboBox::activated, this, [this, choice, number](int index) {
            const auto chosen = CallerMark(choice->itemData(index).toInt());
            // Saving fills the list afresh, this box included: not while it signals.
            QMetaObject::invokeMethod(
                this, [this, number, chosen] { setMarkOf(number, chosen); }, Qt::QueuedConnection);
        });
        markList->setCellWidget(row, 1, choice);
    }
    countLabel->setText(QStringLiteral("共 %1 个号码").arg(all.size()));
}

// Reads the widgets, not marks_, so a choice just made but not yet saved is included. Relies on
// reload() having given each row an item and a box.
QList<std::pair<QString, CallerMark>> TMarksForm::shownMarks() const
{
    QList<std::pair<QString, CallerMark>> shown;
    for (int row = 0; row < markList->rowCount(); ++row) {
        const auto *choice = qobject_cast<QComboBox *>(markList->cellWidget(row, 1));
        shown.append({markList->item(row, 0)->text(), CallerMark(choice->currentData().toInt())});
    }
    return shown;
}

// The constant false lets callers report and leave in one statement, `return fail(error)`.
bool TMarksForm::fail(const QString &error)
{
    showMessage(error, kErrorCaption, MsgIcon::Error);
    return false;
}

// On failure the typed number stays in the field, so the user can correct it and try again.
bool TMarksForm::onAdd()
{
    QString error;
    if (!marks_.SetMark(numberEdit->text(), CallerMark(markBox->currentData().toInt()), &error))
        return fail(error);
    numberEdit->clear();
    reload();
    return true;
}

// With 3 rows, 0 to 2 are accepted; anything else returns false without a message.
bool TMarksForm::setMarkAt(int row, CallerMark mark)
{
    if (row < 0 || row >= markList->rowCount())
        return false;
    return setMarkOf(markList->item(row, 0)->text(), mark);
}

// Reloads even when saving failed: the row's box already shows the new choice and has to go back
// to the stored mark. The message comes after that.
bool TMarksForm::setMarkOf(const QString &number, CallerMark mark)
{
    QString error;
    const bool ok = marks_.SetMark(number, mark, &error);
    reload();
    return ok || fail(error);
}

bool TMarksForm::onRemove()
{
    const QModelIndexList rows = markList->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        showMessage(QStringLiteral("没有号码被选择！"), kSystemCaption);
        return false;
    }
    // The list allows a single selection, so the first row is the only one.
    return setMarkAt(rows.first().row(), CallerMark::None);
}

// With 12 imported and 2 bad lines the text has two lines; with no bad lines the second is left
// out.
QString TMarksForm::importedText(const MarksImport &result)
{
    QString text = QStringLiteral("已导入 %1 个号码标记。").arg(result.Imported);
    if (result.BadLines > 0)
        text += QStringLiteral("\n%1 行没有号码或标记无法识别，已跳过。").arg(result.BadLines);
    return text;
}

bool TMarksForm::importFrom(const QString &path)
{
    MarksImport result;
    QString error;
    const bool ok = marks_.ImportFile(path, &result, &error);
    // Done before the result is looked at, so the table matches marks_ after a failed import too.
    reload();
    if (!ok)
        return fail(error);
    // Skipped lines turn the icon into a warning, but the import still counts as successful.
    showMessage(importedText(result), kCaption, result.BadLines > 0 ? MsgIcon::Warning : MsgIcon::Information);
    return true;
}

bool TMarksForm::exportTo(const QString &path)
{
    QString error;
    if (!marks_.ExportFile(path, &error))
        return fail(error);
    // The number told is the table's row count, as of the last reload().
    showMessage(QStringLiteral("已导出 %1 个号码标记。").arg(markList->rowCount()), kCaption, MsgIcon::Information);
    return true;
}

void TMarksForm::onImport()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("导入号码标记"), QString(),
                                                      QStringLiteral("CSV 文件 (*.csv);;所有文件 (*)"));
    // A cancelled dialog gives an empty path, and nothing happens.
    if (!path.isEmpty())
        importFrom(path);
}

void TMarksForm::onExport()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("导出号码标记"), QStringLiteral("号码标记"),
                                                      QStringLiteral("CSV 文件 (*.csv)"));
    if (path.isEmpty())
        return;
    // "marks" becomes "marks.csv", while "marks.CSV" stays as it is.
    exportTo(path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive) ? path : path + QStringLiteral(".csv"));
}

} // namespace quorix
