/*
 * Runs a modal wizard of four overlaid pages that picks where caller data comes from and writes
 * that choice to the settings. Each real showing resets the dialog and loads the stored source;
 * the page switching then leads from the source page either to the customer and business tables,
 * or to the account list, or straight to Finish. The lists xFields_ and yFields_ hold the column
 * choices, and the grids are redrawn from them after each change. Two guards keep code from
 * looking like the user: filling_ for the grids and signal blockers for the combo boxes. Closing
 * by any button ends in done(), which drops the lists and the connection.
 */
#include "datasource/ui/DatabaseDlg.h"

#include "database/ConnectionString.h"
#include "database/DbQuery.h"
#include "datasource/DataSourceSettings.h"
#include "datasource/ui/DblinkForm.h"
#include "platform/Error.h"
#include "platform/MessageBox.h"
#include "platform/ProgramDir.h"
#include "platform/ui/FolderChooser.h"
#include "platform/ui/FormInstance.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTableWidget>

namespace quorix {

namespace {

// Item data roles of this dialog: the first holds a cell's on/off mark in the customer grid, the
// second the database path behind an account row.
constexpr int kMarkRole = Qt::UserRole + 1;
constexpr int kPathRole = Qt::UserRole + 2;
const QString kLoginDb = QStringLiteral("LoginDB.mdb");
const QString kReplaceDatabaseQuestion =
    QStringLiteral("现在的客户资料来自数据库。改用本地通讯簿后，数据库连接、查询与字段名称将不再使用"
                   "（原设置保留在Quoria.ini.bak中）。\n确定改用本地通讯簿吗？");
const QString kAppliedMessage = QStringLiteral("设置成功！新的数据源已经生效，下一个来电即按它查找客户资料。");

// Draws the customer grid as the users know it: the name column on the tooltip
// colour, texts 2 pixels in, a set mark 12 pixels in from the cell's left.
class CustomerGridDelegate final : public QStyledItemDelegate {
public:
    // Keeps only the address of the pixmap, so the pixmap must outlive any painting done through
    // this delegate.
    CustomerGridDelegate(const QPixmap *mark, QObject *parent) : QStyledItemDelegate(parent), mark_(mark) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The view uses one painter for many cells, so the pen set here must not leak into the
        // next cell.
        painter->save();
        const QRect r = option.rect;
        const QPalette &pal = option.palette;
        const bool selected = option.state & QStyle::State_Selected;
        // The name column keeps its own colour even when selected; there the focus rectangle below
        // is the only sign of the current cell.
        if (index.column() == 0)
            painter->fillRect(r, pal.color(QPalette::ToolTipBase));
        else
            painter->fillRect(r, pal.color(selected ? QPalette::Highlight : QPalette::Base));
        painter->setPen(pal.color(index.column() == 0 ? QPalette::ToolTipText
                                                      : (selected ? QPalette::HighlightedText : QPalette::Text)));
        const QString text = index.data(Qt::DisplayRole).toString();
        if (!text.isEmpty())
            painter->drawText(r.adjusted(2, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop, text);
        if (index.data(kMarkRole).toBool())
            painter->drawPixmap(r.left() + 12, r.top(), *mark_);
        if (index.column() == 0 && (option.state & QStyle::State_HasFocus)) {
            QStyleOptionFocusRect focus;
            focus.rect = r;
            focus.palette = pal;
            focus.backgroundColor = pal.color(QPalette::ToolTipBase);
            option.widget->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, option.widget);
        }
        painter->restore();
    }

private:
    const QPixmap *mark_;
};

QPixmap makeMark()
{
    QPixmap pm(16, 16);
    // A new pixmap has undefined content, so it is cleared before the tick is drawn; the cell's
    // background then shows through.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 128, 0), 2.5));
    p.drawPolyline(QPolygonF({QPointF(3, 8), QPointF(6.5, 12), QPointF(13, 4)}));
    return pm;
}

QPixmap makePicture(int w, int h)
{
    QPixmap pm(w, h);
    QPainter p(&pm);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, QColor(0, 64, 160));
    g.setColorAt(1, QColor(120, 180, 240));
    p.fillRect(pm.rect(), g);
    // A database: three stacked discs.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(QColor(255, 255, 255, 60));
    const int cx = w / 2;
    // Drawn from the bottom up so that each disc overlaps the one beneath it. With a height of 256
    // the centres lie at 158, 128 and 98.
    for (int i = 2; i >= 0; --i)
        p.drawEllipse(QPointF(cx, h / 2 - 30 + i * 30), 40, 14);
    return pm;
}

QLabel *label(QWidget *parent, const QString &text, int x, int y)
{
    auto *l = new QLabel(text, parent);
    l->move(x, y);
    return l;
}

QPushButton *button(QWidget *parent, const char *name, const QString &text, const QRect &geometry)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(geometry);
    return b;
}

// Replaces the entries without running the slots on currentTextChanged. Qt makes the first entry
// current when an emptied box is filled, so a caller that wants that entry acted on, or wants none
// chosen, has to see to it itself.
void fillCombo(QComboBox *combo, const QStringList &items)
{
    const QSignalBlocker block(combo);
    combo->clear();
    combo->addItems(items);
}

