/*
 * Exercises the connection wizard through its real widgets: tests find controls by object name,
 * press buttons and compare the panels, message boxes and connection string that result. The usual
 * path is to create the form, replace its list or file-chooser callbacks, show it, pick a kind of
 * database, press Next and then Test, Finish or Cancel. The slots share one test object, whose
 * temporary directory holds the SQLite file made in initTestCase. Modal dialogs are answered by a
 * handler that has to be installed before the click that opens them.
 */
#include "database/ConnectionString.h"
#include "datasource/ui/DblinkForm.h"
#include "datasource/ui/NewDsnDlg.h"
#include "support/OdbcTestEnvironment.h"
#include "support/TestSupport.h"
#include "support/ui/ModalDriver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace quorix;
using namespace Qt::StringLiterals;

class TestDblinkForm : public QObject {
    Q_OBJECT

    test::OdbcTestEnvironment odbc_;
    // Lives as long as the test object, so kh.db stays usable for every slot. Nothing may create
    // missing.mdb here, because failedTestKeepsItsString needs that path to lead nowhere.
    QTemporaryDir dir_;
    QString database_;

    // Searches all descendants, hidden pages included, for a control of type T with this object
    // name. A missing control ends the whole run through qFatal: QVERIFY returns without a value,
    // so it cannot be used in a helper that returns a pointer. The default T is enough where only
    // visibility matters.
    template <class T = QWidget> static T *child(QWidget *w, const char *name)
    {
        T *c = w->findChild<T *>(QLatin1String(name));
        if (!c)
            qFatal("no control %s", name);
        return c;
    }
    static void setText(QWidget *w, const char *name, const QString &text) { child<QLineEdit>(w, name)->setText(text); }
    // The click is delivered synchronously, so the connected slots have finished when this
    // returns, including any modal dialog they ran.
    static void click(QWidget *w, const char *name) { QTest::mouseClick(child<QPushButton>(w, name), Qt::LeftButton); }
    // Leaves the first page, so the kind of database has to be chosen before this is called.
    static void showParameters(TDblinkForm &form) { click(&form, "btnNext"); }

private Q_SLOTS:
    void initTestCase();
    void kindsThatCanBeChosen_data();
    void kindsThatCanBeChosen();
    void shortcutMarkersOnlyWhereTheyWork();
    void sqliteFileIsChosenAndTested();
    void spreadsheetIsChosenAndTested();
    void emptyDataSourceNameSaysWhatToDo();
    void newDataSourceFileIsChosen();
    void finishBuildsTheString_data();
    void finishBuildsTheString();
    void dataSourceList_data();
    void dataSourceList();
    void testThenCancelHandsBackNothing();
    void failedTestKeepsItsString();
    void emptyPasswordGreysTheBox();
    void accessFileDialogOffersAccdb();
    void newDataSourceIsAddedAndListed();
};

void TestDblinkForm::initTestCase()
{
    database_ = dir_.filePath(u"kh.db"_s);
    {
        // The connection and the query live in an inner block because Qt requires every object
        // using a connection to be gone before removeDatabase; otherwise it warns that the
        // connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"make"_s);
        db.setDatabaseName(database_);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(u"create table Cust (ID integer, Name text, Tel text)"_s));
    }
    QSqlDatabase::removeDatabase(u"make"_s);
}

// The usable column must be in sorted order, since the test sorts what it finds. The hints follow
// the test's own order list with the usable kinds left out: for FreeTDS the five left are
// rbInterBase, rbSqlServer, rbParadox, rbOracle and rbSybase, giving Firebird, FreeTDS, Paradox,
// Oracle, FreeTDS.
void TestDblinkForm::kindsThatCanBeChosen_data()
{
    QTest::addColumn<QStringList>("drivers"); // unixODBC's list
    QTest::addColumn<QStringList>("usable");
    QTest::addColumn<QString>("checked");
    QTest::addColumn<QStringList>("hints"); // the package or the way named beside each kind not offered
    QTest::newRow("PostgreSQL driver") << QStringList{u"PostgreSQL Unicode"_s}
                                       << QStringList{u"rbAccess"_s, u"rbODBC"_s, u"rbSQLite"_s, u"rbSpreadsheet"_s}
                                       << u"rbODBC"_s
                                       << QStringList{u"Firebird"_s, u"tdsodbc"_s, u"Paradox"_s, u"Oracle"_s,
                                                      u"tdsodbc"_s};
    // Without a driver rbODBC is not offered either, so the initial choice moves to rbSQLite and a
    // sixth hint, odbc-postgresql, comes first.
    QTest::newRow("no ODBC driver") << QStringList{} << QStringList{u"rbAccess"_s, u"rbSQLite"_s, u"rbSpreadsheet"_s}
                                    << u"rbSQLite"_s << QStringList{u"odbc-postgresql"_s, u"Firebird"_s, u"tdsodbc"_s,
                                                                    u"Paradox"_s,         u"Oracle"_s,   u"tdsodbc"_s};
    // With the driver present the SQL Server and Sybase kinds are still not offered; only their
    // hint changes, from tdsodbc to FreeTDS.
    QTest::newRow("FreeTDS") << QStringList{u"FreeTDS"_s}
                             << QStringList{u"rbAccess"_s, u"rbODBC"_s, u"rbSQLite"_s, u"rbSpreadsheet"_s}
                             << u"rbODBC"_s
                             << QStringList{u"Firebird"_s, u"FreeTDS"_s, u"Paradox"_s, u"Oracle"_s, u"FreeTDS"_s};
}

