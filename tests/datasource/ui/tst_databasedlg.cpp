/*
 * Drives the data source wizard through its widgets, found by object name, and checks what it
 * leaves in Quoria.ini. A test first sets up a temporary installation, because the program folder
 * is a process-wide override, and fills it with small SQLite files that play the customer and
 * account databases. It then clicks through the pages, with callbacks in place of the connection
 * and folder pickers and a recorder in place of message boxes. What was picked goes into the
 * settings file, comes back through ReadDataSourceSettings and, in the longer tests, feeds a
 * caller lookup or the main form's pop-up.
 */
#include "callerinfo/CallerLookup.h"
#include "callerinfo/ui/ShowInfoDlg.h"
#include "callid/PhoneNumber.h"
#include "database/ConnectionString.h"
#include "database/DbQuery.h"
#include "database/SpreadsheetWriters.h"
#include "datasource/DataSourceSettings.h"
#include "datasource/ui/DatabaseDlg.h"
#include "platform/PrivateProfile.h"
#include "platform/ProgramDir.h"
#include "platform/SerialPort.h"
#include "shell/ui/MainForm.h"
#include "support/TestSupport.h"
#include "support/ui/ModalDriver.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace quorix;
using namespace Qt::StringLiterals;

namespace {

// An installation: the program folder "bin" and the Velmar product's "Store"
// beside it, each test in a fresh one.
class Installation {
public:
    // The program folder override is global, so two installations must not be alive at once: the
    // first to go would clear the folder of the other. The ini file written here supplies the
    // database password that accountListInStore later finds in the connection string.
    Installation()
    {
        QDir(root_.path()).mkpath(u"bin"_s);
        QDir(root_.path()).mkpath(u"Store"_s);
        setProgramDirOverride(bin());
        write(bin() + u"sysset.ini"_s, "[Velmar]\r\nDBPassword=Mirta905361\r\n");
    }
    // The body runs before root_ is destroyed, so the override is gone before the folder it names
    // is deleted.
    ~Installation() { setProgramDirOverride(QString()); }
    Installation(const Installation &) = delete;
    Installation &operator=(const Installation &) = delete;

    // bin() and store() end in a slash, so a file name can be appended directly. path() adds none
    // at the end; a folder passed to it has to bring its own, as "Other/" does in chosenFolder.
    QString bin() const { return root_.path() + u"/bin/"_s; }
    QString store() const { return root_.path() + u"/Store/"_s; }
    QString path(const QString &name) const { return root_.path() + u'/' + name; }

    // The folder has to exist already, since QFile creates none. Old content is replaced as a
    // whole, and without the Text flag the "\r\n" in the literals reaches the disk as written.
    static void write(const QString &file, const QByteArray &bytes)
    {
        QFile f(file);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(bytes);
    }
    // A missing file reads as an empty array, just like an empty file. Tests that care about the
    // difference ask QFile::exists.
    static QByteArray read(const QString &file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QTemporaryDir root_;
};

void makeSqlite(const QString &file, const QStringList &statements)
{
    {
        // The inner block ends the life of both `db` and `q` before removeDatabase runs; Qt would
        // otherwise complain that the connection is still in use. Taking the name away again lets
        // the next call reuse "make". The file's extension plays no part, so an .mdb made here is
        // an SQLite file too.
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"make"_s);
        db.setDatabaseName(file);
        if (!db.open())
            qFatal("cannot make %s", qPrintable(file));
        QSqlQuery q(db);
        for (const QString &s : statements) {
            if (!q.exec(s))
                qFatal("%s", qPrintable(s));
        }
    }
    QSqlDatabase::removeDatabase(u"make"_s);
}

// Customers and their orders, reached through an Access string naming an SQLite file.
void makeCustomers(const QString &file)
{
    // Customer 1 has orders 10 and 12, customer 2 has order 11, so a lookup that ignored the
    // relation would return too many. The numbers are stored with their leading 0, and one Mobile
    // is NULL.
    makeSqlite(file, {
                         u"create table Cust (ID integer, Name text, Tel text, Mobile text, Addr text)"_s,
                         u"create table Orders (OrderID integer, CustID integer, Goods text)"_s,
                         u"insert into Cust values (1, '张伟', '07550074321', '13900001111', '深圳')"_s,
                         u"insert into Cust values (2, '李娜', '01087654321', NULL, '北京')"_s,
                         u"insert into Orders values (10, 1, '打印纸')"_s,
                         u"insert into Orders values (11, 2, '硒鼓')"_s,
                         u"insert into Orders values (12, 1, '墨盒')"_s,
                     });
}

const QString kApplied = u"设置成功！新的数据源已经生效，下一个来电即按它查找客户资料。"_s;

QString iniValue(const QString &section, const QString &key)
{
    return PrivateProfile::readString(ProgramDir() + u"Quoria.ini"_s, section, key, u"<none>"_s, 1024);
}

// The lines of Quoria.ini as written, blanks at their ends included.
QList<QByteArray> settingsLines()
{
    // With line ends folded to "\n", contains() on the list compares whole lines. A query that
    // should end in a blank therefore fails to match if the blank was lost. A missing file gives
    // an empty list.
    QFile f(ProgramDir() + u"Quoria.ini"_s);
    return f.open(QIODevice::ReadOnly) ? f.readAll().replace("\r\n", "\n").split('\n') : QList<QByteArray>();
}

} // namespace

// The helpers find controls by object name, so renaming one in the dialog breaks these tests at
// run time, not at compile time. config_ lives as long as the test object and serves as the
// configuration folder for the whole run.
class TestDatabaseDlg : public QObject {
    Q_OBJECT

    QTemporaryDir config_;

    // Callers use the result unchecked, because a missing control ends the run with its name. The
    // type counts as well: a control of another class under the same name is not found.
    template <class T = QWidget> static T *child(QWidget *w, const char *name)
    {
        T *c = w->findChild<T *>(QLatin1String(name));
        if (!c)
            qFatal("no control %s", name);
        return c;
    }
    // The click is delivered as a mouse event, so a disabled button ignores it. It is handled
    // before this returns, which is why tests can look at the page or the dialog's result on the
    // next line.
    static void click(QWidget *w, const char *name) { QTest::mouseClick(child<QPushButton>(w, name), Qt::LeftButton); }
    // Item views take mouse events on their viewport, and visualRect gives viewport coordinates,
    // so the two fit without conversion. The cell has to be scrolled into view for the click to
    // reach it.
    static void clickCell(QTableWidget *grid, int row, int column)
    {
        const QRect cell = grid->visualRect(grid->model()->index(row, column));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    }
    // isHidden looks at the control's own state, not at its parents'. The answer holds even while
    // the dialog is closed, but a control on a hidden page still counts as shown.
    static bool shown(QWidget *w, const char *name) { return !child(w, name)->isHidden(); }
    static QStringList items(QComboBox *combo)
    {
        QStringList list;
        for (int i = 0; i < combo->count(); ++i)
            list << combo->itemText(i);
        return list;
    }