// Finds a column by name whatever its case, and throws instead of returning -1, so the caller can
// use the result as an index unchecked.
int columnIndex(const QStringList &names, const QString &name)
{
    for (int i = 0; i < names.size(); ++i) {
        if (names[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    throw Error(QStringLiteral("账套表Login中没有字段%1").arg(name));
}

} // namespace

TDatabaseDlg::TDatabaseDlg(QWidget *parent) : QDialog(parent), mark_(makeMark())
{
    // The two outside dialogs are reached through callable members, and an empty string from
    // either means that nothing was chosen.
    RunConnectionWizard = [] {
        TDblinkForm *form = TDblinkForm::instance();
        form->exec();
        return form->ConnectString();
    };
    // The qualified name is needed: inside the class, plain ChooseFolder is the member being
    // assigned here, not the free function.
    ChooseFolder = [this](const QString &caption) { return quorix::ChooseFolder(this, caption); };

    setObjectName(QStringLiteral("DatabaseDlg"));
    setWindowTitle(QStringLiteral("数据源设置向导"));
    setModal(true);
    setFixedSize(493, 312);

    // All pages share one rectangle and showPage shows one at a time. They end at 272 of the
    // dialog's 312 pixels, which leaves the strip below for the buttons.
    for (int i = 1; i <= 4; ++i) {
        auto *page = new QWidget(this);
        page->setObjectName(QStringLiteral("Page%1").arg(i));
        page->setGeometry(0, 0, 493, 272);
        pages_.append(page);
    }

    // Page 1: the source.
    QWidget *p = pages_[0];
    auto *image = new QLabel(p);
    image->setObjectName(QStringLiteral("Image1"));
    image->setGeometry(8, 8, 120, 256);
    image->setPixmap(makePicture(120, 256));
    auto *heading = label(p, QStringLiteral("请选择客户资料数据来源..."), 140, 12);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    label(p, QStringLiteral("当本系统监听到来电后，取得来电号码。再根据号码查询"), 140, 44);
    label(p, QStringLiteral("在此指定数据源中的客户资料并显示。"), 140, 64);
    rbAddrBook = new QRadioButton(QStringLiteral("本地通讯簿。查询本机的vCard通讯簿。(&W)"), p);
    rbAddrBook->setObjectName(QStringLiteral("rbAddrBook"));
    rbAddrBook->setGeometry(140, 100, 345, 20);
    rbExternal = new QRadioButton(QStringLiteral("外部数据源。查询外部系统数据库或数据文件。(&O)"), p);
    rbExternal->setObjectName(QStringLiteral("rbExternal"));
    rbExternal->setGeometry(140, 136, 345, 20);
    rbVelmar = new QRadioButton(QStringLiteral("Velmar进销存数据源。（本软件作者提供的             "), p);
    rbVelmar->setObjectName(QStringLiteral("rbVelmar"));
    rbVelmar->setGeometry(140, 172, 345, 20);
    // The choice's text goes on in this label, whose shortcut chooses it.
    label(p, QStringLiteral("仓库管理软件）(&D)          "), 160, 194)->setBuddy(rbVelmar);

    // Page 2: the customer table.
    p = pages_[1];
    label(p, QStringLiteral("选择数据源    "), 12, 8)->setFont(bold);
    label(p, QStringLiteral("选择客户资料表:    "), 12, 38);
    customerTableBox = new QComboBox(p);
    customerTableBox->setObjectName(QStringLiteral("ComboBox1"));
    // Being editable, the box reports every keystroke as a text change, so its slot has to cope
    // with half-typed table names.
    customerTableBox->setEditable(true);
    customerTableBox->setGeometry(116, 34, 220, 22);
    chooseSourceButton = button(p, "BitBtn1", QStringLiteral("选择数据源"), QRect(344, 32, 100, 25));
    customerFieldGrid = new QTableWidget(1, 4, p);
    customerFieldGrid->setObjectName(QStringLiteral("StringGrid1"));
    customerFieldGrid->setGeometry(8, 64, 446, 200);
    customerFieldGrid->verticalHeader()->hide();
    customerFieldGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    customerFieldGrid->setItemDelegate(new CustomerGridDelegate(&mark_, customerFieldGrid));
    btnUp = button(p, "btnUp", QStringLiteral("↑"), QRect(460, 120, 25, 25));
    btnDown = button(p, "btnDown", QStringLiteral("↓"), QRect(460, 156, 25, 25));

    // Page 3: the Velmar account.
    p = pages_[2];
    label(p, QStringLiteral("Velmar进销存系统账套选择   "), 12, 8)->setFont(bold);
    label(p, QStringLiteral("在此选择一个Velmar进销存系统的账套作为你的外部数据源      "), 12, 30);
    label(p, QStringLiteral("Velmar进销存安装路径：  "), 12, 58);
    velmarFolderEdit = new QLineEdit(p);
    velmarFolderEdit->setObjectName(QStringLiteral("PathEdit1"));
    velmarFolderEdit->setReadOnly(true);
    velmarFolderEdit->setGeometry(150, 54, 250, 21);
    chooseFolderButton = button(p, "Button1", QStringLiteral("选择路径"), QRect(406, 52, 75, 25));
    label(p, QStringLiteral("账   套   列   表：  "), 12, 88);
    // Two columns are visible; the account's path travels in kPathRole on the item of the first
    // one.
    accounts_ = new QStandardItemModel(0, 2, this);
    accounts_->setHorizontalHeaderLabels({QStringLiteral("账套名称"), QStringLiteral("公司名称")});
    accounts_->horizontalHeaderItem(0)->setTextAlignment(Qt::AlignCenter);
    accounts_->horizontalHeaderItem(1)->setTextAlignment(Qt::AlignCenter);
    accountGrid = new QTableView(p);
    accountGrid->setObjectName(QStringLiteral("DBGrid1"));
    accountGrid->setModel(accounts_);
    accountGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    accountGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    accountGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    accountGrid->verticalHeader()->hide();
    accountGrid->setColumnWidth(0, 100);
    accountGrid->setColumnWidth(1, 150);
    accountGrid->setGeometry(150, 84, 331, 140);
    accountPathEdit = new QLineEdit(p);
    accountPathEdit->setObjectName(QStringLiteral("DBEdit1"));
    accountPathEdit->setReadOnly(true);
    accountPathEdit->setGeometry(150, 234, 250, 21);
    testAccountButton = button(p, "Button2", QStringLiteral("测试账套"), QRect(406, 232, 75, 25));

    // Page 4: the business table.
    p = pages_[3];
    label(p, QStringLiteral("业务信息设置    "), 12, 8)->setFont(bold);
    label(p, QStringLiteral("请在此配置来电时查看客户相关的业务信息                       "), 12, 28);
    label(p, QStringLiteral("第一步：选择业务表(如出库记录表)                    "), 12, 52);
    businessTableBox = new QComboBox(p);
    businessTableBox->setObjectName(QStringLiteral("ComboBox2"));
    businessTableBox->setEditable(true);
    businessTableBox->setGeometry(28, 72, 220, 22);
    label(p, QStringLiteral("第二步：设置业务表与客户资料表的关联关系，以及来电时显示哪些列、叫什么"), 12, 102);
    relationGrid = new QTableWidget(1, 4, p);
    relationGrid->setObjectName(QStringLiteral("StringGrid2"));
    relationGrid->setGeometry(8, 122, 446, 142);
    relationGrid->verticalHeader()->hide();
    relationGrid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                  QAbstractItemView::AnyKeyPressed);
    relationGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    // A child of the page rather than of the grid: it floats over the current cell of the second
    // column and has to be moved by hand, see placeRelatedFieldBox.
    relatedFieldBox = new QComboBox(p);
    relatedFieldBox->setObjectName(QStringLiteral("ComboBox3"));
    relatedFieldBox->hide();
    btnBizUp = button(p, "btnBizUp", QStringLiteral("↑"), QRect(460, 160, 25, 25));
    btnBizDown = button(p, "btnBizDown", QStringLiteral("↓"), QRect(460, 196, 25, 25));
    btnBizUp->setToolTip(QStringLiteral("来电窗口中此列前移"));
    btnBizDown->setToolTip(QStringLiteral("来电窗口中此列后移"));

    // Button strip.
    btnPrev = button(this, "btnPrev", QStringLiteral("< 上一步(&B) "), QRect(196, 280, 85, 25));
    btnNext = button(this, "btnNext", QStringLiteral("下一步(&N) >"), QRect(285, 280, 85, 25));
    // Same rectangle as Next, because the last page of each route shows Finish in its place.
    btnFinish = button(this, "btnFinish", QStringLiteral("完成(&F)"), QRect(285, 280, 85, 25));
    btnCancel = button(this, "btnCancel", QStringLiteral("取消(&C)"), QRect(400, 280, 85, 25));
    // Focus landing on Finish or Cancel (when Next hides under it) must not
    // make either the button Enter presses.
    btnFinish->setAutoDefault(false);
    btnCancel->setAutoDefault(false);

    // A change of choice fires twice, for the button going off and the one going on. The slot
    // reads the buttons' state instead of an argument, so both runs end alike.
    connect(rbAddrBook, &QRadioButton::toggled, this, &TDatabaseDlg::onSourceChosen);
    connect(rbExternal, &QRadioButton::toggled, this, &TDatabaseDlg::onSourceChosen);
    connect(rbVelmar, &QRadioButton::toggled, this, &TDatabaseDlg::onSourceChosen);
    connect(btnNext, &QPushButton::clicked, this, &TDatabaseDlg::onNext);
    connect(btnPrev, &QPushButton::clicked, this, &TDatabaseDlg::onBack);
    connect(btnFinish, &QPushButton::clicked, this, &TDatabaseDlg::onFinish);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(chooseSourceButton, &QPushButton::clicked, this, &TDatabaseDlg::onChooseDataSource);
    connect(customerTableBox, &QComboBox::currentTextChanged, this, &TDatabaseDlg::onCustomerTableChanged);
    connect(businessTableBox, &QComboBox::currentTextChanged, this, &TDatabaseDlg::onBusinessTableChanged);
    connect(relatedFieldBox, &QComboBox::currentTextChanged, this, &TDatabaseDlg::onRelatedFieldChanged);
    connect(customerFieldGrid, &QTableWidget::cellClicked, this, &TDatabaseDlg::onCustomerFieldClicked);
    connect(relationGrid, &QTableWidget::currentCellChanged, this,
            [this](int row, int column) { onRelationCellSelected(row, column); });
    // The floating combo box does not scroll with the grid, so each scroll step places it anew or
    // hides it.
    connect(relationGrid->horizontalScrollBar(), &QScrollBar::valueChanged, this, &TDatabaseDlg::placeRelatedFieldBox);
    connect(relationGrid->verticalScrollBar(), &QScrollBar::valueChanged, this, &TDatabaseDlg::placeRelatedFieldBox);
    connect(btnUp, &QPushButton::clicked, this, &TDatabaseDlg::onMoveFieldUp);
    connect(btnDown, &QPushButton::clicked, this, &TDatabaseDlg::onMoveFieldDown);
    connect(btnBizUp, &QPushButton::clicked, this, &TDatabaseDlg::onMoveBusinessFieldUp);
    connect(btnBizDown, &QPushButton::clicked, this, &TDatabaseDlg::onMoveBusinessFieldDown);
    // A click in the third column turns the column's display in the caller window on or off. The
    // bounds check also rejects the blank row shown when there are no fields.
    connect(relationGrid, &QTableWidget::cellClicked, this, [this](int row, int column) {
        if (column == 2 && row >= 0 && row < yFields_.size()) {
            yFields_[row].hidden = !yFields_[row].hidden;
            fillRelationGrid();
            markChanged();
        }
    });
    connect(relationGrid, &QTableWidget::cellChanged, this, &TDatabaseDlg::onBusinessColumnEdited);
    // Label texts of the customer grid live only in its cells until Finish, so an edit needs no
    // more than the changed mark.
    connect(customerFieldGrid, &QTableWidget::cellChanged, this, [this](int, int column) {
        if (!filling_ && column == 3)
            markChanged();
    });
    connect(chooseFolderButton, &QPushButton::clicked, this, &TDatabaseDlg::onChooseVelmarFolder);
    connect(testAccountButton, &QPushButton::clicked, this, &TDatabaseDlg::onTestAccount);
    connect(accountGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) { selectAccount(current); });
}

