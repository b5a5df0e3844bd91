/*
 * Runs one long scenario in which each stage depends on what the one before left behind: a filled
 * server, an ODBC data source, saved settings, and finally a lookup opened from those settings.
 * The dialogs are driven by mouse clicks and by controls found by object name, with one modal
 * handler nested inside another. Configuration is redirected to a temporary directory before the
 * first dialog is created and restored at the end, after the shared dialogs are deleted.
 */
#include "callerinfo/CallerLookup.h"
#include "callid/PhoneNumber.h"
#include "database/DbQuery.h"
#include "datasource/DataSourceSettings.h"
#include "datasource/ui/DatabaseDlg.h"
#include "datasource/ui/DblinkForm.h"
#include "datasource/ui/NewDsnDlg.h"
#include "support/OdbcTestEnvironment.h"
#include "support/PostgresServer.h"
#include "support/TestSupport.h"
#include "support/ui/ModalDriver.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace quorix;
using namespace Qt::StringLiterals;

// An office's customers in a PostgreSQL server, set up from scratch the way a
// user does it: the data source added in the connection wizard, tables, fields
// and the relation chosen in the data-source wizard; then calls find them.
class TestPostgresqlWizard : public QObject {
    Q_OBJECT

    template <class T = QWidget> static T *child(QWidget *w, const char *name)
    {
        T *c = w->findChild<T *>(QLatin1String(name));
        if (!c)
            qFatal("no control %s", name);
        return c;
    }
    static void click(QWidget *w, const char *name) { QTest::mouseClick(child<QPushButton>(w, name), Qt::LeftButton); }
    static void clickCell(QTableWidget *grid, int row, int column)
    {
        // Item views take mouse input on their viewport, and visualRect gives coordinates relative
        // to it, so the cell has to be scrolled into view.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                          grid->visualRect(grid->model()->index(row, column)).center());
    }
    // Looks the row up by the text in column 0 on each use, because moving fields up changes their
    // row numbers. Empty cells have no item and are skipped; a missing name ends the run.
    static int rowOf(QTableWidget *grid, const QString &name)
    {
        for (int r = 0; r < grid->rowCount(); ++r) {
            if (grid->item(r, 0) && grid->item(r, 0)->text() == name)
                return r;
        }
        qFatal("no row %s", qPrintable(name));
    }

private Q_SLOTS:
    void customersFromTheServer();
};