    // The wizard on page 2, connected to `file` through the connection wizard's string.
    static void connectTo(TDatabaseDlg &dlg, const QString &file)
    {
        // The lambda copies `file` because the dialog keeps the callback and may call it after
        // this function has returned. The dialog must be showing its first page, since the button
        // that connects is reached with Next.
        dlg.RunConnectionWizard = [file] { return AccessConnectString(u"Admin"_s, file, QString()); };
        child<QRadioButton>(&dlg, "rbExternal")->setChecked(true);
        click(&dlg, "btnNext");
        click(&dlg, "BitBtn1");
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Set before any test runs, so the program's configuration goes to the temporary folder
        // instead of the user's. The empty device list likewise keeps the main form, which two
        // tests create, from finding the machine's serial ports.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
        setSystemSerialDevicesOverride([] { return QStringList(); });
    }
    void cleanupTestCase() { setSystemSerialDevicesOverride({}); }

    void pagesFollowTheChoice();
    void addressBookFinishWritesOnlyType();
    void externalDatabaseFinish();
    void phoneFieldWithoutShownFieldKeepsSettings();
    void businessTableWithoutRelation();
    void cancelledOrFailedConnectionKeepsTables();
    void closingEmptiesTheListsButKeepsTypedTexts();
    void accountListInStore();
    void accountListMissing();
    void chosenFolder_data();
    void chosenFolder();
    void velmarWithoutAccount();
    void menuOpensOneModalWizard();
    void opensOnTheStoredSource_data();
    void opensOnTheStoredSource();
    void enterBeforeAChangeWritesNothing_data();
    void enterBeforeAChangeWritesNothing();
    void addressBookOverADatabaseAsksFirst_data();
    void addressBookOverADatabaseAsksFirst();
    void businessColumnsRoundTrip();
    void nextCallUsesTheNewSource();
    void spreadsheetSheetsAreTables();

private:
    // Quoria.ini made the way each kind of source is configured; empty: no file.
    static QByteArray configure(Installation &inst, const QString &kind);
};

void TestDatabaseDlg::pagesFollowTheChoice()
{
    Installation inst;
    TDatabaseDlg dlg;
    dlg.show();
    // Four fixed places joined by blanks: page, Next, Finish, Previous. An absent button leaves
    // its place empty, so the blanks matter: "1  finish " is page 1 without Next, with Finish, and
    // with Previous disabled.
    auto state = [&dlg] {
        return QStringList{QString::number(dlg.Page()), shown(&dlg, "btnNext") ? u"next"_s : u""_s,
                           shown(&dlg, "btnFinish") ? u"finish"_s : u""_s,
                           child(&dlg, "btnPrev")->isEnabled() ? u"prev"_s : u""_s}
            .join(u' ');
    };
    // With no settings file the wizard stands on the address book, which needs no further page, so
    // Finish shows at once.
    QCOMPARE(state(), u"1  finish "_s);
    QVERIFY(child<QRadioButton>(&dlg, "rbAddrBook")->isChecked());
    // Nothing changed yet: Enter must not rewrite the settings.
    QVERIFY(!child<QPushButton>(&dlg, "btnFinish")->isDefault());
    child<QRadioButton>(&dlg, "rbExternal")->setChecked(true);
    QCOMPARE(state(), u"1 next  "_s);
    QVERIFY(child<QPushButton>(&dlg, "btnNext")->isDefault());
    click(&dlg, "btnNext");
    QCOMPARE(state(), u"2 next  prev"_s);
    QVERIFY(shown(&dlg, "Page2") && !shown(&dlg, "Page1"));
    // The external database goes through pages 1, 2 and 4; page 3 belongs to the account choice
    // alone. Next works here although nothing has been connected on page 2.
    click(&dlg, "btnNext");
    QCOMPARE(state(), u"4  finish prev"_s);
    click(&dlg, "btnPrev");
    QCOMPARE(state(), u"2 next  prev"_s);
    click(&dlg, "btnPrev");
    QCOMPARE(state(), u"1 next  "_s);
    child<QRadioButton>(&dlg, "rbVelmar")->setChecked(true);
    click(&dlg, "btnNext");
    QCOMPARE(state(), u"3  finish prev"_s);
    click(&dlg, "btnPrev");
    QCOMPARE(state(), u"1 next  "_s);
    // Going back to the address book takes Next away again. Having been changed, the dialog now
    // makes Finish the default button, which it was not on opening.
    child<QRadioButton>(&dlg, "rbAddrBook")->setChecked(true);
    QCOMPARE(state(), u"1  finish "_s);
    QVERIFY(child<QPushButton>(&dlg, "btnFinish")->isDefault());

    // Every showing starts again at the first page.
    child<QRadioButton>(&dlg, "rbVelmar")->setChecked(true);
    click(&dlg, "btnNext");
    click(&dlg, "btnCancel");
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    // Cancel also drops the choice made before it. Had the account choice been kept, the state
    // would read "1 next  ".
    dlg.show();
    QCOMPARE(state(), u"1  finish "_s);
}

void TestDatabaseDlg::addressBookFinishWritesOnlyType()
{
    Installation inst;
    test::RecordingMessageBoxes boxes;
    // TYPE tells the sources apart: 1 is the address book, 2 an external database, 3 an account.
    // Starting from 2 is what brings up the question before Finish writes.
    Installation::write(inst.bin() + u"Quoria.ini"_s,
                        "[QUERYTYPE]\r\nTYPE=2\r\n[DBSET]\r\nConnectString=Provider=SQLite;Data Source=x.db\r\n");
    TDatabaseDlg dlg;
    dlg.show();
    // The wizard shows the database that is set; the address book is chosen over it.
    QVERIFY(child<QRadioButton>(&dlg, "rbExternal")->isChecked());
    child<QRadioButton>(&dlg, "rbAddrBook")->setChecked(true);
    click(&dlg, "btnFinish");
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QVERIFY(!dlg.isVisible());
    // The whole file is compared, which proves that the [DBSET] section with the old connection
    // string is gone and not merely overruled by TYPE.
    QCOMPARE(Installation::read(inst.bin() + u"Quoria.ini"_s), QByteArray("[QUERYTYPE]\r\nTYPE=1\r\n"));
    QCOMPARE(boxes.shown.size(), 2); // asked first, then told
    QCOMPARE(boxes.shown[1].text, kApplied);
    QCOMPARE(boxes.shown[1].icon, MsgIcon::Information);
}