TDatabaseDlg::~TDatabaseDlg() = default;

TDatabaseDlg *TDatabaseDlg::instance()
{
    return FormInstance<TDatabaseDlg>::ensure([] { return std::make_unique<TDatabaseDlg>(); });
}

void TDatabaseDlg::showEvent(QShowEvent *event)
{
    // Only a real showing starts afresh, not the window system showing it again.
    if (!event->spontaneous())
        startOver();
    QDialog::showEvent(event);
}

// Brings the dialog back to its first page and then loads the stored source. The order matters:
// the account list must be filled before the stored account is looked up in it, and changed_ is
// cleared last because the steps before it set it through the same slots a user's action would.
void TDatabaseDlg::startOver()
{
    xFields_.clear();
    yFields_.clear();
    rbAddrBook->setChecked(true);
    showPage(1, false, true, false);

    customerFieldGrid->setHorizontalHeaderLabels({QStringLiteral("表字段"), QStringLiteral("查看字段"),
                                                  QStringLiteral("电话号码"), QStringLiteral("映射字段名")});
    const int customerWidths[] = {150, 70, 70, 150};
    for (int c = 0; c < 4; ++c)
        customerFieldGrid->setColumnWidth(c, customerWidths[c]);
    relationGrid->setHorizontalHeaderLabels({QStringLiteral("业务表字段"), QStringLiteral("客户表字段"),
                                             QStringLiteral("显示"), QStringLiteral("显示名称")});
    const int relationWidths[] = {120, 120, 50, 130};
    for (int c = 0; c < 4; ++c)
        relationGrid->setColumnWidth(c, relationWidths[c]);
    fillCustomerGrid();
    fillRelationGrid();

    accounts_->removeRows(0, accounts_->rowCount());
    accountPathEdit->clear();
    // cleanPath drops a trailing slash, and the file name is appended directly to this text, so
    // the slash is put back. A data directory of X/Data/ gives X/Store/.
    velmarFolderEdit->setText(QDir::cleanPath(UserDataDir() + QStringLiteral("../Store")) + QLatin1Char('/'));
    // Tested here first because OpenAccountList would greet the user with a warning box if the
    // file is missing.
    if (QFileInfo(velmarFolderEdit->text() + kLoginDb).isFile())
        OpenAccountList();
    else
        velmarFolderEdit->clear();

    loadStoredSource();
    changed_ = false;
    updateDefaultButton();
}

