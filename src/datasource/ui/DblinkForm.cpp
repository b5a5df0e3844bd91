/*
 * Asks the user for a kind of database and its parameters and turns them into one connection
 * string. The first tab picks the kind; the second shows that kind's panel, swapped in by
 * onTabChanged. The kinds, hints and panels sit in parallel lists, so one index means the same
 * kind in each. BuildConnectString reads the checked kind's boxes, and both the test and Finish
 * store its result in connectString_, which onCancel empties again. File choosers, driver and data
 * source lists and the new-DSN dialog are called through replaceable functions, which the
 * constructor fills with the real ones.
 */
#include "datasource/ui/DblinkForm.h"

#include "database/ConnectionString.h"
#include "database/DbConnection.h"
#include "database/OdbcSetup.h"
#include "datasource/ui/NewDsnDlg.h"
#include "platform/Error.h"
#include "platform/MessageBox.h"
#include "platform/ProgramDir.h"
#include "platform/ui/FormInstance.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTabWidget>

namespace quorix {

namespace {

// Ends a panel at y 280 of the parameters tab, 10 pixels above btnTest at y 290, so the button
// shared by the kinds is not covered.
constexpr int kPanelHeight = 280;

// The parent owns the label, so callers may drop the pointer; it is returned for cases such as
// setting a buddy.
QLabel *label(QWidget *parent, const QString &text, int x, int y)
{
    auto *l = new QLabel(text, parent);
    l->move(x, y);
    return l;
}

// The object name is what identifies a box whose pointer is not kept, such as edtSqlServer. The
// height is fixed at 21; a password box shows its text masked.
QLineEdit *edit(QWidget *parent, const char *name, int x, int y, int w, bool password = false)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setGeometry(x, y, w, 21);
    if (password)
        e->setEchoMode(QLineEdit::Password);
    return e;
}

// Gives an empty string when the dialog is cancelled or nothing is selected, which the caller
// takes as "leave the box as it is".
QString chooseAccessFile(QWidget *parent)
{
    QFileDialog dialog(parent, QStringLiteral("选择数据库文件"));
    dialog.setObjectName(QStringLiteral("OpenDialog1"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Added to a name typed without a suffix, so "LoginDB" is taken as "LoginDB.mdb".
    dialog.setDefaultSuffix(QStringLiteral("mdb"));
    dialog.setNameFilters({QStringLiteral("Microsoft Access (*.mdb *.accdb)"), QStringLiteral("All Files (*)")});
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

QString chooseSqliteFile(QWidget *parent)
{
    QFileDialog dialog(parent, QStringLiteral("选择数据库文件"));
    dialog.setObjectName(QStringLiteral("SqliteDialog"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Starts the search in the user's data folder, the same one the example path on the SQLite
    // panel points to.
    dialog.setDirectory(UserDataDir());
    dialog.setNameFilters({QStringLiteral("SQLite (*.db *.sqlite *.sqlite3 *.db3)"), QStringLiteral("All Files (*)")});
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

// Works like the other two choosers but starts in the program folder, matching the example on the
// spreadsheet panel. Empty means no file was chosen.
QString chooseSpreadsheetFile(QWidget *parent)
{
    QFileDialog dialog(parent, QStringLiteral("选择电子表格文件"));
    dialog.setObjectName(QStringLiteral("SpreadsheetDialog"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDirectory(ProgramDir());
    dialog.setNameFilters(
        {QStringLiteral("电子表格 (*.xlsx *.xlsm *.ods *.xls *.csv *.txt)"), QStringLiteral("All Files (*)")});
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

// True as soon as one driver name contains one of the words, in any letter case: "FreeTDS" matches
// "TDS", and so does "libtdsodbc". An empty driver list gives false.
bool hasDriver(const QStringList &drivers, const QStringList &words)
{
    for (const QString &d : drivers) {
        for (const QString &w : words) {
            if (d.contains(w, Qt::CaseInsensitive))
                return true;
        }
    }
    return false;
}

// The "空密码" box greys its password box out.
void setEmptyPassword(QLineEdit *password, bool empty)
{
    password->setEnabled(!empty);
    QPalette p = password->palette();
    // The normal colour is taken from a fresh default palette, because the box's own palette may
    // still hold the grey set by an earlier call. The typed password is kept; only the look and
    // the enabled state change.
    p.setColor(QPalette::Base, empty ? p.color(QPalette::Button) : QPalette().color(QPalette::Base));
    password->setPalette(p);
}

} // namespace

// Builds all widgets at fixed positions, which is why the window size is fixed too. The
// replaceable functions are set first, since showUsableKinds at the end already calls DriverList
// and an empty std::function would throw.
TDblinkForm::TDblinkForm(QWidget *parent) : QDialog(parent)
{
    // Produces the names as one text, which fillDataSources parses back into a list; a replacement
    // has to deliver the same text form.
    DataSourceList = [] { return DataSourceListText(OdbcDataSourceNames()); };
    ChooseDatabaseFile = [this] { return chooseAccessFile(this); };
    ChooseSqliteFile = [this] { return chooseSqliteFile(this); };
    ChooseSpreadsheetFile = [this] { return chooseSpreadsheetFile(this); };
    DriverList = [] { return OdbcDriverNames(); };
    // Gives the new data source's name, or an empty string when the dialog was not accepted. The
    // name is read while the dialog object still exists.
    AddDataSource = [this] {
        TNewDsnDlg dialog(this);
        return dialog.exec() == QDialog::Accepted ? dialog.DataSourceName() : QString();
    };

    setObjectName(QStringLiteral("DblinkForm"));
    setWindowTitle(QStringLiteral("数据库连接配置"));
    setModal(true);
    setFixedSize(406, 462);

    auto *banner = new QLabel(QStringLiteral("在此选择您已经存在的数据库系统         "), this);
    banner->setObjectName(QStringLiteral("Panel1"));
    banner->setGeometry(0, 0, 406, 48);
    // Without this the label would not paint its background and the white palette colour set below
    // would have no effect.
    banner->setAutoFillBackground(true);
    QPalette white = banner->palette();
    white.setColor(QPalette::Window, Qt::white);
    banner->setPalette(white);
    banner->setContentsMargins(16, 0, 0, 0);

    tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("PageControl1"));
    tabs->setGeometry(8, 56, 390, 354);
    kindTab = new QWidget;
    kindTab->setObjectName(QStringLiteral("TabSheet1"));
    parametersTab = new QWidget;
    parametersTab->setObjectName(QStringLiteral("TabSheet2"));
    tabs->addTab(kindTab, QStringLiteral("数据库类型"));
    tabs->addTab(parametersTab, QStringLiteral("参数配置"));

    // First tab: the kinds. ODBC (with a driver installed), Access, SQLite and
    // spreadsheets can be chosen; the others say what they would need.
    struct Kind {
        const char *radio;
        const char *panel;
        QString caption;
        bool enabled;
    };
    // The order is a contract: the radio pointers, the panel numbers used below and the hints
    // array in showUsableKinds all rely on it. A kind inserted in the middle shifts every one of
    // them; for example panels_[5] is SQL Server and panels_[8] is Sybase.
    const QList<Kind> kinds = {
        {"rbODBC", "pnlODBC", QStringLiteral("ODBC连接配置"), true},
        {"rbAccess", "pnlAccess", QStringLiteral("Microsoft Access (.mdb) 配置         "), true},
        {"rbSQLite", "pnlSQLite", QStringLiteral("SQLite 数据库文件配置"), true},
        {"rbSpreadsheet", "pnlSpreadsheet", QStringLiteral("电子表格 (Excel/WPS/LibreOffice)"), true},
        {"rbInterBase", "pnlInterBase", QStringLiteral("InterBase配置"), false},
        {"rbSqlServer", "pnlSqlServer", QStringLiteral("Microsoft Sql Server 配置     "), false},
        {"rbParadox", "pnlParadox", QStringLiteral("Paradox 配置     "), false},
        {"rbOracle", "pnlOracle", QStringLiteral("Oracle 配置"), false},
        {"rbSybase", "pnlSybase", QStringLiteral("Sybase 配置"), false},
    };
    for (int i = 0; i < kinds.size(); ++i) {
        auto *rb = new QRadioButton(kinds[i].caption, kindTab);
        rb->setObjectName(QLatin1String(kinds[i].radio));
        rb->setGeometry(24, 12 + i * 30, 340, 20);
        // Only a starting state; showUsableKinds sets it again from the hints before the
        // constructor ends.
        rb->setEnabled(kinds[i].enabled);
        kinds_.append(rb);
        auto *hint = new QLabel(kindTab);
        hint->setObjectName(QLatin1String(kinds[i].radio) + QStringLiteral("Hint"));
        // The hint takes the same row as its radio button, and only one of the two is shown at a
        // time. Rows are 30 pixels apart: index 3 sits at y 102, and the last, index 8, at y 252,
        // still above btnNext at 290.
        hint->setGeometry(24, 12 + i * 30, 346, 20);
        hint->setEnabled(false);
        hint->hide();
        hints_.append(hint);
        auto *panel = new QWidget(parametersTab);
        panel->setObjectName(QLatin1String(kinds[i].panel));
        panel->hide();
        panels_.append(panel);
    }
    rbODBC = kinds_[0];
    rbAccess = kinds_[1];
    rbSQLite = kinds_[2];
    rbSpreadsheet = kinds_[3];
    // The radio buttons share kindTab as parent, so Qt keeps them exclusive and checking one
    // unchecks the others.
    rbODBC->setChecked(true);
    btnNext = new QPushButton(QStringLiteral("下一步>(&N) "), kindTab);
    btnNext->setObjectName(QStringLiteral("btnNext"));
    btnNext->setGeometry(290, 290, 80, 25);

    // ODBC panel.
    QWidget *p = panels_[0];
    label(p, QStringLiteral("ODBC连接配置    "), 12, 8);
    label(p, QStringLiteral("用户/系统"), 24, 40);
    QLabel *dsnLabel = label(p, QStringLiteral("DSN(&M)："), 24, 56);
    cbDSN = new QComboBox(p);
    dsnLabel->setBuddy(cbDSN);
    cbDSN->setObjectName(QStringLiteral("cbDSN"));
    cbDSN->setEditable(true);
    cbDSN->setGeometry(100, 48, 170, 21);
    btnNewDsn = new QPushButton(QStringLiteral("新建(&E)..."), p);
    btnNewDsn->setObjectName(QStringLiteral("btnNewDsn"));
    btnNewDsn->setGeometry(280, 46, 80, 25);
    label(p, QStringLiteral("用户名："), 24, 96);
    edtOdbcUser = edit(p, "edtOdbcUser", 100, 92, 170);
    label(p, QStringLiteral("密     码："), 24, 132);
    edtOdbcPassword = edit(p, "edtOdbcPassword", 100, 128, 170, true);

    // Access panel.
    p = panels_[1];
    label(p, QStringLiteral("数据库文件名称： "), 12, 24);
    edtMdbFile = edit(p, "edtMdbFile", 112, 20, 220);
    btnBrowse = new QPushButton(QStringLiteral("..."), p);
    btnBrowse->setObjectName(QStringLiteral("btnBrowse"));
    btnBrowse->setGeometry(336, 19, 28, 23);
    // cleanPath folds the ".." away for display: a data folder of "/a/b/" is shown as
    // "/a/Store/LoginDB.mdb".
    label(p, QStringLiteral("例：") + QDir::cleanPath(UserDataDir() + QStringLiteral("../Store/LoginDB.mdb")), 24, 52);
    label(p, QStringLiteral("用户名："), 24, 92);
    edtMdbUser = edit(p, "edtMdbUser", 112, 88, 170);
    edtMdbUser->setText(QStringLiteral("Admin"));
    label(p, QStringLiteral("密    码："), 24, 128);
    edtMdbPassword = edit(p, "edtMdbPassword", 112, 124, 170, true);

    // SQLite panel.
    p = panels_[2];
    label(p, QStringLiteral("数据库文件名称： "), 12, 24);
    edtSqliteFile = edit(p, "edtSqliteFile", 112, 20, 220);
    btnSqliteBrowse = new QPushButton(QStringLiteral("..."), p);
    btnSqliteBrowse->setObjectName(QStringLiteral("btnSqliteBrowse"));
    btnSqliteBrowse->setGeometry(336, 19, 28, 23);
    label(p, QStringLiteral("例：") + UserDataDir() + QStringLiteral("customers.db"), 24, 52);
    label(p, QStringLiteral("不需要用户名和密码。"), 24, 80);

    // Spreadsheet panel.
    p = panels_[3];
    label(p, QStringLiteral("电子表格文件： "), 12, 24);
    edtSheetFile = edit(p, "edtSheetFile", 112, 20, 220);
    btnSheetBrowse = new QPushButton(QStringLiteral("..."), p);
    btnSheetBrowse->setObjectName(QStringLiteral("btnSheetBrowse"));
    btnSheetBrowse->setGeometry(336, 19, 28, 23);
    label(p, QStringLiteral("例：") + ProgramDir() + QStringLiteral("客户资料.xlsx"), 24, 52);
    label(p, QStringLiteral("支持 .xlsx、.ods、.csv，只读（.xls 请另存为 .xlsx）。"), 24, 80);
    label(p, QStringLiteral("每个工作表是一张表，第一行是列名；"), 24, 104);
    label(p, QStringLiteral("文件在办公软件中保存后自动重新读取。"), 24, 128);

    // SQL Server panel (not choosable; kept as the users know it).
    p = panels_[5];
    label(p, QStringLiteral("服务器名称： "), 24, 24);
    edit(p, "edtSqlServer", 112, 20, 170);
    label(p, QStringLiteral("用 户 名 称："), 24, 60);
    edit(p, "edtSqlUser", 112, 56, 170);
    label(p, QStringLiteral("登 陆 密 码："), 24, 96);
    // Kept in a member, unlike the other boxes of this panel, because onEmptyPasswordToggled has
    // to reach it.
    edtSqlPassword = edit(p, "edtSqlPassword", 112, 92, 170, true);
    chkEmptyPassword = new QCheckBox(QStringLiteral("空密码"), p);
    chkEmptyPassword->setObjectName(QStringLiteral("chkEmptyPassword"));
    chkEmptyPassword->setGeometry(290, 94, 80, 20);
    label(p, QStringLiteral("数 据 库 名："), 24, 132);
    auto *cbDatabase = new QComboBox(p);
    cbDatabase->setObjectName(QStringLiteral("cbDatabase"));
    cbDatabase->setGeometry(112, 128, 170, 21);

    // Sybase panel.
    p = panels_[8];
    label(p, QStringLiteral("服务器名称： "), 24, 24);
    edit(p, "edtSybServer", 112, 20, 170);
    label(p, QStringLiteral("用  户  名："), 24, 60);
    edit(p, "edtSybUser", 112, 56, 170);
    label(p, QStringLiteral("登 陆 密 码： "), 24, 96);
    edtSybPassword = edit(p, "edtSybPassword", 112, 92, 170, true);
    chkSybEmptyPassword = new QCheckBox(QStringLiteral("空密码"), p);
    chkSybEmptyPassword->setObjectName(QStringLiteral("chkSybEmptyPassword"));
    chkSybEmptyPassword->setGeometry(290, 94, 80, 20);

    // Belongs to the tab and not to a panel, so it stays visible whichever kind's panel is shown.
    btnTest = new QPushButton(QStringLiteral("测试连接(&L)"), parametersTab);
    btnTest->setObjectName(QStringLiteral("btnTest"));
    btnTest->setGeometry(270, 290, 100, 25);

    btnCancel = new QPushButton(QStringLiteral("取消(&C)"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(234, 424, 75, 25);
    btnFinish = new QPushButton(QStringLiteral("完成(&F)"), this);
    btnFinish->setObjectName(QStringLiteral("btnFinish"));
    btnFinish->setGeometry(318, 424, 75, 25);
    // Enter finishes the dialog unless another push button has the focus.
    btnFinish->setDefault(true);

    connect(btnNext, &QPushButton::clicked, this, &TDblinkForm::onNext);
    // The next button and a click on the tab itself both end in currentChanged, so the panel is
    // chosen in one place.
    connect(tabs, &QTabWidget::currentChanged, this, &TDblinkForm::onTabChanged);
    connect(btnNewDsn, &QPushButton::clicked, this, &TDblinkForm::onNewDataSource);
    connect(btnBrowse, &QPushButton::clicked, this, &TDblinkForm::onBrowseDatabaseFile);
    connect(btnSqliteBrowse, &QPushButton::clicked, this, &TDblinkForm::onBrowseSqliteFile);
    connect(btnSheetBrowse, &QPushButton::clicked, this, &TDblinkForm::onBrowseSpreadsheetFile);
    connect(btnTest, &QPushButton::clicked, this, &TDblinkForm::onTestConnection);
    connect(btnFinish, &QPushButton::clicked, this, &TDblinkForm::onFinish);
    connect(btnCancel, &QPushButton::clicked, this, &TDblinkForm::onCancel);
    connect(chkEmptyPassword, &QCheckBox::toggled, this, &TDblinkForm::onEmptyPasswordToggled);
    connect(chkSybEmptyPassword, &QCheckBox::toggled, this, &TDblinkForm::onEmptyPasswordToggled);
    // Must come last: it goes through the finished kinds and hints and may move the selection to
    // rbSQLite.
    showUsableKinds();
}

// A spontaneous event comes from the window system, for instance when a minimised window is
// restored, and does not ask for the drivers again.
void TDblinkForm::showEvent(QShowEvent *event)
{
    // Drivers may have been installed since the last showing.
    if (!event->spontaneous())
        showUsableKinds();
    QDialog::showEvent(event);
}

// Decides from the installed drivers which kinds can be chosen. An empty hint is itself the mark
// for "usable": the radio button is shown, otherwise the hint replaces it. Access, SQLite and
// spreadsheets are always usable, ODBC needs at least one driver, and the remaining five always
// carry a hint.
void TDblinkForm::showUsableKinds()
{
    const QStringList drivers = DriverList();
    const bool freeTds = hasDriver(drivers, {QStringLiteral("FreeTDS"), QStringLiteral("TDS")});
    const QString viaOdbc = QStringLiteral("：已装FreeTDS，请用ODBC新建数据源");
    const QString tds = QStringLiteral("：请安装Debian软件包 tdsodbc");
    // Empty: the kind can be chosen here. One short line each, what it would take.
    const QString hints[] = {
        drivers.isEmpty() ? QStringLiteral("ODBC：请安装驱动，如 odbc-postgresql、odbc-mariadb") : QString(),
        QString(),
        QString(),
        QString(),
        hasDriver(drivers, {QStringLiteral("Firebird"), QStringLiteral("InterBase")})
            ? QStringLiteral("InterBase：已装Firebird驱动，请用ODBC新建数据源")
            : QStringLiteral("InterBase：Debian没有Firebird的ODBC驱动"),
        QStringLiteral("Microsoft Sql Server") + (freeTds ? viaOdbc : tds),
        QStringLiteral("Paradox：没有驱动，请导出为Access或SQLite"),
        QStringLiteral("Oracle：需Oracle的Instant Client ODBC驱动"),
        QStringLiteral("Sybase") + (freeTds ? viaOdbc : tds),
    };
    for (int i = 0; i < kinds_.size(); ++i) {
        const bool usable = hints[i].isEmpty();
        kinds_[i]->setVisible(usable);
        kinds_[i]->setEnabled(usable);
        hints_[i]->setText(hints[i]);
        hints_[i]->setToolTip(hints[i]);
        hints_[i]->setVisible(!usable);
    }
    // With no driver the ODBC button is hidden but would stay checked, and BuildConnectString
    // would still follow it. The choice moves to SQLite, which needs no ODBC driver here, and
    // stays there even if a driver appears later.
    if (!rbODBC->isEnabled() && rbODBC->isChecked())
        rbSQLite->setChecked(true);
}

TDblinkForm *TDblinkForm::instance()
{
    return FormInstance<TDblinkForm>::ensure([] { return std::make_unique<TDblinkForm>(); });
}

// Follows the checked radio button, not the visible tab or panel, and passes the texts on without
// checking them. Empty when none of the four usable kinds is checked.
QString TDblinkForm::BuildConnectString() const
{
    if (rbODBC->isChecked())
        return OdbcConnectString(edtOdbcUser->text(), edtOdbcPassword->text(), cbDSN->currentText());
    if (rbAccess->isChecked())
        return AccessConnectString(edtMdbUser->text(), edtMdbFile->text(), edtMdbPassword->text());
    if (rbSQLite->isChecked())
        return SqliteConnectString(edtSqliteFile->text());
    if (rbSpreadsheet->isChecked())
        return SpreadsheetConnectString(edtSheetFile->text());
    return {};
}

void TDblinkForm::onNext() { tabs->setCurrentWidget(parametersTab); }

void TDblinkForm::onTabChanged()
{
    if (tabs->currentWidget() != parametersTab)
        return;
    // All panels lie in the same place, so the one from an earlier choice has to go before the new
    // one is shown.
    for (QWidget *panel : std::as_const(panels_))
        panel->hide();
    for (int i = 0; i < kinds_.size(); ++i) {
        if (!kinds_[i]->isChecked())
            continue;
        // Sized on showing, because the tab's width comes from the tab widget's layout and is not
        // set in the constructor.
        panels_[i]->setGeometry(0, 0, parametersTab->width(), kPanelHeight);
        panels_[i]->show();
    }
    // The data sources are read afresh each time the ODBC parameters come up, so entries added
    // outside the dialog appear.
    if (rbODBC->isChecked())
        fillDataSources();
}

void TDblinkForm::fillDataSources()
{
    // The typed name stays while the list is filled afresh.
    const QString typed = cbDSN->currentText();
    cbDSN->clear();
    cbDSN->addItems(ParseDataSourceList(DataSourceList()));
    // Clearing the box drops its text, and filling it would select the first entry. Putting the
    // text back undoes both: an empty box stays empty instead of silently naming the first data
    // source.
    cbDSN->setEditText(typed);
}

void TDblinkForm::onNewDataSource()
{
    const QString name = AddDataSource();
    if (name.isEmpty())
        return;
    fillDataSources();
    // Has to follow fillDataSources, which puts the previously typed text back and would overwrite
    // the new name.
    cbDSN->setEditText(name);
}

void TDblinkForm::onBrowseDatabaseFile()
{
    const QString file = ChooseDatabaseFile();
    if (!file.isEmpty())
        edtMdbFile->setText(file);
}

void TDblinkForm::onBrowseSqliteFile()
{
    const QString file = ChooseSqliteFile();
    if (!file.isEmpty())
        edtSqliteFile->setText(file);
}

void TDblinkForm::onBrowseSpreadsheetFile()
{
    const QString file = ChooseSpreadsheetFile();
    if (!file.isEmpty())
        edtSheetFile->setText(file);
}

// Opens a temporary connection with the current entries and reports the outcome in a box. The
// dialog stays open, and the tested string remains in connectString_ until Finish rebuilds it or
// onCancel clears it.
void TDblinkForm::onTestConnection()
{
    connectString_ = BuildConnectString();
    DbConnection connection;
    try {
        connection.Open(connectString_);
    } catch (const Error &e) {
        // A thrown Error carries the reason, which is shown to the user; the check of IsOpen below
        // covers an Open that returns without a connection.
        ShowWarningBox(QStringLiteral("测试连接失败：") + e.message());
        return;
    }
    if (connection.IsOpen())
        ShowInfoBox(QStringLiteral("测试连接成功!"));
    else
        ShowWarningBox(QStringLiteral("测试连接失败!"));
    connection.Close();
}

void TDblinkForm::onFinish()
{
    // Built again instead of reusing the tested string, since the boxes may have changed after the
    // test. No test is required before finishing.
    connectString_ = BuildConnectString();
    accept();
}

void TDblinkForm::onCancel()
{
    // A test may have left a string behind; without clearing it, a caller reading the string after
    // a cancel would find a connection the user turned down.
    connectString_.clear();
    reject();
}

// Serves both check boxes and sets both password boxes from their current state, so it does not
// matter which one was toggled.
void TDblinkForm::onEmptyPasswordToggled()
{
    setEmptyPassword(edtSqlPassword, chkEmptyPassword->isChecked());
    setEmptyPassword(edtSybPassword, chkSybEmptyPassword->isChecked());
}

void TDblinkForm::keyPressEvent(QKeyEvent *event)
{
    // Escape is the Cancel button, not a close that keeps the string.
    if (event->key() == Qt::Key_Escape) {
        // QDialog's own Escape handling calls reject() directly and would skip the clearing in
        // onCancel, hence the early return.
        onCancel();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace quorix