// Follows one choice all the way: connect, arrange and tick the fields, relate the orders, finish,
// then let a call be looked up with the settings just written. The later clicks depend on the row
// order that the earlier moves leave behind.
void TestDatabaseDlg::externalDatabaseFinish()
{
    Installation inst;
    test::RecordingMessageBoxes boxes;
    const QString file = inst.path(u"kh.db"_s);
    makeCustomers(file);
    TDatabaseDlg dlg;
    dlg.show();
    connectTo(dlg, file);
    auto *tables = child<QComboBox>(&dlg, "ComboBox1");
    QCOMPARE(items(tables), QStringList({u"Cust"_s, u"Orders"_s}));
    QCOMPARE(tables->currentText(), u"Cust"_s);
    QCOMPARE(items(child<QComboBox>(&dlg, "ComboBox2")), QStringList({u"Cust"_s, u"Orders"_s}));
    // The customer table is preselected with the first table, while the business table stays empty
    // until the user picks one.
    QCOMPARE(child<QComboBox>(&dlg, "ComboBox2")->currentText(), QString());

    auto *grid = child<QTableWidget>(&dlg, "StringGrid1");
    // One row for each column of Cust. The grid's columns are the field name, the shown tick, the
    // phone tick and the label.
    QCOMPARE(grid->rowCount(), 5);
    QCOMPARE(grid->columnCount(), 4);
    QCOMPARE(grid->horizontalHeaderItem(3)->text(), u"映射字段名"_s);
    QCOMPARE(grid->columnWidth(0), 150);
    QCOMPARE(grid->item(1, 0)->text(), u"Name"_s);
    QVERIFY(!(grid->item(1, 0)->flags() & Qt::ItemIsEditable));
    QVERIFY(grid->item(1, 3)->flags() & Qt::ItemIsEditable);

    // Row 1 is labelled, then its field (ID) moves down: the label stays in row 1,
    // so it names the field that is now there (Name).
    grid->item(0, 3)->setText(u"客户名称"_s);
    grid->setCurrentCell(0, 0);
    click(&dlg, "btnDown");
    QCOMPARE(grid->item(0, 0)->text(), u"Name"_s);
    QCOMPARE(grid->item(1, 0)->text(), u"ID"_s);
    QCOMPARE(grid->item(0, 3)->text(), u"客户名称"_s);
    // The selection moves along with the field, so pressing the button again moves the same field
    // further.
    QCOMPARE(grid->currentRow(), 1);
    // ID goes to row 2 and back to row 1, which leaves Name, ID, Tel, Mobile, Addr. The clicks
    // below count on that order.
    click(&dlg, "btnDown");
    click(&dlg, "btnUp");
    QCOMPARE(grid->item(1, 0)->text(), u"ID"_s);
    grid->setCurrentCell(0, 0);
    click(&dlg, "btnUp"); // not from the first row
    QCOMPARE(grid->item(0, 0)->text(), u"Name"_s);

    clickCell(grid, 0, 1); // Name shown
    clickCell(grid, 4, 1); // Addr shown
    clickCell(grid, 2, 2); // Tel phone
    clickCell(grid, 3, 2); // Mobile phone
    clickCell(grid, 1, 2); // ID phone, then not again
    clickCell(grid, 1, 2);
    // The tick is kept as a bool in the item's data under Qt::UserRole + 1. The second click on ID
    // has cleared it, so ID must not turn up among the phone columns of the query.
    QCOMPARE(grid->item(0, 1)->data(Qt::UserRole + 1).toBool(), true);
    QCOMPARE(grid->item(1, 2)->data(Qt::UserRole + 1).toBool(), false);

    click(&dlg, "btnNext");
    auto *business = child<QComboBox>(&dlg, "ComboBox2");
    // Picking the business table fills the second grid with its three columns, OrderID, CustID and
    // Goods.
    business->setCurrentText(u"Orders"_s);
    auto *relation = child<QTableWidget>(&dlg, "StringGrid2");
    QCOMPARE(relation->rowCount(), 3);
    QCOMPARE(relation->item(1, 0)->text(), u"CustID"_s);
    auto *columns = child<QComboBox>(&dlg, "ComboBox3");
    QVERIFY(columns->isHidden());
    clickCell(relation, 1, 1);
    QVERIFY(!columns->isHidden());
    // The combo box lies over the grid as its sibling, not inside it. The cell's rectangle is
    // therefore moved first by the viewport's offset within the grid and then by the grid's own
    // position. The box starts 4 pixels in from the cell's top left and is 4 pixels smaller each
    // way.
    const QRect cell =
        relation->visualRect(relation->model()->index(1, 1)).translated(relation->viewport()->geometry().topLeft());
    QCOMPARE(columns->geometry(), QRect(relation->x() + cell.left() + 4, relation->y() + cell.top() + 4,
                                        relation->columnWidth(1) - 4, relation->rowHeight(1) - 4));
    QVERIFY(items(columns).contains(u"ID"_s));
    columns->setCurrentText(u"ID"_s);
    // A pick in the combo box goes straight into the cell below it. A click on another column
    // hides the box, and on its return it starts from the cell's text.
    QCOMPARE(relation->item(1, 1)->text(), u"ID"_s);
    clickCell(relation, 0, 0);
    QVERIFY(columns->isHidden());
    clickCell(relation, 1, 1);
    QCOMPARE(columns->currentText(), u"ID"_s);

    click(&dlg, "btnFinish");
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown[0].text, kApplied);
    QCOMPARE(iniValue(u"QUERYTYPE"_s, u"TYPE"_s), u"2"_s);
    // Shown fields are listed in grid order and phone fields are joined with "or". The "%" before
    // the number lets a stored number match by its ending.
    QVERIFY(settingsLines().contains(
        "strSQL=select Name, Addr from Cust b where  b.Tel like '%#NO#' or b.Mobile like '%#NO#' "));
    // The text ends in an open "and ", so it is no complete statement on its own. The trailing
    // blank is part of the expected line.
    QVERIFY(settingsLines().contains("strSQL1=select a.* from Orders a,Cust b where  a.CustID=b.ID and "));
    // Row 0 has the typed label. Row 4 (Addr) had none, so its column name is stored instead.
    QCOMPARE(iniValue(u"TABLESET"_s, u"FIELD0"_s), u"客户名称"_s);
    QCOMPARE(iniValue(u"TABLESET"_s, u"FIELD1"_s), u"Addr"_s);
    QCOMPARE(iniValue(u"TABLESET"_s, u"FIELDNUM"_s), u"2"_s);

    // A call then finds its customer and the customer's orders.
    QStringList problems;
    const CDataSourceSettings settings = ReadDataSourceSettings(&problems);
    QCOMPARE(problems, QStringList());
    CCallerLookup lookup;
    // The lookup gets the settings as read back from disk, not the dialog's state, so anything
    // lost in writing would show up here.
    lookup.OpenSource(settings);
    // The call comes as the line sends it: area code and local number, trunk 0 dropped.
    const CallerLookupResult found = lookup.FindCaller(ParsePhoneNumber(u"7550074321"_s));
    // The pattern becomes '%7550074321', which fits the stored 07550074321 although the call came
    // without the 0. Customer 2's number ends differently, so there is one match.
    QCOMPARE(found.Status, LookupStatus::Found);
    QCOMPARE(found.Matches.size(), 1);
    QCOMPARE(found.Matches[0].ItemTexts, QStringList({u"张伟"_s, u"深圳"_s}));
    QString businessError;
    QVERIFY2(lookup.FindBusinessRecords(u"7550074321"_s, &businessError), qPrintable(businessError));
    QStringList goods;
    // "select a.*" returns OrderID, CustID, Goods, so index 2 is the goods. The query names no
    // order, hence the sort before comparing.
    for (DbQuery &q = lookup.BusinessQuery(); !q.Eof(); q.Next())
        goods << q.FieldText(2);
    goods.sort();
    QCOMPARE(goods, QStringList({u"墨盒"_s, u"打印纸"_s}));
}

void TestDatabaseDlg::phoneFieldWithoutShownFieldKeepsSettings()
{
    Installation inst;
    test::RecordingMessageBoxes boxes;
    const QString file = inst.path(u"kh.db"_s);
    makeCustomers(file);
    const QByteArray before = "[QUERYTYPE]\r\nTYPE=1\r\n";
    Installation::write(inst.bin() + u"Quoria.ini"_s, before);
    TDatabaseDlg dlg;
    dlg.show();
    connectTo(dlg, file);
    // Row 2 is Tel in the table's own order. It is ticked as a phone field and nothing is ticked
    // as shown.
    clickCell(child<QTableWidget>(&dlg, "StringGrid1"), 2, 2);
    click(&dlg, "btnNext");
    click(&dlg, "btnFinish");
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown[0].text, u"请正确指定电话号码字段与查看字段！"_s);
    QCOMPARE(boxes.shown[0].icon, MsgIcon::Information);
    QCOMPARE(boxes.shown[0].caption, u"系统提示"_s);
    // A refused Finish leaves the dialog open on its last page, so the user can go back and
    // correct the ticks. The settings file stays the same byte for byte.
    QVERIFY(dlg.isVisible());
    QCOMPARE(dlg.Page(), 4);
    QCOMPARE(Installation::read(inst.bin() + u"Quoria.ini"_s), before);
}