// Checks the radio button of the stored source and loads its details. Page 1 must already be
// current, since onSourceChosen swaps Next and Finish only there.
void TDatabaseDlg::loadStoredSource()
{
    const StoredDataSource stored = ReadStoredDataSource();
    // Remembered for onFinish, which asks before a stored database source gives way to the address
    // book.
    storedKind_ = stored.Kind;
    if (stored.Kind == DataSourceKind::Database) {
        rbExternal->setChecked(true);
        loadExternal(stored.Choice);
    } else if (stored.Kind == DataSourceKind::Velmar) {
        rbVelmar->setChecked(true);
        selectStoredAccount(stored.AccountDatabasePath);
    } else {
        rbAddrBook->setChecked(true);
    }
}

void TDatabaseDlg::loadExternal(const ExternalDatabaseChoice &stored)
{
    // Taken over before the database is tried, so these survive a failed opening.
    connectString_ = stored.ConnectString;
    customerTable_ = stored.CustomerTable;
    businessTable_ = stored.BusinessTable;
    QStringList tables;
    QStringList customerColumns;
    QStringList businessColumns;
    // One failure skips the remaining reads, so any of the three lists may stay empty; the Restore
    // functions then work from the stored columns.
    try {
        externalDb_.Close();
        externalDb_.Open(connectString_);
        tables = externalDb_.TableNames();
        customerColumns = externalDb_.ColumnNames(stored.CustomerTable);
        if (!stored.BusinessTable.isEmpty())
            businessColumns = externalDb_.ColumnNames(stored.BusinessTable);
    } catch (const Error &) {
        // The database is out of reach now: the stored choice is still shown, so
        // finishing keeps it; "选择数据源" says what is wrong.
    }
    fillCombo(customerTableBox, tables);
    fillCombo(businessTableBox, tables);
    {
        // Without the blockers, setting the texts would run the table slots, which read the
        // columns again and build fields without the stored marks.
        const QSignalBlocker blockCustomer(customerTableBox);
        const QSignalBlocker blockBusiness(businessTableBox);
        // indexOf gives -1 for a table that is not in the list, which selects no entry; setting
        // the text afterwards still puts the stored name in the box.
        customerTableBox->setCurrentIndex(int(tables.indexOf(stored.CustomerTable)));
        customerTableBox->setCurrentText(stored.CustomerTable);
        businessTableBox->setCurrentIndex(int(tables.indexOf(stored.BusinessTable)));
        businessTableBox->setCurrentText(stored.BusinessTable);
    }
    QStringList rowLabels;
    xFields_ = RestoreCustomerFields(stored, customerColumns, &rowLabels);
    QStringList relatable;
    for (const TxField &f : std::as_const(xFields_))
        relatable.append(f.name);
    // The leading blank entry is how the user takes a column out of the relation again.
    fillCombo(relatedFieldBox, QStringList{QString()} + relatable);
    fillCustomerGrid();
    // Needs the cells fillCustomerGrid has just made. The flag keeps cellChanged from counting the
    // stored labels as edits; the blank row of an empty list gets an empty text from value().
    filling_ = true;
    for (int r = 0; r < customerFieldGrid->rowCount(); ++r)
        customerFieldGrid->item(r, 3)->setText(rowLabels.value(r));
    filling_ = false;
    yFields_ = RestoreBusinessFields(stored, businessColumns);
    fillRelationGrid();
}