void TestPostgresqlWizard::customersFromTheServer()
{
    test::OdbcTestEnvironment odbc;
    QVERIFY2(odbc.addDriver(u"PostgreSQL Unicode"_s, u"psqlodbcw.so"_s),
             "PostgreSQL ODBC driver not installed (package odbc-postgresql)");
    test::PostgresServer server;
    QVERIFY2(server.running(), qPrintable(server.error()));
    QString error;
    // The command is sent while connected to the postgres database, as the new one does not exist
    // yet. template0 is used because PostgreSQL lets a new database differ in encoding from its
    // template only with that one.
    QVERIFY2(server.runSql(u"postgres"_s, u"create database crm encoding 'UTF8' template template0"_s, &error),
             qPrintable(error));
    // The rows are chosen for the lookups below: customer 2 has no mobile, customer 3 has no tel,
    // and orders 1001 and 1003 belong to customer 1 while 1002 belongs to customer 2.
    QVERIFY2(server.runSql(u"crm"_s, uR"(
        create table customer (id integer primary key, name varchar(40), tel varchar(20), mobile varchar(20),
                               company varchar(60));
        create table orders (order_no integer, cust_id integer, goods varchar(40), amount numeric(10,2));
        insert into customer values (1, '张伟', '0755-26074321', '13901012345', '华星贸易'),
                                    (2, '李娜', '010-87654321', null, '北方商行'),
                                    (3, '王芳', null, '13760001234', '南方电子');
        insert into orders values (1001, 1, '打印纸', 120.50), (1002, 2, '硒鼓', 80), (1003, 1, '墨盒', 45);
    )"_s,
                           &error),
             qPrintable(error));

    test::TempProgramDir programDir;
    QTemporaryDir config;
    // Kept so that the variable can be put back at the end.
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    test::RecordingMessageBoxes boxes;

    TDatabaseDlg *dlg = TDatabaseDlg::instance();
    dlg->show();
    child<QRadioButton>(dlg, "rbExternal")->setChecked(true);
    click(dlg, "btnNext");

    // The connection wizard: a new user data source for the server, then test and finish.
    bool finished = false;
    // Runs inside the click on BitBtn1. The inner handler is installed only once this form is
    // open, just before btnNewDsn needs it.
    test::onNextModal<TDblinkForm>([&](TDblinkForm *form) {
        click(form, "btnNext");
        test::onNextModal<TNewDsnDlg>([&](TNewDsnDlg *d) {
            child<QLineEdit>(d, "edtName")->setText(u"QuorixCrm"_s);
            child<QComboBox>(d, "cbDriver")->setCurrentText(u"PostgreSQL Unicode"_s);
            auto *keys = child<QTableWidget>(d, "gridKeys");
            // Each key name is checked before its value is written, so a changed key order fails
            // here and not as a puzzling connection error.
            QCOMPARE(keys->item(0, 0)->text(), u"Servername"_s);
            keys->item(0, 1)->setText(u"127.0.0.1"_s);
            QCOMPARE(keys->item(1, 0)->text(), u"Port"_s);
            keys->item(1, 1)->setText(QString::number(server.port()));
            QCOMPARE(keys->item(2, 0)->text(), u"Database"_s);
            keys->item(2, 1)->setText(u"crm"_s);
            click(d, "btnOk");
        });
        click(form, "btnNewDsn");
        QCOMPARE(child<QComboBox>(form, "cbDSN")->currentText(), u"QuorixCrm"_s);
        child<QLineEdit>(form, "edtOdbcUser")->setText(server.user());
        click(form, "btnTest");
        click(form, "btnFinish");
        // A check that fails inside a handler only leaves that handler, so this flag tells the
        // outer function whether all the steps ran.
        finished = true;
    });
    click(dlg, "BitBtn1");
    QVERIFY(finished);
    // Exactly one box means that adding the data source raised none. value(0) yields an empty
    // entry when nothing was shown, so the failure message can still be built.
    QVERIFY2(boxes.shown.size() == 1 && boxes.shown[0].text == u"测试连接成功!"_s,
             qPrintable(boxes.shown.value(0).text));
    {
        QFile ini(odbc.userIniPath());
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QVERIFY(ini.readAll().contains("[QuorixCrm]"));
    }

    auto *tables = child<QComboBox>(dlg, "ComboBox1");
    QVERIFY2(tables->findText(u"customer"_s) >= 0 && tables->findText(u"orders"_s) >= 0,
             qPrintable(tables->itemText(0)));
    tables->setCurrentText(u"customer"_s);
    auto *grid = child<QTableWidget>(dlg, "StringGrid1");
    // One row for each column of customer: id, name, tel, mobile and company.
    QCOMPARE(grid->rowCount(), 5);
    // Shown: company first, then the name labelled "客户名称"; phones: tel and mobile.
    grid->setCurrentCell(rowOf(grid, u"company"_s), 0);
    // Relies on each click moving both the field and the current cell up one row; from row 4 that
    // takes four clicks.
    while (grid->currentRow() > 0)
        click(dlg, "btnUp");
    QCOMPARE(grid->item(0, 0)->text(), u"company"_s);
    // Column 1 marks a field as shown, column 2 as a phone number, and column 3 holds its label.
    // The row order becomes the display order, which is why company was moved first.
    clickCell(grid, 0, 1);
    clickCell(grid, rowOf(grid, u"name"_s), 1);
    grid->item(rowOf(grid, u"name"_s), 3)->setText(u"客户名称"_s);
    grid->item(0, 3)->setText(u"公司"_s);
    clickCell(grid, rowOf(grid, u"tel"_s), 2);
    clickCell(grid, rowOf(grid, u"mobile"_s), 2);

    click(dlg, "btnNext");
    child<QComboBox>(dlg, "ComboBox2")->setCurrentText(u"orders"_s);
    auto *relation = child<QTableWidget>(dlg, "StringGrid2");
    // Links orders.cust_id to customer.id, the relation that FindBusinessRecords depends on below.
    clickCell(relation, rowOf(relation, u"cust_id"_s), 1);
    child<QComboBox>(dlg, "ComboBox3")->setCurrentText(u"id"_s);
    click(dlg, "btnFinish");
    QCOMPARE(dlg->result(), int(QDialog::Accepted));
    QCOMPARE(boxes.shown.last().text, u"设置成功！新的数据源已经生效，下一个来电即按它查找客户资料。"_s);

    // The next run reads the settings; calls find their customers and orders.
    QStringList problems;
    // Reads the settings back from storage instead of asking the dialog, so this also proves that
    // they were saved.
    const CDataSourceSettings settings = ReadDataSourceSettings(&problems);
    QCOMPARE(problems, QStringList());
    QCOMPARE(settings.Kind, DataSourceKind::Database);
    QCOMPARE(settings.FieldLabels, QStringList({u"公司"_s, u"客户名称"_s}));
    CCallerLookup lookup;
    lookup.OpenSource(settings);
    // A local number without an area code must match the stored 0755-26074321.
    CallerLookupResult r = lookup.FindCaller(ParsePhoneNumber(u"26074321"_s));
    QCOMPARE(r.Status, LookupStatus::Found);
    QCOMPARE(r.Matches.size(), 1);
    QCOMPARE(r.Matches[0].ItemTexts, QStringList({u"华星贸易"_s, u"张伟"_s}));
    r = lookup.FindCaller(ParsePhoneNumber(u"13760001234"_s));
    QCOMPARE(r.Matches.size(), 1);
    QCOMPARE(r.Matches[0].ItemTexts.value(1), u"王芳"_s);
    QCOMPARE(lookup.FindCaller(ParsePhoneNumber(u"13000000000"_s)).Status, LookupStatus::NoneFound);
    // Long-distance calls arrive without their trunk zero; the stored numbers have it and a dash.
    r = lookup.FindCaller(ParsePhoneNumber(u"75526074321"_s));
    QCOMPARE(r.Matches.size(), 1);
    QCOMPARE(r.Matches[0].ItemTexts.value(1), u"张伟"_s);
    r = lookup.FindCaller(ParsePhoneNumber(u"1087654321"_s));
    QCOMPARE(r.Matches.size(), 1);
    QCOMPARE(r.Matches[0].ItemTexts.value(1), u"李娜"_s);
    // Shares the local part 87654321 with customer 2, but its area code is 21 and not 10, so it
    // must not match.
    QCOMPARE(lookup.FindCaller(ParsePhoneNumber(u"2187654321"_s)).Status, LookupStatus::NoneFound);
    // The country code in any form finds the mobile; an extension or a tail finds nobody.
    for (const QString &number : {u"8613901012345"_s, u"008613901012345"_s, u"013901012345"_s}) {
        r = lookup.FindCaller(ParsePhoneNumber(number));
        QCOMPARE(r.Matches.size(), 1);
        QCOMPARE(r.Matches[0].ItemTexts.value(1), u"张伟"_s);
    }
    // Each of these is the tail of a stored number, such as 1234 of 13760001234 or 74321 of
    // 26074321, so matching by ending alone would wrongly find someone.
    for (const QString &number : {u"1234"_s, u"4321"_s, u"74321"_s, u"901012345"_s})
        QCOMPARE(lookup.FindCaller(ParsePhoneNumber(number)).Status, LookupStatus::NoneFound);

    QString businessError;

    QVERIFY2(lookup.FindBusinessRecords(u"26074321"_s, &businessError), qPrintable(businessError));
    DbQuery &orders = lookup.BusinessQuery();
    const int goods = int(orders.FieldNames().indexOf(u"goods"_s));
    QVERIFY(goods >= 0);
    QStringList bought;
    for (orders.First(); !orders.Eof(); orders.Next())
        bought << orders.FieldText(goods);
    // The query's row order is not relied on. Sorting by character code puts 墨盒 (U+58A8) before
    // 打印纸 (U+6253).
    bought.sort();
    QCOMPARE(bought, QStringList({u"墨盒"_s, u"打印纸"_s}));

    // Both shared dialogs are deleted while the message recorder, the temporary directories and
    // the application still exist.
    delete TDatabaseDlg::instance();
    delete TDblinkForm::instance();
    // A null value means the variable was not set before, so it is removed and not left behind as
    // an empty string.
    if (oldConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);
}

QTEST_MAIN(TestPostgresqlWizard)
#include "tst_postgresqlwizard.moc"