void TestDatabaseDlg::businessTableWithoutRelation()
{
    Installation inst;
    test::RecordingMessageBoxes boxes;
    const QString file = inst.path(u"kh.db"_s);
    makeCustomers(file);
    TDatabaseDlg dlg;
    dlg.show();
    connectTo(dlg, file);
    auto *grid = child<QTableWidget>(&dlg, "StringGrid1");
    // Name is shown and Tel is the phone field, the least that Finish accepts. The relation is
    // left out on purpose.
    clickCell(grid, 1, 1);
    clickCell(grid, 2, 2);
    click(&dlg, "btnNext");
    child<QComboBox>(&dlg, "ComboBox2")->setCurrentText(u"Orders"_s);
    click(&dlg, "btnFinish");
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QVERIFY(settingsLines().contains("strSQL=select Name from Cust b where  b.Tel like '%#NO#' "));
    // Without a relation the "a.CustID=b.ID and " part is missing and the line ends after "where
    // ". The choice is still accepted.
    QVERIFY(settingsLines().contains("strSQL1=select a.* from Orders a,Cust b where "));
    QCOMPARE(iniValue(u"TABLESET"_s, u"FIELD0"_s), u"Name"_s);
}

void TestDatabaseDlg::cancelledOrFailedConnectionKeepsTables()
{
    Installation inst;
    test::RecordingMessageBoxes boxes;
    const QString file = inst.path(u"kh.db"_s);
    makeCustomers(file);
    TDatabaseDlg dlg;
    dlg.show();
    connectTo(dlg, file);
    auto *tables = child<QComboBox>(&dlg, "ComboBox1");
    const QString connected = dlg.ConnectString();

    // An empty string from the callback means that the user cancelled. Tables, fields and
    // connection string all stay, and no message appears.
    dlg.RunConnectionWizard = [] { return QString(); }; // cancelled
    click(&dlg, "BitBtn1");
    QCOMPARE(items(tables), QStringList({u"Cust"_s, u"Orders"_s}));
    QCOMPARE(dlg.CustomerFields().size(), 5);
    QCOMPARE(dlg.ConnectString(), connected);
    QVERIFY(boxes.shown.isEmpty());

    // This time the callback returns a string, but its file does not exist, so connecting fails.
    // The earlier tables stay usable, and the one message has to name the missing file.
    const QString missing = inst.path(u"gone.mdb"_s);
    dlg.RunConnectionWizard = [missing] { return AccessConnectString(u"Admin"_s, missing, QString()); };
    click(&dlg, "BitBtn1");
    QCOMPARE(items(tables), QStringList({u"Cust"_s, u"Orders"_s}));
    QCOMPARE(dlg.CustomerFields().size(), 5);
    QCOMPARE(boxes.shown.size(), 1);
    QVERIFY2(boxes.shown[0].text.contains(missing), qPrintable(boxes.shown[0].text));
}

void TestDatabaseDlg::closingEmptiesTheListsButKeepsTypedTexts()
{
    Installation inst;
    const QString file = inst.path(u"kh.db"_s);
    makeCustomers(file);
    TDatabaseDlg dlg;
    dlg.show();
    connectTo(dlg, file);
    auto *grid = child<QTableWidget>(&dlg, "StringGrid1");
    grid->item(0, 3)->setText(u"编号"_s);
    click(&dlg, "btnCancel");
    // Closing empties both table lists and the fields, so a later showing cannot offer tables from
    // a connection that was given up.
    QCOMPARE(dlg.CustomerFields().size(), 0);
    QCOMPARE(child<QComboBox>(&dlg, "ComboBox1")->count(), 0);
    QCOMPARE(child<QComboBox>(&dlg, "ComboBox2")->count(), 0);
    dlg.show();
    // A grid without fields keeps one blank row. Labels belong to the row and not to the field,
    // which is why the typed text is still there.
    QCOMPARE(grid->rowCount(), 1);
    QCOMPARE(grid->item(0, 0)->text(), QString());
    QCOMPARE(grid->item(0, 3)->text(), u"编号"_s);
    QVERIFY(!(grid->item(0, 3)->flags() & Qt::ItemIsEditable)); // no fields: nothing to label
    // The connection string survives closing too, although the lists read through it do not.
    QVERIFY(dlg.ConnectString().contains(file));
    QCOMPARE(child<QTableWidget>(&dlg, "StringGrid2")->rowCount(), 1);
}

namespace {
// Row 001 gets the first path and row 002 the second, whether or not the files exist. `configure`
// passes the real account second, so that reopening has to find the stored account and cannot just
// take the first row.
void makeLoginDb(const QString &file, const QString &existing, const QString &missing)
{
    makeSqlite(file, {u"create table Login (Name text, CoName text, Path text)"_s,
                      u"insert into Login values ('001', '测试公司', '%1')"_s.arg(existing),
                      u"insert into Login values ('002', '旧公司', '%1')"_s.arg(missing)});
}
} // namespace

void TestDatabaseDlg::accountListInStore()
{
    Installation inst;
    test::RecordingMessageBoxes boxes;
    // Only 001.mdb is created; the path listed for 002 leads nowhere. That difference is what the
    // account check is tested on.
    const QString account = inst.store() + u"001.mdb"_s;
    Installation::write(account, "account");
    makeLoginDb(inst.store() + u"LoginDB.mdb"_s, account, inst.store() + u"002.mdb"_s);
    Installation::write(
        inst.bin() + u"Velmar.ini"_s,
        "[QUERYTYPE]\r\nTYPE=3\r\n[DBSET]\r\nstrSQL=select Name from kh b where  b.Tel like '%#NO#' \r\n");
    TDatabaseDlg dlg;
    dlg.show();
    // The list is found without any choice by the user, because Store lies beside the program
    // folder and holds LoginDB.mdb.
    QCOMPARE(child<QLineEdit>(&dlg, "PathEdit1")->text(), inst.store());
    auto *accounts = child<QTableView>(&dlg, "DBGrid1");
    QCOMPARE(accounts->model()->rowCount(), 2);
    QCOMPARE(accounts->model()->headerData(0, Qt::Horizontal).toString(), u"账套名称"_s);
    QCOMPARE(accounts->model()->headerData(1, Qt::Horizontal).toString(), u"公司名称"_s);
    QCOMPARE(accounts->model()->index(0, 1).data().toString(), u"测试公司"_s);
    auto *path = child<QLineEdit>(&dlg, "DBEdit1");
    // The first account is current from the start, and the path field follows the current row.
    QCOMPARE(path->text(), account);

    child<QRadioButton>(&dlg, "rbVelmar")->setChecked(true);
    click(&dlg, "btnNext");
    // The file holds just the word "account" and still passes, so the check does not need a
    // readable database.
    click(&dlg, "Button2");
    QCOMPARE(boxes.shown.last().text, u"有效账套!"_s);
    QCOMPARE(boxes.shown.last().icon, MsgIcon::Information);
    accounts->setCurrentIndex(accounts->model()->index(1, 0));
    QCOMPARE(path->text(), inst.store() + u"002.mdb"_s);
    click(&dlg, "Button2");
    QCOMPARE(boxes.shown.last().text, u"无效账套,请重新选择!"_s);
    QCOMPARE(boxes.shown.last().icon, MsgIcon::Warning);

    // Finish takes the current row, so the selection goes back from 002 to the account that
    // exists. The recorded boxes are cleared to count only those that Finish shows.
    accounts->setCurrentIndex(accounts->model()->index(0, 0));
    boxes.shown.clear();
    click(&dlg, "btnFinish");
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(boxes.shown.size(), 1);
    QStringList problems;
    const CDataSourceSettings s = ReadDataSourceSettings(&problems);
    QCOMPARE(problems, QStringList());
    QCOMPARE(s.Kind, DataSourceKind::Velmar);
    // The stored string has to yield both the chosen account's path and the password from the
    // installation's ini file, once read back and taken apart.
    QCOMPARE(ConnectStringValue(s.ConnectString, u"Data Source"_s), account);
    QCOMPARE(ConnectStringValue(s.ConnectString, u"Jet OLEDB:Database Password"_s), u"Mirta905361"_s);
    // Not in the clear on disk.
    QVERIFY(!Installation::read(inst.bin() + u"Quoria.ini"_s).contains("Mirta905361"));
}