void TestDblinkForm::kindsThatCanBeChosen()
{
    QFETCH(QStringList, drivers);
    QFETCH(QStringList, usable);
    QFETCH(QString, checked);
    QFETCH(QStringList, hints);
    TDblinkForm form;
    // Set before show() so that the row's drivers, not those installed on the machine, decide what
    // is offered.
    form.DriverList = [drivers] { return drivers; };
    form.show();
    QVERIFY(child<QRadioButton>(&form, checked.toLatin1().constData())->isChecked());
    QStringList offered;
    for (QRadioButton *rb : form.findChildren<QRadioButton *>()) {
        // isVisible() is true only if all parents are visible too, so this has to run while the
        // first page is showing.
        if (rb->isEnabled() && rb->isVisible())
            offered << rb->objectName();
    }
    // The sort compares character codes, so capitals come before small letters: rbSQLite precedes
    // rbSpreadsheet because 'Q' sorts before 'p'.
    offered.sort();
    QCOMPARE(offered, usable);
    // Every kind not offered says, in one line, what it would take.
    const QStringList order = {u"rbODBC"_s,      u"rbAccess"_s,  u"rbSQLite"_s, u"rbSpreadsheet"_s, u"rbInterBase"_s,
                               u"rbSqlServer"_s, u"rbParadox"_s, u"rbOracle"_s, u"rbSybase"_s};
    QStringList shown;
    for (const QString &kind : order) {
        auto *hint = child<QLabel>(&form, (kind + u"Hint"_s).toLatin1().constData());
        // A hint and its kind exclude each other: a usable kind must show no hint, and any other
        // kind must show one.
        QCOMPARE(hint->isVisible(), !usable.contains(kind));
        if (hint->isVisible()) {
            QVERIFY(!hint->text().contains(u'\n'));
            shown << hint->text();
        }
    }
    // Comparing the sizes first keeps shown[i] in range below, as a failed QCOMPARE leaves the
    // function.
    QCOMPARE(shown.size(), hints.size());
    for (int i = 0; i < hints.size(); ++i)
        QVERIFY2(shown[i].contains(hints[i]), qPrintable(shown[i]));
    QCOMPARE(child<QLineEdit>(&form, "edtMdbUser")->text(), u"Admin"_s);
    QCOMPARE(child<QLineEdit>(&form, "edtOdbcPassword")->echoMode(), QLineEdit::Password);
    // Nothing has been tested or finished yet, so there is no string to hand back.
    QCOMPARE(form.ConnectString(), QString());
}

void TestDblinkForm::finishBuildsTheString_data()
{
    QTest::addColumn<bool>("access");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("expected");
    QTest::newRow("odbc") << false << u"Sales"_s << u"sa"_s
                          << u"Provider=MSDASQL.1;Persist Security Info=False;User ID=sa;Password=;Data Source=Sales"_s;
    // The spaces around the path must be gone from the expected string. The user column is not
    // typed in for Access; Admin comes from the form's own default.
    QTest::newRow("access") << true << u"  D:\\data\\kh.mdb  "_s << u"Admin"_s
                            << u"Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source=D:\\data\\kh.mdb;Persist "
                               u"Security Info=False;Jet OLEDB:Database Password="_s;
}