void TDatabaseDlg::selectStoredAccount(const QString &path)
{
    for (int r = 0; r < accounts_->rowCount(); ++r) {
        if (accounts_->index(r, 0).data(kPathRole).toString() == path) {
            // Moving the current row runs selectAccount, which fills the path box.
            accountGrid->setCurrentIndex(accounts_->index(r, 0));
            return;
        }
    }
    // Not in the list shown (or no list): the stored account stays the choice.
    accountGrid->setCurrentIndex(QModelIndex());
    // Has to follow the clearing of the current row, because that can run selectAccount, which
    // would blank this box.
    accountPathEdit->setText(path);
}

void TDatabaseDlg::markChanged()
{
    changed_ = true;
    updateDefaultButton();
}

// Decides which button Enter presses: Next where it is shown, otherwise Finish, and Finish only
// after a change. Opening the wizard and pressing Enter therefore does not rewrite the settings.
void TDatabaseDlg::updateDefaultButton()
{
    // isHidden() tells whether the button itself was hidden, regardless of whether the dialog
    // around it is on screen yet.
    const bool next = !btnNext->isHidden();
    btnNext->setDefault(next);
    btnFinish->setDefault(!next && !btnFinish->isHidden() && changed_);
}

// Leaves no page, no Next and no Finish showing and Back disabled; showPage relies on this blank
// state and then turns on just what its page needs.
void TDatabaseDlg::hideAllPages()
{
    for (QWidget *page : std::as_const(pages_))
        page->hide();
    btnNext->hide();
    btnFinish->hide();
    btnPrev->setEnabled(false);
}

void TDatabaseDlg::showPage(int page, bool next, bool finish, bool prevEnabled)
{
    // Next going away under the focus (even for a moment, between pages) would
    // hand it on to Cancel, which Enter then presses: it stays on Next, or goes
    // to Finish in its place, which does nothing on Enter until something was
    // changed.
    const bool nextHadFocus = btnNext->hasFocus();
    // The focus was noted beforehand because hiding Next takes it away.
    hideAllPages();
    page_ = page;
    pages_[page - 1]->show();
    btnNext->setVisible(next);
    btnFinish->setVisible(finish);
    btnPrev->setEnabled(prevEnabled);
    updateDefaultButton();
    if (nextHadFocus && next)
        btnNext->setFocus();
    else if (nextHadFocus && finish)
        btnFinish->setFocus();
}

void TDatabaseDlg::onSourceChosen()
{
    // On the other pages showPage alone decides about Next and Finish.
    if (page_ != 1)
        return;
    const bool addressBook = rbAddrBook->isChecked();
    // The address book needs no further page, so it can be finished at once; the other two sources
    // lead on.
    btnNext->setVisible(!addressBook);
    btnFinish->setVisible(addressBook);
    markChanged();
}

// The routes are 1, 2, 4 for an external database and 1, 3 for an account. Page 3 and page 4 end
// in Finish, so they have no case here.
void TDatabaseDlg::onNext()
{
    if (page_ == 1 && rbExternal->isChecked())
        showPage(2, true, false, true);
    else if (page_ == 1 && rbVelmar->isChecked())
        showPage(3, false, true, true);
    else if (page_ == 2 && rbExternal->isChecked())
        showPage(4, false, true, true);
}