void TestDatabaseDlg::accountListMissing()
{
    Installation inst;
    test::RecordingMessageBoxes boxes;
    TDatabaseDlg dlg;
    dlg.show();
    // The Store folder exists here but holds no LoginDB.mdb. That counts as nothing found, so the
    // path stays empty.
    QCOMPARE(child<QLineEdit>(&dlg, "PathEdit1")->text(), QString());
    QCOMPARE(child<QTableView>(&dlg, "DBGrid1")->model()->rowCount(), 0);
    child<QRadioButton>(&dlg, "rbVelmar")->setChecked(true);
    click(&dlg, "btnNext");
    click(&dlg, "Button2");
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown[0].text, u"没有选择账套,请在列表框内选择!"_s);
    QCOMPARE(boxes.shown[0].icon, MsgIcon::Information);
}

void TestDatabaseDlg::chosenFolder_data()
{
    QTest::addColumn<QString>("folder"); // relative to the installation; "-": nothing chosen
    QTest::addColumn<QString>("login");  // what LoginDB.mdb holds there: "", "list" or "damaged"
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("accounts");
    // Each row pairs a folder and the state of its account list with the expected start of the
    // message; an empty message means that no box may appear.
    QTest::newRow("nothing chosen") << u"-"_s << QString() << u"没有选中路径！"_s << 0;
    QTest::newRow("no account list") << u"Other/"_s << QString() << u"路径错,请重新选择Velmar进销存安装路径!"_s << 0;
    QTest::newRow("damaged account list") << u"Other/"_s << u"damaged"_s << u"Velmar进销存数据库可能被破坏!"_s << 0;
    QTest::newRow("account list") << u"Other/"_s << u"list"_s << QString() << 2;
}

void TestDatabaseDlg::chosenFolder()
{
    QFETCH(QString, folder);
    QFETCH(QString, login);
    QFETCH(QString, message);
    QFETCH(int, accounts);
    Installation inst;
    test::RecordingMessageBoxes boxes;
    // "-" becomes an empty string, which is what the callback returns when no folder was picked.
    // Other folders keep their trailing slash, so the file name can be appended.
    const QString chosen = folder == u"-"_s ? QString() : inst.path(folder);
    if (!chosen.isEmpty())
        QDir().mkpath(chosen);
    if (login == u"list"_s)
        makeLoginDb(chosen + u"LoginDB.mdb"_s, u"a"_s, u"b"_s);
    // The damaged list is a proper SQLite file that lacks the Login table: it can be opened, but
    // reading the accounts from it fails.
    if (login == u"damaged"_s)
        makeSqlite(chosen + u"LoginDB.mdb"_s, {u"create table Other (x)"_s});
    TDatabaseDlg dlg;
    QString caption;
    // The lambda captures by reference so that the test sees the title the dialog passes.
    // `caption` and `chosen` stay in scope through every click that can call it.
    dlg.ChooseFolder = [&](const QString &c) {
        caption = c;
        return chosen;
    };
    dlg.show();
    child<QRadioButton>(&dlg, "rbVelmar")->setChecked(true);
    click(&dlg, "btnNext");
    click(&dlg, "Button1");
    QCOMPARE(caption, u"选择Velmar进销存管理系统安装路径"_s);
    if (message.isEmpty()) {
        QVERIFY(boxes.shown.isEmpty());
    } else {
        QCOMPARE(boxes.shown.size(), 1);
        // Only the start is compared, since for a damaged list the error's own text follows.
        QVERIFY2(boxes.shown[0].text.startsWith(message), qPrintable(boxes.shown[0].text));
        if (login == u"damaged"_s)
            QVERIFY(boxes.shown[0].text.size() > message.size()); // followed by the error's own text
    }
    QCOMPARE(child<QTableView>(&dlg, "DBGrid1")->model()->rowCount(), accounts);
    // The path field takes over the picked folder even if no usable account list was found there.
    if (!chosen.isEmpty())
        QCOMPARE(child<QLineEdit>(&dlg, "PathEdit1")->text(), chosen);
}

void TestDatabaseDlg::velmarWithoutAccount()
{
    Installation inst;
    test::RecordingMessageBoxes boxes;
    Installation::write(inst.bin() + u"Velmar.ini"_s, "[QUERYTYPE]\r\nTYPE=3\r\n");
    TDatabaseDlg dlg;
    dlg.show();
    child<QRadioButton>(&dlg, "rbVelmar")->setChecked(true);
    click(&dlg, "btnNext");
    // Finish with no account selected is accepted. The settings read back without problems, but
    // their data source is empty.
    click(&dlg, "btnFinish");
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QStringList problems;
    const CDataSourceSettings s = ReadDataSourceSettings(&problems);
    QCOMPARE(problems, QStringList());
    QCOMPARE(s.Kind, DataSourceKind::Velmar);
    QVERIFY(s.ConnectString.contains(u"Data Source=;"_s));
}

void TestDatabaseDlg::menuOpensOneModalWizard()
{
    Installation inst;
    test::RecordingMessageBoxes boxes;
    TMainForm form;
    QAction *menu = form.findChild<QAction *>(u"N2"_s);
    QVERIFY(menu);
    QList<TDatabaseDlg *> seen;
    bool modal = false;
    for (int i = 0; i < 2; ++i) {
        // The handler has to be in place before trigger(), which does not return until the modal
        // dialog is closed. The Cancel at its end is what lets the loop go on.
        test::onNextModal<TDatabaseDlg>([&](TDatabaseDlg *dlg) {
            seen << dlg;
            modal = dlg->isModal() && test::activeModal() == dlg;
            QCOMPARE(dlg->Page(), 1);
            // Calls still pop up while the wizard is open.
            if (seen.size() == 1) {
                // The call is posted in the first round only, from inside the modal dialog. The
                // pop-up appears later through the event loop, so the check waits up to 5 seconds
                // for it.
                form.Monitor().notifier().PostIncomingCall(IncomingCall{QByteArray("13800138000")});
                QTRY_VERIFY_WITH_TIMEOUT(ShowInfoDlg() && ShowInfoDlg()->isVisible(), 5000);
                QCOMPARE(ShowInfoDlg()->CallerNumber, u"13800138000"_s);
            }
            click(dlg, "btnCancel");
        });
        menu->trigger();
    }
    QCOMPARE(seen.size(), 2);
    QVERIFY(modal);
    // Both rounds must see the same object: the wizard is created once and reused. The test
    // deletes it while the form and the installation still exist, so the next test begins without
    // it.
    QCOMPARE(seen[0], seen[1]);
    QCOMPARE(seen[0], TDatabaseDlg::instance());
    delete TDatabaseDlg::instance();
}