void TestDblinkForm::finishBuildsTheString()
{
    QFETCH(bool, access);
    QFETCH(QString, source);
    QFETCH(QString, user);
    QFETCH(QString, expected);
    TDblinkForm form;
    // Each name in the list text is closed by #0#, so this offers the single source Sales.
    form.DataSourceList = [] { return u"Sales#0#"_s; };
    form.show();
    if (access)
        child<QRadioButton>(&form, "rbAccess")->setChecked(true);
    showParameters(form);
    // Exactly one of the two panels may be visible, so the pair of checks also catches a page that
    // shows both.
    QVERIFY(child(&form, access ? "pnlAccess" : "pnlODBC")->isVisible());
    QVERIFY(!child(&form, access ? "pnlODBC" : "pnlAccess")->isVisible());
    if (access) {
        setText(&form, "edtMdbFile", source);
    } else {
        child<QComboBox>(&form, "cbDSN")->setEditText(source);
        setText(&form, "edtOdbcUser", user);
    }
    click(&form, "btnFinish");
    QCOMPARE(form.result(), int(QDialog::Accepted));
    QCOMPARE(form.ConnectString(), expected);
}

void TestDblinkForm::dataSourceList_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("two") << u"A#0#B#0#"_s << QStringList{u"A"_s, u"B"_s};
    // A name counts only once its #0# has been read, so the unclosed B is dropped and just A is
    // listed.
    QTest::newRow("no closing separator") << u"A#0#B"_s << QStringList{u"A"_s};
    QTest::newRow("empty") << QString() << QStringList{};
}

void TestDblinkForm::dataSourceList()
{
    QFETCH(QString, text);
    QFETCH(QStringList, names);
    TDblinkForm form;
    // Captured by reference, which holds because text is declared before the form and outlives it.
    form.DataSourceList = [&text] { return text; };
    form.show();
    auto *dsn = child<QComboBox>(&form, "cbDSN");
    // Typed before the list is first filled, so the last check proves that refilling keeps the
    // user's text.
    dsn->setEditText(u"typed"_s);
    // Shown twice: filled afresh, not appended to.
    showParameters(form);
    // Going back to the first page makes the second Next enter the parameter page again. A fill
    // that appended would turn A, B into A, B, A, B.
    child<QTabWidget>(&form, "PageControl1")->setCurrentIndex(0);
    showParameters(form);
    QStringList listed;
    for (int i = 0; i < dsn->count(); ++i)
        listed << dsn->itemText(i);
    QCOMPARE(listed, names);
    QCOMPARE(dsn->currentText(), u"typed"_s);
}

// Pressing Test already makes the string available while the form is open; Cancel must then clear
// it. Closing by the title bar behaves differently, as failedTestKeepsItsString shows.
void TestDblinkForm::testThenCancelHandsBackNothing()
{
    test::RecordingMessageBoxes boxes;
    TDblinkForm form;
    form.show();
    child<QRadioButton>(&form, "rbAccess")->setChecked(true);
    showParameters(form);
    // An SQLite file named in an Access string opens as SQLite.
    setText(&form, "edtMdbFile", database_);
    click(&form, "btnTest");
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown[0].text, u"测试连接成功!"_s);
    QCOMPARE(boxes.shown[0].icon, MsgIcon::Information);
    QCOMPARE(boxes.shown[0].caption, u"系统提示"_s);
    QVERIFY(form.ConnectString().contains(database_));
    click(&form, "btnCancel");
    QCOMPARE(form.result(), int(QDialog::Rejected));
    QCOMPARE(form.ConnectString(), QString());
}

void TestDblinkForm::failedTestKeepsItsString()
{
    test::RecordingMessageBoxes boxes;
    TDblinkForm form;
    form.show();
    child<QRadioButton>(&form, "rbAccess")->setChecked(true);
    showParameters(form);
    // Only the path is made here, not the file, so the connection has to fail and the message has
    // to name this path.
    const QString missing = dir_.filePath(u"missing.mdb"_s);
    setText(&form, "edtMdbFile", missing);
    click(&form, "btnTest");
    QCOMPARE(boxes.shown.size(), 1);
    QVERIFY(boxes.shown[0].text.startsWith(u"测试连接失败："_s));
    QVERIFY2(boxes.shown[0].text.contains(missing), qPrintable(boxes.shown[0].text)); // the error's own text
    QCOMPARE(boxes.shown[0].icon, MsgIcon::Warning);
    // Closed by the title bar: the tested string is handed back.
    form.close();
    QCOMPARE(form.ConnectString(), u"Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source="_s + missing +
                                       u";Persist Security Info=False;Jet OLEDB:Database Password="_s);
}