void TDatabaseDlg::onBack()
{
    // Page 1 comes back with Next, since only the two sources with further pages lead away from
    // it.
    if (page_ == 2 || page_ == 3)
        showPage(1, true, false, false);
    else if (page_ == 4)
        showPage(2, true, false, true);
}

// Takes a new connection string and reloads both table lists from it. An empty string means the
// connection wizard gave nothing, and all stays as it was.
void TDatabaseDlg::onChooseDataSource()
{
    const QString connectString = RunConnectionWizard();
    if (connectString.isEmpty())
        return;
    connectString_ = connectString;
    markChanged();
    QStringList tables;
    try {
        externalDb_.Close();
        externalDb_.Open(connectString);
        tables = externalDb_.TableNames();
    } catch (const Error &e) {
        // The lists keep what they had.
        ShowWarningBox(QStringLiteral("数据库无法打开：") + e.message());
        return;
    }
    fillCombo(customerTableBox, tables);
    fillCombo(businessTableBox, tables);
    {
        // Filling the box made its first table current; index -1 undoes that, so no business table
        // looks chosen before the user picks one.
        const QSignalBlocker block(businessTableBox);
        businessTableBox->setCurrentIndex(-1);
    }
    // fillCombo was silent, so the slot is called by hand to load the columns of the customer
    // table now in the box.
    onCustomerTableChanged();
}

// Reads the columns of the table named in the box and starts its field list afresh, which drops
// the shown and phone marks. With no open connection or an empty name nothing changes.
void TDatabaseDlg::onCustomerTableChanged()
{
    const QString table = customerTableBox->currentText();
    if (!externalDb_.IsOpen() || table.isEmpty())
        return;
    QStringList columns;
    try {
        columns = externalDb_.ColumnNames(table);
    } catch (const Error &) {
        return; // a name still being typed
    }
    // Reached only when the columns could be read, so customerTable_ never takes a half-typed name
    // from here.
    customerTable_ = table;
    markChanged();
    fillCombo(relatedFieldBox, QStringList{QString()} + columns);
    xFields_ = MakeCustomerFields(columns);
    fillCustomerGrid();
}