QByteArray TestDatabaseDlg::configure(Installation &inst, const QString &kind)
{
    // Takes any message box shown while writing. It ends with this function, and the callers set
    // up their own recorder after that.
    test::RecordingMessageBoxes boxes;
    // Returns before anything is created. The empty result equals what read() gives for the
    // missing file.
    if (kind == u"none"_s)
        return QByteArray();
    if (kind == u"address book"_s) {
        WriteAddressBookSettings();
    } else if (kind == u"database"_s) {
        const QString file = inst.path(u"kh.db"_s);
        makeCustomers(file);
        // Phone columns on both sides of a shown one, a password, a relation and
        // business columns shown otherwise than the table has them.
        QList<TxField> fields = MakeCustomerFields({u"Tel"_s, u"Name"_s, u"ID"_s, u"Addr"_s, u"Mobile"_s});
        // The ticks make the shown fields Name, Addr and the phone fields Tel, Addr, Mobile. Addr
        // is in both lists, so the two stored orders have to be merged when the wizard opens
        // again. ID is in neither.
        fields[0].phone = true;
        fields[1].shown = true;
        fields[3].shown = true;
        fields[3].phone = true;
        fields[4].phone = true;
        QList<TyField> business = MakeBusinessFields({u"OrderID"_s, u"CustID"_s, u"Goods"_s});
        // These indexes count in the table's order. The move comes last and gives Goods, OrderID,
        // CustID; done earlier, it would shift what 0, 1 and 2 stand for.
        business[1].related = u"ID"_s;
        business[0].hidden = true;
        business[2].label = u"货品"_s;
        business.move(2, 0);
        QString error;
        // The labels stand in field order, so the second belongs to Name and the fourth to Addr.
        // The password contains a semicolon, the separator of connection strings, so it survives
        // only if it is quoted on writing and unquoted on reading.
        if (!WriteExternalDatabaseSettings(
                MakeExternalDatabaseChoice(AccessConnectString(u"Admin"_s, file, u"mi;ma"_s), u"Cust"_s, fields,
                                           {QString(), u"客户名称"_s, QString(), u"地址"_s, QString()}, u"Orders"_s,
                                           business),
                &error))
            qFatal("%s", qPrintable(error));
    } else if (kind == u"velmar"_s) {
        const QString account = inst.store() + u"001.mdb"_s;
        Installation::write(account, "account");
        makeLoginDb(inst.store() + u"LoginDB.mdb"_s, inst.store() + u"000.mdb"_s, account);
        Installation::write(inst.bin() + u"Velmar.ini"_s,
                            "[QUERYTYPE]\r\nTYPE=3\r\n[DBSET]\r\nstrSQL=select Name from kh b where  b.Tel like "
                            "'%#NO#' \r\nstrSQL1=select a.* from ck a,kh b where  a.khid=b.id and \r\n");
        WriteVelmarSettings(account);
    }
    // Any backup left by this preparation is removed, so that one found later must come from the
    // wizard under test.
    QFile::remove(inst.bin() + u"Quoria.ini.bak"_s);
    return Installation::read(inst.bin() + u"Quoria.ini"_s);
}

void TestDatabaseDlg::opensOnTheStoredSource_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("choice");
    QTest::addColumn<int>("finishPage"); // reached with Next alone
    QTest::newRow("no settings yet") << u"none"_s << u"rbAddrBook"_s << 1;
    QTest::newRow("address book") << u"address book"_s << u"rbAddrBook"_s << 1;
    QTest::newRow("external database") << u"database"_s << u"rbExternal"_s << 4;
    QTest::newRow("velmar account") << u"velmar"_s << u"rbVelmar"_s << 3;
}

void TestDatabaseDlg::opensOnTheStoredSource()
{
    QFETCH(QString, kind);
    QFETCH(QString, choice);
    QFETCH(int, finishPage);
    Installation inst;
    // The settings must be on disk before the dialog is shown, because that is when it chooses its
    // starting source.
    const QByteArray before = configure(inst, kind);
    test::RecordingMessageBoxes boxes;
    TDatabaseDlg dlg;
    dlg.show();
    QCOMPARE(dlg.Page(), 1);
    QVERIFY(child<QRadioButton>(&dlg, choice.toLatin1().constData())->isChecked());
    // Filling the controls from the stored settings must not count as a change by the user.
    QVERIFY(!dlg.Changed());
    if (kind == u"database"_s) {
        QCOMPARE(child<QComboBox>(&dlg, "ComboBox1")->currentText(), u"Cust"_s);
        QCOMPARE(child<QComboBox>(&dlg, "ComboBox2")->currentText(), u"Orders"_s);
        QCOMPARE(dlg.ConnectString(), AccessConnectString(u"Admin"_s, inst.path(u"kh.db"_s), u"mi;ma"_s));
        auto *grid = child<QTableWidget>(&dlg, "StringGrid1");
        QStringList rows;
        // Each row becomes "name|v|t|label", with v for shown and t for phone. The merge puts Name
        // and Tel before Addr and Mobile after it. ID was neither shown nor a phone field, so its
        // old place is not stored and it comes last.
        for (int r = 0; r < grid->rowCount(); ++r)
            rows << grid->item(r, 0)->text() + u'|' +
                        (grid->item(r, 1)->data(Qt::UserRole + 1).toBool() ? u"v"_s : u""_s) + u'|' +
                        (grid->item(r, 2)->data(Qt::UserRole + 1).toBool() ? u"t"_s : u""_s) + u'|' +
                        grid->item(r, 3)->text();
        // An order that keeps both stored orders (shown Name, Addr; phone Tel, Addr, Mobile), then the rest.
        QCOMPARE(rows,
                 QStringList({u"Name|v||客户名称"_s, u"Tel||t|"_s, u"Addr|v|t|地址"_s, u"Mobile||t|"_s, u"ID|||"_s}));
        auto *relation = child<QTableWidget>(&dlg, "StringGrid2");
        QCOMPARE(relation->rowCount(), 3);
        // The business grid comes back in the stored order Goods, OrderID, CustID. OrderID has no
        // tick picture because it is hidden, and CustID still has its relation to ID.
        QCOMPARE(relation->item(0, 0)->text(), u"Goods"_s);
        QCOMPARE(relation->item(0, 3)->text(), u"货品"_s);
        QCOMPARE(relation->item(1, 0)->text(), u"OrderID"_s);
        QVERIFY(relation->item(1, 2)->data(Qt::DecorationRole).isNull()); // hidden
        QCOMPARE(relation->item(2, 1)->text(), u"ID"_s);
    }
    if (kind == u"velmar"_s)
        QCOMPARE(child<QLineEdit>(&dlg, "DBEdit1")->text(), inst.store() + u"001.mdb"_s);

    // Presses Next without touching anything else: no times for the address book, once for an
    // account, twice for the external database.
    while (dlg.Page() != finishPage)
        click(&dlg, "btnNext");
    QVERIFY(shown(&dlg, "btnFinish"));
    QVERIFY(!child<QPushButton>(&dlg, "btnFinish")->isDefault());
    click(&dlg, "btnFinish");
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown[0].text, kApplied);
    const QByteArray after = Installation::read(inst.bin() + u"Quoria.ini"_s);
    // On a first run Finish writes the address book type and there is nothing to back up.
    // Otherwise, finishing unchanged must reproduce the file exactly, phone order, labels and
    // password included, and leave a backup of the old one.
    if (kind == u"none"_s) {
        QCOMPARE(after, QByteArray("[QUERYTYPE]\r\nTYPE=1\r\n"));
        QVERIFY(!QFile::exists(inst.bin() + u"Quoria.ini.bak"_s));
    } else {
        QCOMPARE(after, before);
        QCOMPARE(Installation::read(inst.bin() + u"Quoria.ini.bak"_s), before);
    }
}