void TestDblinkForm::emptyPasswordGreysTheBox()
{
    TDblinkForm form;
    auto *password = child<QLineEdit>(&form, "edtSqlPassword");
    auto *empty = child<QCheckBox>(&form, "chkEmptyPassword");
    empty->setChecked(true);
    QVERIFY(!password->isEnabled());
    // Both colours are read from the palette while the field is disabled, so the background must
    // match the button colour. After the box is cleared, the background must equal that of a
    // default QPalette, which means the override was removed.
    QCOMPARE(password->palette().color(QPalette::Base), password->palette().color(QPalette::Button));
    empty->setChecked(false);
    QVERIFY(password->isEnabled());
    QCOMPARE(password->palette().color(QPalette::Base), QPalette().color(QPalette::Base));
}

void TestDblinkForm::accessFileDialogOffersAccdb()
{
    TDblinkForm form;
    form.show();
    child<QRadioButton>(&form, "rbAccess")->setChecked(true);
    showParameters(form);
    const QString file = dir_.filePath(u"kh.accdb"_s);
    // An empty file is enough, because the test only picks it and never connects to it.
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QStringList filters;
    QString title;
    // The handler runs inside the click on btnBrowse, so filters and title are already filled in
    // when that click returns.
    test::onNextModal<QFileDialog>([&](QFileDialog *d) {
        filters = d->nameFilters();
        title = d->windowTitle();
        d->selectFile(file);
        // QFileDialog declares accept() as protected, so it is called by name through the
        // meta-object system.
        QMetaObject::invokeMethod(d, "accept");
    });
    click(&form, "btnBrowse");
    QCOMPARE(title, u"选择数据库文件"_s);
    QVERIFY2(filters.join(u';').contains(u"*.accdb"_s), qPrintable(filters.join(u';')));
    QVERIFY(filters.join(u';').contains(u"*.mdb"_s));
    QCOMPARE(child<QLineEdit>(&form, "edtMdbFile")->text(), file);
}

void TestDblinkForm::newDataSourceIsAddedAndListed()
{
    if (!odbc_.available())
        QSKIP("SQLite3 ODBC driver not installed");
    test::RecordingMessageBoxes boxes;
    TDblinkForm form;
    form.show();
    showParameters(form);
    auto *dsn = child<QComboBox>(&form, "cbDSN");
    // The name has to be absent at first, or finding it later would not prove that it was added.
    QCOMPARE(dsn->findText(u"KhNew"_s), -1);

    test::onNextModal<TNewDsnDlg>([&](TNewDsnDlg *d) {
        child<QLineEdit>(d, "edtName")->setText(u"KhNew"_s);
        auto *driver = child<QComboBox>(d, "cbDriver");
        driver->setCurrentText(u"SQLite3"_s);
        auto *keys = child<QTableWidget>(d, "gridKeys");
        // Column 0 holds the key name and column 1 its value. Checking the name first ensures that
        // the path goes into the Database key.
        QCOMPARE(keys->item(0, 0)->text(), u"Database"_s);
        keys->item(0, 1)->setText(database_);
        click(d, "btnOk");
    });
    click(&form, "btnNewDsn");
    // Adding a source succeeds silently; the box counted below comes from the connection test
    // alone.
    QCOMPARE(boxes.shown.size(), 0);
    QVERIFY(dsn->findText(u"KhNew"_s) >= 0);
    QCOMPARE(dsn->currentText(), u"KhNew"_s);
    click(&form, "btnTest");
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown[0].text, u"测试连接成功!"_s);

    // A refused name: told why, nothing added, the list as it was.
    const int count = dsn->count();
    test::onNextModal<TNewDsnDlg>([&](TNewDsnDlg *d) {
        child<QLineEdit>(d, "edtName")->setText(u"Bad;Name"_s);
        click(d, "btnOk");
        // Still being visible after OK shows that the dialog refused the name instead of closing.
        QVERIFY(d->isVisible());
    });
    click(&form, "btnNewDsn");
    QCOMPARE(boxes.shown.size(), 2);
    // Index 1 is the refusal, since index 0 is still the earlier connection test.
    QVERIFY(boxes.shown[1].text.contains(u"Bad;Name"_s));
    QCOMPARE(dsn->count(), count);
    QCOMPARE(dsn->currentText(), u"KhNew"_s);
}

void TestDblinkForm::shortcutMarkersOnlyWhereTheyWork()
{
    TDblinkForm form;
    // A label's marker works only with a buddy to take the focus; anywhere else it shows as typed.
    for (QLabel *l : form.findChildren<QLabel *>()) {
        if (l->text().contains(u'&'))
            QVERIFY2(l->buddy(), qPrintable(l->text()));
        QVERIFY2(!l->text().contains(u"C:\\"_s), qPrintable(l->text()));
    }
    // Tooltips have no shortcut markers, so an ampersand there would be shown to the user. The
    // search covers pages not yet visited, and the form need not be shown.
    for (QWidget *w : form.findChildren<QWidget *>())
        QVERIFY2(!w->toolTip().contains(u'&'), qPrintable(w->toolTip()));
}