// Rebuilds the first three columns from xFields_ but keeps the label cells. It runs after every
// change to the list, since the cells hold copies and do not follow it.
void TDatabaseDlg::fillCustomerGrid()
{
    // Setting items emits cellChanged, and without this flag a redraw would count as an edit.
    filling_ = true;
    // An empty list still gets one blank row, so the grid is never bare; f is null for that row.
    const int rows = std::max<int>(1, int(xFields_.size()));
    customerFieldGrid->setRowCount(rows);
    const bool editable = !xFields_.isEmpty();
    for (int r = 0; r < rows; ++r) {
        const TxField *f = r < xFields_.size() ? &xFields_[r] : nullptr;
        for (int c = 0; c < 3; ++c) {
            auto *item = new QTableWidgetItem(c == 0 && f ? f->name : QString());
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            if (c == 1)
                item->setData(kMarkRole, f && f->shown);
            if (c == 2)
                item->setData(kMarkRole, f && f->phone);
            // setItem deletes the item that was in the cell, so no pointer to an old one may be
            // kept across a refill.
            customerFieldGrid->setItem(r, c, item);
        }
        // Column 3 belongs to the row: its text stays whatever field moves in.
        QTableWidgetItem *labelItem = customerFieldGrid->item(r, 3);
        if (!labelItem) {
            labelItem = new QTableWidgetItem;
            customerFieldGrid->setItem(r, 3, labelItem);
        }
        // The blank row takes no label, as there is no field to give it to.
        labelItem->setFlags(editable ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable
                                     : Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    }
    customerFieldGrid->viewport()->update();
    filling_ = false;
}

void TDatabaseDlg::onCustomerFieldClicked(int row, int column)
{
    // The blank row of an empty list is clickable too but has no field behind it.
    if (row < 0 || row >= xFields_.size())
        return;
    if (column == 1)
        xFields_[row].shown = !xFields_[row].shown;
    else if (column == 2)
        xFields_[row].phone = !xFields_[row].phone;
    else
        return;
    fillCustomerGrid();
    markChanged();
}

void TDatabaseDlg::onMoveFieldUp()
{
    // With no current cell the row is -1, which MoveFieldUp refuses.
    const int row = customerFieldGrid->currentRow();
    if (MoveFieldUp(xFields_, row)) {
        markChanged();
        fillCustomerGrid();
        // The selection follows the field, so repeated clicks keep moving the same one: from row 3
        // it goes to row 2. The column may be -1, hence the max.
        customerFieldGrid->setCurrentCell(row - 1, std::max(0, customerFieldGrid->currentColumn()));
    }
}

void TDatabaseDlg::onMoveFieldDown()
{
    const int row = customerFieldGrid->currentRow();
    // Refused on the last row, so row + 1 below is a valid row.
    if (MoveFieldDown(xFields_, row)) {
        markChanged();
        fillCustomerGrid();
        customerFieldGrid->setCurrentCell(row + 1, std::max(0, customerFieldGrid->currentColumn()));
    }
}

// The counterpart for the business table: a name whose columns can be read replaces yFields_, and
// with it all relations, labels and hidden marks set so far.
void TDatabaseDlg::onBusinessTableChanged()
{
    const QString table = businessTableBox->currentText();
    if (!externalDb_.IsOpen() || table.isEmpty())
        return;
    QStringList columns;
    try {
        columns = externalDb_.ColumnNames(table);
    } catch (const Error &) {
        return;
    }
    businessTable_ = table;
    markChanged();
    yFields_ = MakeBusinessFields(columns);
    fillRelationGrid();
}

// Rebuilds the whole grid from yFields_. Unlike the customer grid, nothing is kept in the cells,
// so a label moves along with its field.
void TDatabaseDlg::fillRelationGrid()
{
    filling_ = true;
    // The combo box belongs to a cell whose content is about to change; it returns when a cell of
    // the second column becomes current again.
    relatedFieldBox->hide();
    const int rows = std::max<int>(1, int(yFields_.size()));
    relationGrid->setRowCount(rows);
    constexpr Qt::ItemFlags fixed = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    for (int r = 0; r < rows; ++r) {
        const TyField *f = r < yFields_.size() ? &yFields_[r] : nullptr;
        const QString texts[] = {f ? f->name : QString(), f ? f->related : QString(), QString(),
                                 f ? f->label : QString()};
        for (int c = 0; c < 4; ++c) {
            auto *item = new QTableWidgetItem(texts[c]);
            item->setFlags(c == 3 && f ? fixed | Qt::ItemIsEditable : fixed);
            // The display mark is an icon for fields that are not hidden, so it is the reverse of
            // the flag.
            if (c == 2 && f && !f->hidden)
                item->setData(Qt::DecorationRole, mark_);
            relationGrid->setItem(r, c, item);
        }
    }
    filling_ = false;
}

void TDatabaseDlg::onBusinessColumnEdited(int row, int column)
{
    // The filling_ test keeps redraws out, and the column test keeps out the text
    // onRelatedFieldChanged writes into the second column.
    if (filling_ || column != 3 || row < 0 || row >= yFields_.size())
        return;
    yFields_[row].label = relationGrid->item(row, column)->text();
    markChanged();
}

void TDatabaseDlg::onMoveBusinessFieldUp()
{
    const int row = relationGrid->currentRow();
    if (MoveFieldUp(yFields_, row)) {
        markChanged();
        fillRelationGrid();
        // Column 0 is chosen so that the combo box, which opens for column 1, does not pop up
        // after a move.
        relationGrid->setCurrentCell(row - 1, 0);
    }
}

void TDatabaseDlg::onMoveBusinessFieldDown()
{
    const int row = relationGrid->currentRow();
    if (MoveFieldDown(yFields_, row)) {
        markChanged();
        fillRelationGrid();
        relationGrid->setCurrentCell(row + 1, 0);
    }
}

// Opens the combo box over a cell of the second column that has a field behind it, and hides it
// for any other cell.
void TDatabaseDlg::onRelationCellSelected(int row, int column)
{
    if (column != 1 || row < 0 || row >= yFields_.size()) {
        relatedFieldBox->hide();
        return;
    }
    {
        // Showing the stored relation must not write it back. If the related column is not in the
        // list, findText gives -1 and the box is blank while the field keeps its value.
        const QSignalBlocker block(relatedFieldBox);
        relatedFieldBox->setCurrentIndex(relatedFieldBox->findText(yFields_[row].related));
    }
    placeRelatedFieldBox();
}

void TDatabaseDlg::placeRelatedFieldBox()
{
    const int row = relationGrid->currentRow();
    const int column = relationGrid->currentColumn();
    if (column != 1 || row < 0 || row >= yFields_.size()) {
        relatedFieldBox->hide();
        return;
    }
    // The cell in the grid's own coordinates.
    const QRect cell = relationGrid->visualRect(relationGrid->model()->index(row, column))
                           .translated(relationGrid->viewport()->geometry().topLeft());
    // The box is a child of the page, so the grid's own position is added. With the grid at 8,
    // 122, a cell at 121, 25 puts the box at 133, 151.
    relatedFieldBox->setGeometry(cell.left() + relationGrid->x() + 4, relationGrid->y() + cell.top() + 4,
                                 relationGrid->columnWidth(column) - 4, relationGrid->rowHeight(row) - 4);
    // Hidden once the cell has scrolled off to the left or its top reaches the lower edge: in a
    // grid 142 high, a top of 138 is already too low.
    const bool visible = cell.left() > 5 && cell.top() + 4 < relationGrid->height();
    relatedFieldBox->setVisible(visible);
    if (visible)
        relatedFieldBox->raise();
}

void TDatabaseDlg::onRelatedFieldChanged()
{
    // Other code fills this box with signals blocked, so a change arriving here is the user's and
    // belongs to the current row.
    const int row = relationGrid->currentRow();
    if (row < 0 || row >= yFields_.size())
        return;
    // The blank entry gives an empty string, and MakeExternalDatabaseChoice leaves such a field
    // out of the relation.
    yFields_[row].related = relatedFieldBox->currentText();
    relationGrid->item(row, 1)->setText(yFields_[row].related);
    markChanged();
}

void TDatabaseDlg::onChooseVelmarFolder()
{
    const QString path = ChooseFolder(QStringLiteral("选择Velmar进销存管理系统安装路径"));
    if (path.isEmpty()) {
        ShowInfoBox(QStringLiteral("没有选中路径！"));
        return;
    }
    velmarFolderEdit->setText(path);
    OpenAccountList();
}

// Reads the accounts from the login database in the chosen folder into the list. The old list is
// dropped only once the file is known to exist; a failure after that leaves the rows read so far.
void TDatabaseDlg::OpenAccountList()
{
    const QString folder = velmarFolderEdit->text();
    // The file name is appended as it is, so the folder text must end with a separator.
    if (!QFileInfo(folder + kLoginDb).isFile()) {
        ShowWarningBox(QStringLiteral("路径错,请重新选择Velmar进销存安装路径!"));
        return;
    }
    accounts_->removeRows(0, accounts_->rowCount());
    accountPathEdit->clear();
    accountListDb_.Close();
    try {
        accountListDb_.Open(VelmarAccountListConnectString(folder, VelmarDatabasePassword()));
        DbQuery login(&accountListDb_);
        login.SetSql(QStringLiteral("select * from Login"));
        login.Open();
        const QStringList names = login.FieldNames();
        // Columns are found by name, so their order in the table does not matter. A missing one
        // throws and ends in the same warning as a database that cannot be opened.
        const int name = columnIndex(names, QStringLiteral("Name"));
        const int company = columnIndex(names, QStringLiteral("CoName"));
        const int path = columnIndex(names, QStringLiteral("Path"));
        for (login.First(); !login.Eof(); login.Next()) {
            auto *nameItem = new QStandardItem(login.FieldText(name));
            nameItem->setData(login.FieldText(path), kPathRole);
            accounts_->appendRow({nameItem, new QStandardItem(login.FieldText(company))});
        }
    } catch (const Error &e) {
        ShowWarningBox(QStringLiteral("Velmar进销存数据库可能被破坏!") + e.message());
        return;
    }
    // Like an opened table, the list stands on its first account.
    if (accounts_->rowCount() > 0)
        accountGrid->setCurrentIndex(accounts_->index(0, 0));
}

void TDatabaseDlg::selectAccount(const QModelIndex &index)
{
    // The path is read from the first column, whichever cell of the row is current; an invalid
    // index, as when the list is emptied, clears the box.
    accountPathEdit->setText(index.isValid() ? accounts_->index(index.row(), 0).data(kPathRole).toString() : QString());
    markChanged();
}

// Looks only at whether the path names an existing file; the database itself is not opened.
void TDatabaseDlg::onTestAccount()
{
    const QString path = accountPathEdit->text();
    if (path.isEmpty())
        ShowInfoBox(QStringLiteral("没有选择账套,请在列表框内选择!"));
    else if (!QFileInfo(path).isFile())
        ShowWarningBox(QStringLiteral("无效账套,请重新选择!"));
    else
        ShowInfoBox(QStringLiteral("有效账套!"));
}

// Gathers the labels from the grid and hands the whole choice to the settings writer. A false
// result comes with a text in error, which onFinish shows while the wizard stays open.
bool TDatabaseDlg::finishExternal(QString *error)
{
    QStringList rowLabels;
    // Labels are paired with fields by row, which holds because the grid is refilled after each
    // move.
    for (int r = 0; r < xFields_.size(); ++r) {
        const QTableWidgetItem *item = customerFieldGrid->item(r, 3);
        rowLabels.append(item ? item->text() : QString());
    }
    return WriteExternalDatabaseSettings(MakeExternalDatabaseChoice(connectString_, customerTable_, xFields_, rowLabels,
                                                                    businessTableBox->currentText(), yFields_),
                                         error);
}

void TDatabaseDlg::onFinish()
{
    // Asked only when a stored database source would be replaced by the address book. Any answer
    // but Yes leaves both the settings and the wizard as they are.
    if (rbAddrBook->isChecked() && IsDatabaseKind(storedKind_) &&
        showMessage(kReplaceDatabaseQuestion, kSystemCaption, MsgIcon::Question, MsgButtons::YesNo) != MsgResult::Yes)
        return;
    QString incomplete;
    try {
        if (rbAddrBook->isChecked())
            WriteAddressBookSettings();
        else if (rbVelmar->isChecked())
            WriteVelmarSettings(accountPathEdit->text());
        else if (!finishExternal(&incomplete)) {
            ShowInfoBox(incomplete);
            return;
        }
    } catch (const Error &e) {
        showMessage(e.message(), kErrorCaption, MsgIcon::Error);
        return;
    }
    // Sent after the settings are written, so a listener that reads them finds the new source, and
    // before the message that says it is in effect.
    Q_EMIT sourceChanged();
    ShowInfoBox(kAppliedMessage);
    accept();
}

// Accepting and rejecting both pass through here, so this is the one place for cleaning up. The
// combo boxes are emptied with signals blocked, and the lists are built again by startOver at the
// next showing.
void TDatabaseDlg::done(int result)
{
    externalDb_.Close();
    fillCombo(customerTableBox, {});
    fillCombo(businessTableBox, {});
    fillCombo(relatedFieldBox, {});
    relatedFieldBox->hide();
    xFields_.clear();
    yFields_.clear();
    QDialog::done(result);
}

} // namespace quorix