void TestDatabaseDlg::enterBeforeAChangeWritesNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("address book") << u"address book"_s;
    QTest::newRow("external database") << u"database"_s;
    QTest::newRow("velmar account") << u"velmar"_s;
}

void TestDatabaseDlg::enterBeforeAChangeWritesNothing()
{
    QFETCH(QString, kind);
    Installation inst;
    const QByteArray before = configure(inst, kind);
    test::RecordingMessageBoxes boxes;
    TDatabaseDlg dlg;
    dlg.show();
    // Qt gives keyboard focus only inside the active window, so the dialog is made active before
    // the key presses.
    QApplication::setActiveWindow(&dlg);
    // Enter on a focused Next: where Finish takes its place the focus must not
    // fall to Cancel, which Enter would press.
    if (shown(&dlg, "btnNext"))
        child(&dlg, "btnNext")->setFocus();
    // Next at most: enough Enters walk to the last page, which Enter does not finish.
    for (int i = 0; i < 5; ++i) {
        // The focus is asked for again in each round, because a page change can hide the button
        // that had it. Without a visible focus widget the key goes to the dialog itself.
        QWidget *focus = dlg.focusWidget();
        QTest::keyClick(focus && focus->isVisible() ? focus : &dlg, i == 1 ? Qt::Key_Enter : Qt::Key_Return);
    }
    // The longest way takes two presses, pages 1 to 2 to 4, so at least three more land on the
    // last page. None of them may finish or cancel the dialog.
    QVERIFY(dlg.isVisible());
    QVERIFY(shown(&dlg, "btnFinish"));
    QVERIFY(dlg.focusWidget() != child(&dlg, "btnCancel"));
    QVERIFY(boxes.shown.isEmpty());
    QCOMPARE(Installation::read(inst.bin() + u"Quoria.ini"_s), before);
    QVERIFY(!QFile::exists(inst.bin() + u"Quoria.ini.bak"_s));

    // A change makes Finish the default button where it shows.
    click(&dlg, "btnCancel");
    dlg.show();
    // setChecked on a button that is already checked changes nothing, so with a stored address
    // book the choice has to go away and come back. Ending on the stored source still counts as a
    // change.
    child<QRadioButton>(&dlg, kind == u"address book"_s ? "rbExternal" : "rbAddrBook")->setChecked(true);
    child<QRadioButton>(&dlg, "rbAddrBook")->setChecked(true);
    QVERIFY(dlg.Changed());
    QVERIFY(child<QPushButton>(&dlg, "btnFinish")->isDefault());
}

void TestDatabaseDlg::addressBookOverADatabaseAsksFirst_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("answer");
    QTest::newRow("database, no") << u"database"_s << int(MsgResult::No);
    QTest::newRow("database, yes") << u"database"_s << int(MsgResult::Yes);
    QTest::newRow("velmar, no") << u"velmar"_s << int(MsgResult::No);
    QTest::newRow("velmar, yes") << u"velmar"_s << int(MsgResult::Yes);
}

void TestDatabaseDlg::addressBookOverADatabaseAsksFirst()
{
    QFETCH(QString, kind);
    QFETCH(int, answer);
    Installation inst;
    const QByteArray before = configure(inst, kind);
    test::RecordingMessageBoxes boxes;
    // The queued answer goes to the first box, which is the question; the buttons and icon checked
    // below confirm it.
    boxes.answers << MsgResult(answer);
    TDatabaseDlg dlg;
    dlg.show();
    child<QRadioButton>(&dlg, "rbAddrBook")->setChecked(true);
    click(&dlg, "btnFinish");
    QVERIFY(!boxes.shown.isEmpty());
    QCOMPARE(boxes.shown[0].buttons, MsgButtons::YesNo);
    QCOMPARE(boxes.shown[0].icon, MsgIcon::Question);
    // The question has to name the backup file, so the user knows where the old database settings
    // remain.
    QVERIFY2(boxes.shown[0].text.contains(u"Quoria.ini.bak"_s), qPrintable(boxes.shown[0].text));
    // No leaves the dialog open, the file untouched and no second box. Yes reduces the file to the
    // address book type, and the backup holds the previous bytes exactly.
    if (MsgResult(answer) == MsgResult::No) {
        QVERIFY(dlg.isVisible());
        QCOMPARE(boxes.shown.size(), 1);
        QCOMPARE(Installation::read(inst.bin() + u"Quoria.ini"_s), before);
    } else {
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(Installation::read(inst.bin() + u"Quoria.ini"_s), QByteArray("[QUERYTYPE]\r\nTYPE=1\r\n"));
        QCOMPARE(Installation::read(inst.bin() + u"Quoria.ini.bak"_s), before);
    }
}

void TestDatabaseDlg::businessColumnsRoundTrip()
{
    Installation inst;
    configure(inst, u"database"_s);
    // An older reader sees the keys it knows, unchanged.
    QCOMPARE(iniValue(u"TABLESET"_s, u"FIELDNUM"_s), u"2"_s);
    QVERIFY(settingsLines().contains("strSQL1=select a.* from Orders a,Cust b where  a.CustID=b.ID and "));
    QStringList problems;
    const CDataSourceSettings s = ReadDataSourceSettings(&problems);
    // All three columns are stored, the hidden one included, so hiding a column does not lose its
    // place. A column without a typed label gets its own name as the label.
    QCOMPARE(s.BusinessColumns.size(), 3);
    QCOMPARE(s.BusinessColumns[0].Column, u"Goods"_s);
    QCOMPARE(s.BusinessColumns[0].Label, u"货品"_s);
    QCOMPARE(s.BusinessColumns[1].Column, u"OrderID"_s);
    QVERIFY(s.BusinessColumns[1].Hidden);
    QCOMPARE(s.BusinessColumns[2].Label, u"CustID"_s);

    // Relabelled and moved in the wizard, written back.
    test::RecordingMessageBoxes boxes;
    TDatabaseDlg dlg;
    dlg.show();
    // Two presses lead from page 1 by way of 2 to 4. The stored connection has already filled the
    // grids, so nothing needs to be connected.
    click(&dlg, "btnNext");
    click(&dlg, "btnNext");
    auto *relation = child<QTableWidget>(&dlg, "StringGrid2");
    // The rows start as Goods, OrderID, CustID. CustID is labelled in row 2 and moved up to row 1,
    // and here the label goes with the column, unlike in the customer grid, where it stays in its
    // row.
    relation->item(2, 3)->setText(u"客户"_s);
    relation->setCurrentCell(2, 0);
    click(&dlg, "btnBizUp");
    clickCell(relation, 1, 2); // CustID hidden
    QVERIFY(child<QPushButton>(&dlg, "btnFinish")->isDefault());
    click(&dlg, "btnFinish");
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    const CDataSourceSettings t = ReadDataSourceSettings(&problems);
    QCOMPARE(problems, QStringList());
    // Read back from disk, the order is Goods, CustID, OrderID, with CustID relabelled and hidden.
    QCOMPARE(t.BusinessColumns.size(), 3);
    QCOMPARE(t.BusinessColumns[1].Column, u"CustID"_s);
    QCOMPARE(t.BusinessColumns[1].Label, u"客户"_s);
    QVERIFY(t.BusinessColumns[1].Hidden);
    QCOMPARE(t.BusinessColumns[2].Column, u"OrderID"_s);
    // The relation keeps the table's order whatever the shown order.
    QVERIFY(settingsLines().contains("strSQL1=select a.* from Orders a,Cust b where  a.CustID=b.ID and "));
}