void TestDblinkForm::sqliteFileIsChosenAndTested()
{
    test::RecordingMessageBoxes boxes;
    TDblinkForm form;
    // Stands in for the file dialog, so btnSqliteBrowse fills the field without a modal handler.
    form.ChooseSqliteFile = [this] { return database_; };
    form.show();
    child<QRadioButton>(&form, "rbSQLite")->setChecked(true);
    showParameters(form);
    QVERIFY(child(&form, "pnlSQLite")->isVisible());
    click(&form, "btnSqliteBrowse");
    QCOMPARE(child<QLineEdit>(&form, "edtSqliteFile")->text(), database_);
    click(&form, "btnTest");
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown[0].text, u"测试连接成功!"_s);
    click(&form, "btnFinish");
    // The whole string is compared with the shared builder's result, then the provider is read
    // back through the parser, so both helpers have to agree with the form.
    QCOMPARE(form.ConnectString(), SqliteConnectString(database_));
    QCOMPARE(ConnectStringValue(form.ConnectString(), u"Provider"_s), u"SQLite"_s);
}

void TestDblinkForm::spreadsheetIsChosenAndTested()
{
    // Declared before the form, so the sheet still exists until the form has been destroyed.
    QTemporaryDir dir;
    const QString sheet = dir.filePath(u"客户.csv"_s);
    test::writeFile(sheet, u"姓名,电话\r\n张三,07551234567\r\n"_s.toUtf8());
    test::RecordingMessageBoxes boxes;
    TDblinkForm form;
    form.ChooseSpreadsheetFile = [&] { return sheet; };
    form.show();
    child<QRadioButton>(&form, "rbSpreadsheet")->setChecked(true);
    showParameters(form);
    QVERIFY(child(&form, "pnlSpreadsheet")->isVisible());
    click(&form, "btnSheetBrowse");
    QCOMPARE(child<QLineEdit>(&form, "edtSheetFile")->text(), sheet);
    click(&form, "btnTest");
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown[0].text, u"测试连接成功!"_s);
    click(&form, "btnFinish");
    QCOMPARE(form.ConnectString(), u"Provider=Spreadsheet;Data Source="_s + sheet);
}

void TestDblinkForm::emptyDataSourceNameSaysWhatToDo()
{
    test::RecordingMessageBoxes boxes;
    TDblinkForm form;
    form.DataSourceList = [] { return QString(); };
    // A driver is listed although there are no sources, so the ODBC kind is available and its name
    // field is left empty.
    form.DriverList = [] { return QStringList{u"SQLite3"_s}; };
    form.show();
    showParameters(form);
    click(&form, "btnTest");
    QCOMPARE(boxes.shown.size(), 1);
    QVERIFY2(boxes.shown[0].text.contains(u"没有填写ODBC数据源名称"_s), qPrintable(boxes.shown[0].text));
    // A closing full-width colon would mean a failure prefix with no reason after it.
    QVERIFY(!boxes.shown[0].text.endsWith(u"："_s));
}

void TestDblinkForm::newDataSourceFileIsChosen()
{
    TNewDsnDlg dialog;
    dialog.ChooseDatabaseFile = [this] { return database_; };
    auto *driver = child<QComboBox>(&dialog, "cbDriver");
    // The driver list is replaced so that the test does not depend on the installed drivers.
    // Starting with PostgreSQL makes the later choice of SQLite3 a real change, which has to bring
    // up the browse button.
    driver->clear();
    driver->addItems({u"PostgreSQL Unicode"_s, u"SQLite3"_s});
    driver->setCurrentText(u"PostgreSQL Unicode"_s);
    dialog.show();
    QVERIFY(!child(&dialog, "btnBrowse")->isVisible()); // a server, no file
    driver->setCurrentText(u"SQLite3"_s);
    QVERIFY(child(&dialog, "btnBrowse")->isVisible());
    click(&dialog, "btnBrowse");
    QCOMPARE(child<QTableWidget>(&dialog, "gridKeys")->item(0, 1)->text(), database_);
}

// Supplies main() with the application object that widgets need. The moc output is included after
// it because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TestDblinkForm)
#include "tst_dblinkform.moc"