void TestDatabaseDlg::nextCallUsesTheNewSource()
{
    Installation inst;
    const QString file = inst.path(u"kh.db"_s);
    makeCustomers(file);
    test::RecordingMessageBoxes boxes;
    TMainForm form;
    // The first call comes while the address book is still in use. Its number of rows is kept to
    // compare with the pop-up after the switch.
    form.Monitor().notifier().PostIncomingCall(IncomingCall{QByteArray("07550074321")});
    QTRY_VERIFY_WITH_TIMEOUT(ShowInfoDlg() && ShowInfoDlg()->isVisible(), 5000);
    const int addressBookRows = ShowInfoDlg()->GridRowCount();

    // The wizard is operated from inside its modal loop, so this must be set up before the menu
    // action is triggered. Finish closes the dialog and lets trigger() return.
    test::onNextModal<TDatabaseDlg>([&](TDatabaseDlg *dlg) {
        connectTo(*dlg, file);
        auto *grid = child<QTableWidget>(dlg, "StringGrid1");
        clickCell(grid, 1, 1); // Name shown
        clickCell(grid, 2, 2); // Tel phone
        click(dlg, "btnNext");
        click(dlg, "btnFinish");
    });
    form.findChild<QAction *>(u"N2"_s)->trigger();
    QVERIFY(boxes.shown.size() >= 1);
    QCOMPARE(boxes.shown.last().text, kApplied);

    // The same number again, on the same line: looked up afresh in the new source.
    form.Monitor().notifier().PostIncomingCall(IncomingCall{QByteArray("07550074321")});
    QTRY_VERIFY_WITH_TIMEOUT(ShowInfoDlg() && ShowInfoDlg()->isVisible(), 5000);
    // The pop-up may still be visible from the first call, so visibility alone proves nothing.
    // Waiting for the customer's name shows that the new source was used.
    QTRY_COMPARE_WITH_TIMEOUT(ShowInfoDlg()->CellText(3, 1), u"张伟"_s, 5000);
    // The two sources could happen to give equally many rows; in that case the row's caption has
    // to be the database field.
    QVERIFY(ShowInfoDlg()->GridRowCount() != addressBookRows || ShowInfoDlg()->CellText(3, 0) == u"Name"_s);
    // The pop-up and the wizard are shared by the whole process, so both go before the
    // installation's folder does.
    DestroyShowInfoDlg();
    delete TDatabaseDlg::instance();
}

// Starts a full QApplication, which widgets need. The test defined below still runs, because the
// class declares it as a slot.
QTEST_MAIN(TestDatabaseDlg)
// A customer list kept in an office suite: the sheets are the tables, the
// orders sheet is the business table, a call finds the customer whose number
// was typed as a number without its trunk 0.
void TestDatabaseDlg::spreadsheetSheetsAreTables()
{
    Installation inst;
    test::RecordingMessageBoxes boxes;
    const QString file = inst.path(u"客户资料.xlsx"_s);
    QString why;
    // Writing the workbook needs Python with openpyxl. Where that fails, the test is skipped with
    // the reason and does not count as failed.
    if (!test::writeWithPython(u"openpyxl"_s, QString::fromUtf8(test::kOpenpyxlCustomers), file, &why))
        QSKIP(qPrintable(why));
    TDatabaseDlg dlg;
    dlg.show();
    // connectTo is not used because it always builds an Access string, and a workbook needs the
    // spreadsheet one.
    dlg.RunConnectionWizard = [file] { return SpreadsheetConnectString(file); };
    child<QRadioButton>(&dlg, "rbExternal")->setChecked(true);
    click(&dlg, "btnNext");
    click(&dlg, "BitBtn1");
    QCOMPARE(items(child<QComboBox>(&dlg, "ComboBox1")), QStringList({u"客户资料"_s, u"订单"_s, u"备注"_s}));
    auto *grid = child<QTableWidget>(&dlg, "StringGrid1");
    QStringList columns;
    for (int r = 0; r < grid->rowCount(); ++r)
        columns << grid->item(r, 0)->text();
    QCOMPARE(columns, QStringList({u"编号"_s, u"姓名"_s, u"电话"_s, u"手机"_s, u"生日"_s, u"余额"_s}));
    clickCell(grid, 1, 1); // 姓名 shown
    clickCell(grid, 4, 1); // 生日 shown
    clickCell(grid, 2, 2); // 电话 phone
    clickCell(grid, 3, 2); // 手机 phone
    click(&dlg, "btnNext");
    child<QComboBox>(&dlg, "ComboBox2")->setCurrentText(u"订单"_s);
    auto *relation = child<QTableWidget>(&dlg, "StringGrid2");
    QCOMPARE(relation->item(1, 0)->text(), u"客户编号"_s);
    // The relation joins the customer number in the orders sheet to the number in the customer
    // sheet, picked through the same combo box as for a database.
    clickCell(relation, 1, 1);
    child<QComboBox>(&dlg, "ComboBox3")->setCurrentText(u"编号"_s);
    click(&dlg, "btnFinish");
    QCOMPARE(dlg.result(), int(QDialog::Accepted));

    QStringList problems;
    CCallerLookup lookup;
    lookup.OpenSource(ReadDataSourceSettings(&problems));
    QCOMPARE(problems, QStringList());
    const CallerLookupResult found = lookup.FindCaller(ParsePhoneNumber(u"07551234567"));
    QCOMPARE(found.Status, LookupStatus::Found);
    // value(0) gives an empty match if the list is empty, so a failed lookup ends in a failed
    // comparison and not a crash. The date cell has to come out as year, month, day text.
    QCOMPARE(found.Matches.value(0).ItemTexts, QStringList({u"张三"_s, u"1990-05-17"_s}));
    QString businessError;
    QVERIFY2(lookup.FindBusinessRecords(u"07551234567"_s, &businessError), qPrintable(businessError));
    QStringList orders;
    // Column 0 of the orders sheet is the order number. The list is sorted before comparing, so
    // the order of the rows in the sheet does not matter.
    for (DbQuery &q = lookup.BusinessQuery(); !q.Eof(); q.Next())
        orders << q.FieldText(0);
    orders.sort();
    QCOMPARE(orders, QStringList({u"D001"_s, u"D003"_s}));
    // The single box is the one shown by Finish; neither connecting to the workbook nor the
    // lookups raised another.
    QCOMPARE(boxes.shown.size(), 1);
}

#include "tst_databasedlg.moc"
