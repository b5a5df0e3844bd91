#include "callerinfo/ui/ShowInfoDlg.h"

#include "attribution/AreaCode.h"
#include "callerinfo/CallerInfo.h"
#include "callerinfo/VCardAddressBook.h"
#include "callerinfo/ui/InfoPrtForm.h"
#include "callid/CallControl.h"
#include "calllog/CallLogStore.h"
#include "database/DbQuery.h"
#include "platform/DocumentOpener.h"
#include "platform/Error.h"
#include "platform/Gbk.h"
#include "platform/Installed.h"
#include "platform/PrivateProfile.h"
#include "support/RecordingAddrBookDialogs.h"
#include "support/RecordingLaunchers.h"
#include "support/RecordingSound.h"
#include "support/TestSupport.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPrinter>
#include <QProcess>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

using namespace quorix;

Q_DECLARE_METATYPE(quorix::MsgIcon)

namespace {

class RecordingCallControl final : public ICallControl {
public:
    void DialNumber(const QString &number) override { calls.append(QStringLiteral("dial ") + number); }
    void HangUp() override { calls.append(QStringLiteral("hangup")); }
    void PickUp() override { calls.append(QStringLiteral("pickup")); }
    QStringList calls;
};

const char *const kCustomers[] = {
    "create table Customer (ID integer primary key, Name text, Company text, Remark text, Tel text)",
    "create table Orders (OrderID integer, CustID integer, Item text)",
    "insert into Customer values (1, '甲', '甲公司', '一', '02584561234')",
    "insert into Customer values (2, '乙', '乙公司', '二', '+8602584561234')",
    "insert into Customer values (3, '丙', '丙公司', '三', '0-02584561234')",
    "insert into Customer values (4, '丁', '丁公司', '四', '13900000001')",
    "insert into Customer values (5, '戊', '戊公司', '五', '13900000002')",
    "insert into Orders values (100, 4, '茶叶')",
    "insert into Orders values (101, 4, '瓷器')",
};

// One program folder with its settings, customer data, area table and recorders.
struct Fixture {
    test::TempProgramDir dir;
    test::RecordingMessageBoxes boxes;
    test::FixedClock clock{QDateTime(QDate(2024, 3, 5), QTime(9, 7, 2))};
    test::RecordingSoundPlayer sound;
    test::RecordingDocumentOpener opener;
    test::RecordingAddrBookDialogs addrBook;
    RecordingCallControl control;
    TAreaCode areas;
    JournalCallLogStore callLog{dir.path()};
    CCallerInfo info{callLog, &areas};

    explicit Fixture(int kind, const QString &businessQuery = QString())
    {
        areas.Add(TAreaCodeCell("025", toGbk(QStringLiteral("江苏南京"))));
        areas.Add(TAreaCodeCell("01390000", toGbk(QStringLiteral("江苏南京移动"))));
        addrBook.accept = false;
        FollowCallerInfo(info, &control);
        const QString ini = dir.file(QStringLiteral("Quoria.ini"));
        PrivateProfile::writeString(ini, QStringLiteral("QUERYTYPE"), QStringLiteral("TYPE"), QString::number(kind));
        if (kind == 2) {
            makeDatabase();
            PrivateProfile::writeString(ini, QStringLiteral("DBSET"), QStringLiteral("ConnectString"),
                                        QStringLiteral("Provider=SQLite;Data Source=cust.db"));
            PrivateProfile::writeString(ini, QStringLiteral("DBSET"), QStringLiteral("strSQL"),
                                        QStringLiteral("select Name, Company, Remark from Customer b where "
                                                       " b.Tel like '%#NO#' "));
            const QString defaultBusiness =
                QStringLiteral("select a.* from Orders a,Customer b where  a.CustID=b.ID and ");
            PrivateProfile::writeString(ini, QStringLiteral("DBSET"), QStringLiteral("strSQL1"),
                                        businessQuery.isEmpty() ? defaultBusiness : businessQuery);
            const QStringList labels = {QStringLiteral("客户名称"), QStringLiteral("公司名称"), QStringLiteral("附注")};
            for (int i = 0; i < labels.size(); ++i)
                PrivateProfile::writeString(ini, QStringLiteral("TABLESET"), QStringLiteral("FIELD%1").arg(i),
                                            labels.at(i));
            PrivateProfile::writeString(ini, QStringLiteral("TABLESET"), QStringLiteral("FIELDNUM"),
                                        QString::number(labels.size()));
        }
        if (kind == 1) {
            dir.write(QStringLiteral("contacts.vcf"),
                      QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:张三\r\nORG:金陵贸易\r\n"
                                     "TEL;TYPE=WORK,VOICE:02584561234\r\nEMAIL:zhang@example.com\r\n"
                                     "NOTE:老客户\r\nEND:VCARD\r\n"
                                     "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:李四\r\nORG:秦淮商行\r\n"
                                     "TEL;TYPE=CELL:+86 02584561234\r\nEND:VCARD\r\n")
                          .toUtf8());
            PrivateProfile::writeString(dir.file(QStringLiteral("sysset.ini")), QStringLiteral("ADDRBOOK"),
                                        QStringLiteral("PATH"), dir.file(QStringLiteral("contacts.vcf")));
        }
    }

    ~Fixture() { DestroyShowInfoDlg(); }

    void makeDatabase() const
    {
        QFile(dir.file(QStringLiteral("cust.db"))).open(QIODevice::WriteOnly);
        DbConnection conn;
        conn.Open(QStringLiteral("Provider=SQLite;Data Source=") + dir.file(QStringLiteral("cust.db")));
        DbQuery q(&conn);
        for (const char *sql : kCustomers) {
            q.SetSql(QString::fromUtf8(sql));
            q.Open();
        }
    }

    void execSql(const QString &sql) const
    {
        DbConnection conn;
        conn.Open(QStringLiteral("Provider=SQLite;Data Source=") + dir.file(QStringLiteral("cust.db")));
        DbQuery q(&conn);
        q.SetSql(sql);
        q.Open();
    }

    TShowInfoDlg *call(const QString &number)
    {
        info.Show(number, ShowReason::IncomingCall);
        return ShowInfoDlg();
    }

    QList<CallLogRecord> log() const
    {
        try {
            return CCallLog().ReadCallRecords();
        } catch (const Error &) {
            return {};
        }
    }

    static QToolButton *button(TShowInfoDlg *w, const char *name)
    {
        return w->findChild<QToolButton *>(QLatin1String(name));
    }
};

} // namespace

class TestShowInfoDlg : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sameNumberTwiceIsLoggedTwiceButShownOnce()
    {
        Fixture f(2);
        TShowInfoDlg *w = f.call(QStringLiteral("13900000001"));
        QVERIFY(w && w->isVisible());
        QCOMPARE(w->windowTitle(), QStringLiteral("客户资料"));
        QCOMPARE(w->findChild<QWidget *>(QStringLiteral("Image2"))->geometry(), QRect(416, 8, 33, 33));
        QCOMPARE(f.sound.played, QStringList{f.dir.file(QStringLiteral("coming.wav"))});
        QCOMPARE(f.log().size(), 1);
        QCOMPARE(f.log().first().Remark, QStringLiteral("丁"));

        // The same number again: the window comes up as it was, silent, and
        // the call is logged all the same.
        w->close();
        f.call(QStringLiteral("13900000001"));
        QVERIFY(w->isVisible());
        QCOMPARE(f.sound.played.size(), 1);
        QCOMPARE(f.log().size(), 2);
        QCOMPARE(f.log().at(1),
                 (CallLogRecord{f.log().at(1).Time, QStringLiteral("13900000001"), QStringLiteral("丁")}));

        f.call(QStringLiteral("13900000002"));
        f.call(QStringLiteral("13900000001"));
        QCOMPARE(f.sound.played.size(), 3);
        const QList<CallLogRecord> log = f.log();
        QCOMPARE(log.size(), 4);
        QCOMPARE(log.at(2).Remark, QStringLiteral("戊"));
        QCOMPARE(log.at(3).Number, QStringLiteral("13900000001"));
        QVERIFY(f.boxes.shown.isEmpty());
    }

    // The caller window tells how often the number called this month and
    // its latest note, from the call journal.
    void monthCountAndNoteOfTheCaller()
    {
        Fixture f(2);
        TShowInfoDlg *w = f.call(QStringLiteral("13900000001"));
        auto *label = w->findChild<QLabel *>(QStringLiteral("lblCallHistory"));
        QCOMPARE(label->text(), QStringLiteral("本月第 1 次来电"));
        QVERIFY(f.callLog.journal()->setNote(f.callLog.lastCallId(), QStringLiteral("要报价\n第二行")));
        f.call(QStringLiteral("13900000002"));
        QCOMPARE(label->text(), QStringLiteral("本月第 1 次来电"));
        f.call(QStringLiteral("13900000001"));
        QCOMPARE(label->text(), QStringLiteral("本月第 2 次来电\n要报价"));
        QCOMPARE(label->toolTip(), QStringLiteral("要报价\n第二行"));
        // Looked at from the history: the calls so far, none added.
        f.info.Show(QStringLiteral("13900000002"), ShowReason::Details);
        QCOMPARE(label->text(), QStringLiteral("本月第 1 次来电"));
        // Next month the count starts again.
        f.clock.time = QDateTime(QDate(2024, 4, 1), QTime(8, 0));
        f.call(QStringLiteral("13900000001"));
        QCOMPARE(label->text(), QStringLiteral("本月第 1 次来电\n要报价"));
    }

    void threeMatchesAndTheNavigationButtons()
    {
        Fixture f(2);
        TShowInfoDlg *w = f.call(QStringLiteral("2584561234"));
        QCOMPARE(w->GridRowCount(), 6);
        QCOMPARE(w->CellText(0, 0), QStringLiteral("项    目"));
        QCOMPARE(w->CellText(1, 0), QStringLiteral("来电号码"));
        QCOMPARE(w->CellText(3, 0), QStringLiteral("客户名称"));
        // A number with a known area code shows as dialled, with its trunk 0 and
        // its district; the log keeps the number as it came.
        QCOMPARE(w->CellText(1, 1), QStringLiteral("02584561234(江苏南京)"));
        QCOMPARE(w->CellText(2, 1), QStringLiteral("2024-03-05 09:07:02"));
        QCOMPARE(f.log().first().Number, QStringLiteral("2584561234"));
        QCOMPARE(f.log().first().Remark, QStringLiteral("甲"));

        QToolButton *prev = Fixture::button(w, "sbtnPrev");
        QToolButton *next = Fixture::button(w, "sbtnNext");
        QVERIFY(!prev->isEnabled());
        QVERIFY(next->isEnabled());
        QCOMPARE(w->CellText(3, 1), QStringLiteral("甲"));
        next->click();
        QCOMPARE(w->CellText(4, 1), QStringLiteral("乙公司"));
        QVERIFY(prev->isEnabled());
        next->click();
        QCOMPARE(w->CellText(3, 1), QStringLiteral("丙"));
        QCOMPARE(w->CellText(5, 1), QStringLiteral("三"));
        QVERIFY(!next->isEnabled());
        prev->click();
        QVERIFY(next->isEnabled());
        QCOMPARE(w->CellText(3, 1), QStringLiteral("乙"));
        QCOMPARE(w->CellText(1, 1), QStringLiteral("02584561234(江苏南京)"));

        // One match: both disabled.
        f.call(QStringLiteral("13900000002"));
        QVERIFY(!prev->isEnabled());
        QVERIFY(!next->isEnabled());
        QCOMPARE(w->CellText(1, 1), QStringLiteral("13900000002(江苏南京移动)"));
    }

    void noMatchText_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("database") << 2 << QStringLiteral("数据库中没有对应来电的通讯资料信息！");
        QTest::newRow("address book") << 1 << QStringLiteral("通讯薄中没有对应来电的通讯资料信息！");
    }

    void noMatchText()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        Fixture f(kind);
        TShowInfoDlg *w = f.call(QStringLiteral("01088886666"));
        QCOMPARE(w->CellText(3, 1), text);
        QCOMPARE(f.log().first().Remark, text);
        QVERIFY(!Fixture::button(w, "sbtnNext")->isEnabled());
    }

    void addressBookKind()
    {
        Fixture f(1);
        TShowInfoDlg *w = f.call(QStringLiteral("02584561234"));
        QCOMPARE(w->GridRowCount(), 11);
        QCOMPARE(w->CellText(10, 0), QStringLiteral("附    注"));
        QCOMPARE(w->CellText(3, 1), QStringLiteral("张三"));
        QCOMPARE(w->CellText(6, 1), QStringLiteral("金陵贸易"));
        QCOMPARE(w->CellText(10, 1), QStringLiteral("老客户"));
        QVERIFY(!Fixture::button(w, "sbtnMoreInfo")->isEnabled());
        QVERIFY(Fixture::button(w, "sbtnDetailInfo")->isEnabled());

        Fixture::button(w, "sbtnNext")->click();
        QCOMPARE(w->CellText(3, 1), QStringLiteral("李四"));
        QCOMPARE(w->CellText(2, 1), QStringLiteral("2024-03-05 09:07:02"));
        Fixture::button(w, "sbtnDetailInfo")->click();
        QCOMPARE(f.addrBook.shownNames, QStringList{QStringLiteral("李四")});

        // No match on screen: nothing to show details of.
        f.call(QStringLiteral("01088886666"));
        Fixture::button(w, "sbtnDetailInfo")->click();
        QCOMPARE(f.boxes.shown.size(), 1);
        QCOMPARE(f.boxes.shown.first().text, QStringLiteral("无详细信息!"));
        QCOMPARE(f.boxes.shown.first().caption, QStringLiteral("系统提示"));
    }

    void newContactReplacesOnlyTextOnTheClipboard()
    {
        Fixture f(1);
        TShowInfoDlg *w = f.call(QStringLiteral("02584561234"));
        QClipboard *clipboard = QGuiApplication::clipboard();

        QImage picture(4, 4, QImage::Format_RGB32);
        picture.fill(Qt::red);
        clipboard->setImage(picture);
        Fixture::button(w, "sbtnNewCust")->click();
        QCOMPARE(f.addrBook.newContactShown, 1);
        QVERIFY(clipboard->mimeData()->hasImage());
        QVERIFY(!clipboard->mimeData()->hasText());

        clipboard->setText(QStringLiteral("别的文字"));
        Fixture::button(w, "sbtnNewCust")->click();
        QCOMPARE(f.addrBook.newContactShown, 2);
        QCOMPARE(clipboard->text(), QStringLiteral("02584561234"));
    }

    // The settings reader's complaint comes up once the call is in the log.
    void unreadableDataSourceSettingsAreTold()
    {
        Fixture f(1);
        PrivateProfile::writeString(f.dir.file(QStringLiteral("Quoria.ini")), QStringLiteral("QUERYTYPE"),
                                    QStringLiteral("TYPE"), QStringLiteral("2x"));
        qsizetype loggedAtBox = -1;
        f.boxes.onShow = [&](const MessageBoxRequest &) { loggedAtBox = f.log().size(); };
        f.call(QStringLiteral("02584561234"));
        QCOMPARE(f.boxes.shown.size(), 1);
        QCOMPARE(f.boxes.shown[0].text, QStringLiteral("请重新设置数据源参数！"));
        QCOMPARE(f.boxes.shown[0].caption, QStringLiteral("错误提示"));
        QCOMPARE(f.boxes.shown[0].icon, MsgIcon::None);
        QCOMPARE(f.boxes.shown[0].buttons, MsgButtons::Ok);
        QCOMPARE(loggedAtBox, 1);
    }

    void newContactThatCannotBeSavedIsTold()
    {
        Fixture f(1);
        TShowInfoDlg *w = f.call(QStringLiteral("02584561234"));
        QVERIFY(f.boxes.shown.isEmpty());
        // The store went away under the program: it now leads into a missing folder.
        const QString store = f.dir.file(QStringLiteral("contacts.vcf"));
        QVERIFY(QFile::remove(store));
        QVERIFY(QFile::link(f.dir.file(QStringLiteral("gone/contacts.vcf")), store));
        f.addrBook.accept = true;
        f.addrBook.entered.DisplayName = QStringLiteral("赵六");
        Fixture::button(w, "sbtnNewCust")->click();
        QCOMPARE(f.addrBook.newContactShown, 1);
        QCOMPARE(f.boxes.shown.size(), 1);
        QVERIFY2(f.boxes.shown[0].text.startsWith(QStringLiteral("新联系人没有保存：")),
                 qPrintable(f.boxes.shown[0].text));
        QCOMPARE(f.boxes.shown[0].caption, QStringLiteral("错误提示"));
        QCOMPARE(f.boxes.shown[0].icon, MsgIcon::Error);
        QCOMPARE(f.boxes.shown[0].buttons, MsgButtons::Ok);
    }

    void businessRecordsAndTheTallState()
    {
        Fixture f(2);
        TShowInfoDlg *w = f.call(QStringLiteral("13900000001"));
        QToolButton *more = Fixture::button(w, "sbtnMoreInfo");
        const QTableView *grid = w->findChild<QTableView *>(QStringLiteral("DBGrid1"));
        QCOMPARE(w->height(), TShowInfoDlg::ShortHeight);
        QCOMPARE(more->text(), QStringLiteral("↓"));
        QVERIFY(!grid->isVisible());
        more->click();
        QCOMPARE(w->height(), TShowInfoDlg::TallHeight);
        QCOMPARE(more->text(), QStringLiteral("↑"));
        QVERIFY(grid->isVisible());
        const QAbstractItemModel *business = grid->model();
        QCOMPARE(business->rowCount(), 2);
        QCOMPARE(business->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Item"));
        QCOMPARE(business->index(1, 2).data().toString(), QStringLiteral("瓷器"));

        // A new call makes the window short again, with nothing of the last
        // caller's business records in sight and no cell still selected.
        auto *items = w->findChild<QTableWidget *>(QStringLiteral("StringGrid1"));
        items->setCurrentCell(2, 1);
        QVERIFY(!items->selectedItems().isEmpty());
        f.call(QStringLiteral("13900000002"));
        QCOMPARE(w->height(), TShowInfoDlg::ShortHeight);
        QCOMPARE(more->text(), QStringLiteral("↓"));
        QVERIFY(!grid->isVisible());
        QVERIFY(items->selectedItems().isEmpty());
        more->click();
        more->click();
        QCOMPARE(w->height(), TShowInfoDlg::ShortHeight);
    }

    void failingBusinessQueryKeepsTheWindowShort()
    {
        Fixture f(2, QStringLiteral("select a.* from NoSuchTable a,Customer b where  a.CustID=b.ID and "));
        TShowInfoDlg *w = f.call(QStringLiteral("13900000001"));
        Fixture::button(w, "sbtnMoreInfo")->click();
        QCOMPARE(w->height(), TShowInfoDlg::ShortHeight);
        QCOMPARE(Fixture::button(w, "sbtnMoreInfo")->text(), QStringLiteral("↓"));
        QCOMPARE(f.boxes.shown.size(), 1);
        QCOMPARE(f.boxes.shown.first().text, QStringLiteral("数据库操作失败!"));
        QCOMPARE(f.boxes.shown.first().caption, QStringLiteral("系统提示"));
        QCOMPARE(f.boxes.shown.first().icon, MsgIcon::Information);
    }

    // The customer database is out of reach: the call is in the log before
    // the box that says so waits for a click.
    void lookupFailureIsToldOnceTheCallIsLogged_data()
    {
        QTest::addColumn<QString>("source"); // what stands at the connection's file
        QTest::addColumn<QString>("text");   // empty: the driver's text, which names the file
        QTest::addColumn<QString>("caption");
        QTest::addColumn<MsgIcon>("icon");
        QTest::addColumn<bool>("window");
        QTest::newRow("file missing") << QStringLiteral("missing") << QString() << QString() << MsgIcon::Error << false;
        QTest::newRow("folder in its place")
            << QStringLiteral("folder") << QString() << QString() << MsgIcon::Error << false;
        QTest::newRow("statement fails") << QStringLiteral("empty") << QStringLiteral("数据库操作失败!")
                                         << QStringLiteral("系统提示") << MsgIcon::Information << true;
    }

    void lookupFailureIsToldOnceTheCallIsLogged()
    {
        QFETCH(QString, source);
        QFETCH(QString, text);
        QFETCH(QString, caption);
        QFETCH(MsgIcon, icon);
        QFETCH(bool, window);
        Fixture f(2);
        const QString db = f.dir.file(QStringLiteral("other.db"));
        if (source == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(db));
        else if (source == QLatin1String("empty"))
            f.dir.write(QStringLiteral("other.db"), QByteArray()); // a database without tables
        PrivateProfile::writeString(f.dir.file(QStringLiteral("Quoria.ini")), QStringLiteral("DBSET"),
                                    QStringLiteral("ConnectString"),
                                    QStringLiteral("Provider=SQLite;Data Source=other.db"));
        QList<qsizetype> loggedAtBox;
        f.boxes.onShow = [&](const MessageBoxRequest &) { loggedAtBox << f.log().size(); };
        TShowInfoDlg *w = f.call(QStringLiteral("13900000001"));
        QCOMPARE(w != nullptr, window);
        QCOMPARE(f.boxes.shown.size(), 1);
        if (text.isEmpty())
            QVERIFY2(f.boxes.shown[0].text.contains(QStringLiteral("other.db")), qPrintable(f.boxes.shown[0].text));
        else
            QCOMPARE(f.boxes.shown[0].text, text);
        QCOMPARE(f.boxes.shown[0].caption, caption);
        QCOMPARE(f.boxes.shown[0].icon, icon);
        QCOMPARE(f.boxes.shown[0].buttons, MsgButtons::Ok);
        QCOMPARE(loggedAtBox, QList<qsizetype>{1});
        QCOMPARE(f.log().first().Remark, CCallerInfo::kLookupFailedRemark);
    }

    // Unreadable settings, a failing lookup and a log that cannot be written,
    // told in the order they happened, after the window came up.
    void problemsOfOneCallAreToldInOrder()
    {
        Fixture f(2);
        const QString ini = f.dir.file(QStringLiteral("Quoria.ini"));
        PrivateProfile::writeString(ini, QStringLiteral("TABLESET"), QStringLiteral("FIELDNUM"), QStringLiteral("x"));
        PrivateProfile::writeString(ini, QStringLiteral("DBSET"), QStringLiteral("strSQL"),
                                    QStringLiteral("select Nope from Customer where Tel like '%#NO#'"));
        QDir().mkpath(f.dir.file(QStringLiteral("Phone.Log"))); // a folder in its place
        bool windowUp = true;
        f.boxes.onShow = [&](const MessageBoxRequest &) {
            windowUp = windowUp && ShowInfoDlg() && ShowInfoDlg()->isVisible();
        };
        f.call(QStringLiteral("13900000001"));
        QVERIFY(windowUp);
        QCOMPARE(f.boxes.shown.size(), 3);
        QCOMPARE(f.boxes.shown[0].text, QStringLiteral("请重新设置数据源参数！"));
        QCOMPARE(f.boxes.shown[0].caption, QStringLiteral("错误提示"));
        QCOMPARE(f.boxes.shown[0].icon, MsgIcon::None);
        QCOMPARE(f.boxes.shown[1].text, QStringLiteral("数据库操作失败!"));
        QCOMPARE(f.boxes.shown[1].caption, QStringLiteral("系统提示"));
        QCOMPARE(f.boxes.shown[1].icon, MsgIcon::Information);
        QCOMPARE(f.boxes.shown[2].text, QStringLiteral("日志文件无法打开或创建！"));
        QCOMPARE(f.boxes.shown[2].caption, QString());
        QCOMPARE(f.boxes.shown[2].icon, MsgIcon::Error);
    }

    void failedConnectionLeavesNoWindowAndTheNextCallTriesAgain()
    {
        Fixture f(2);
        const QString ini = f.dir.file(QStringLiteral("Quoria.ini"));
        PrivateProfile::writeString(ini, QStringLiteral("DBSET"), QStringLiteral("ConnectString"),
                                    QStringLiteral("Provider=SQLite;Data Source=no/such/folder/cust.db"));
        QVERIFY(!f.call(QStringLiteral("13900000001")));
        QCOMPARE(f.boxes.shown.size(), 1);
        QVERIFY(!f.boxes.shown.first().text.isEmpty());
        // No window, but the call is in the log.
        QCOMPARE(f.log().size(), 1);
        QCOMPARE(f.log().first().Remark, CCallerInfo::kLookupFailedRemark);

        PrivateProfile::writeString(ini, QStringLiteral("DBSET"), QStringLiteral("ConnectString"),
                                    QStringLiteral("Provider=SQLite;Data Source=cust.db"));
        TShowInfoDlg *w = f.call(QStringLiteral("13900000001"));
        QVERIFY(w && w->isVisible());
        QCOMPARE(w->CellText(3, 1), QStringLiteral("丁"));
    }

    void failingCustomerQueryShowsNumberAndTimeOnly()
    {
        Fixture f(2);
        PrivateProfile::writeString(f.dir.file(QStringLiteral("Quoria.ini")), QStringLiteral("DBSET"),
                                    QStringLiteral("strSQL"),
                                    QStringLiteral("select Nope from Customer where Tel like '%#NO#'"));
        TShowInfoDlg *w = f.call(QStringLiteral("2584561234"));
        QCOMPARE(w->CellText(1, 1), QStringLiteral("02584561234(江苏南京)"));
        QCOMPARE(w->CellText(3, 1), QString());
        QVERIFY(!Fixture::button(w, "sbtnPrev")->isEnabled());
        QVERIFY(!Fixture::button(w, "sbtnNext")->isEnabled());
        QCOMPARE(f.sound.played.size(), 1);
        QCOMPARE(f.log().size(), 1);
        QCOMPARE(f.log().first().Remark, CCallerInfo::kLookupFailedRemark);
    }

    void noSourceShowsOnlyTheHeader()
    {
        Fixture f(0);
        TShowInfoDlg *w = f.call(QStringLiteral("02584561234"));
        QCOMPARE(w->GridRowCount(), 3);
        QCOMPARE(w->CellText(1, 0), QString());
        QCOMPARE(w->CellText(1, 1), QString());
        QCOMPARE(f.sound.played.size(), 1);
        QCOMPARE(f.log().size(), 1);
        QCOMPARE(f.log().first().Remark, QString());
    }

    void callLogThatCannotBeWrittenIsReported()
    {
        Fixture f(2);
        QDir().mkpath(f.dir.file(QStringLiteral("Phone.Log"))); // a folder in its place
        TShowInfoDlg *w = f.call(QStringLiteral("13900000001"));
        QVERIFY(w->isVisible());
        QCOMPARE(w->CellText(3, 1), QStringLiteral("丁"));
        QCOMPARE(f.sound.played.size(), 1);
        QCOMPARE(f.boxes.shown.size(), 1);
        QCOMPARE(f.boxes.shown.first().text, QStringLiteral("日志文件无法打开或创建！"));
        QCOMPARE(f.boxes.shown.first().caption, QString());
        QCOMPARE(f.boxes.shown.first().icon, MsgIcon::Error);
    }

    // A number shown from the history or the attribution query is looked
    // up and shown silently, and never written as a call: with the data
    // source working or not.
    void detailsAreSilentAndWriteNoCall_data()
    {
        QTest::addColumn<QString>("connect");
        QTest::newRow("source opens") << QStringLiteral("cust.db");
        QTest::newRow("source cannot be opened") << QStringLiteral("no/such/folder/cust.db");
    }
    void detailsAreSilentAndWriteNoCall()
    {
        QFETCH(QString, connect);
        Fixture f(2);
        PrivateProfile::writeString(f.dir.file(QStringLiteral("Quoria.ini")), QStringLiteral("DBSET"),
                                    QStringLiteral("ConnectString"),
                                    QStringLiteral("Provider=SQLite;Data Source=") + connect);
        f.info.Show(QStringLiteral("13900000002"), ShowReason::Details);
        f.info.Show(QStringLiteral("13900000001"), ShowReason::Details);
        QVERIFY(f.sound.played.isEmpty());
        QVERIFY(!QFile::exists(f.dir.file(QStringLiteral("Phone.Log"))));
        if (connect != QLatin1String("cust.db"))
            return;
        TShowInfoDlg *w = ShowInfoDlg();
        QVERIFY(w->isVisible());
        QCOMPARE(w->CellText(3, 1), QStringLiteral("丁"));

        f.call(QStringLiteral("13900000002"));
        f.info.Show(QStringLiteral("13900000002"), ShowReason::Details);
        f.info.Show(QStringLiteral("13900000001"), ShowReason::Details);
        QCOMPARE(f.sound.played.size(), 1);
        QCOMPARE(f.log().size(), 1);
        QCOMPARE(f.log().first().Remark, QStringLiteral("戊"));
    }

    void cellOpensExistingDocumentsOnly()
    {
        Fixture f(2);
        f.dir.write(QStringLiteral("合同.txt"), "contract\n");
        f.dir.write(QStringLiteral("run.sh"), "#!/bin/sh\necho hi\n");
        QFile::setPermissions(f.dir.file(QStringLiteral("run.sh")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        f.dir.write(QStringLiteral("script.sh"), "#!/bin/sh\necho hi\n"); // a script without its x bit
        f.dir.write(QStringLiteral("app.desktop"), "[Desktop Entry]\nType=Application\nExec=true\n");
        const QStringList values = {f.dir.file(QStringLiteral("合同.txt")),    QStringLiteral("不是文件"),
                                    f.dir.file(QStringLiteral("run.sh")),      f.dir.file(QStringLiteral("script.sh")),
                                    f.dir.file(QStringLiteral("app.desktop")), f.dir.path()};
        for (int i = 0; i < values.size(); ++i)
            f.execSql(QStringLiteral("insert into Customer values (%1, '人%1', '公司', '%2', '1880000000%1')")
                          .arg(10 + i)
                          .arg(values.at(i)));

        for (int i = 0; i < values.size(); ++i) {
            TShowInfoDlg *w = f.call(QStringLiteral("1880000000%1").arg(10 + i));
            QVERIFY(QTest::qWaitForWindowExposed(w));
            auto *grid = w->findChild<QTableWidget *>(QStringLiteral("StringGrid1"));
            QCOMPARE(w->CellText(5, 1), values.at(i));
            const QRect cell = grid->visualItemRect(grid->item(4, 1));
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        }
        QCOMPARE(f.opener.opened, QStringList{values.first()});

        // Moving onto the cell with the keyboard selects it too.
        TShowInfoDlg *w = f.call(QStringLiteral("188000000010"));
        auto *grid = w->findChild<QTableWidget *>(QStringLiteral("StringGrid1"));
        grid->setFocus();
        grid->setCurrentCell(3, 1);
        QTest::keyClick(grid, Qt::Key_Down);
        QCOMPARE(f.opener.opened.size(), 2);
    }

    void callControlHistoryAndHelp()
    {
        Fixture f(2);
        TShowInfoDlg *w = f.call(QStringLiteral("13900000001"));
        Fixture::button(w, "sbtnDial")->click();
        Fixture::button(w, "sbtnPickUp")->click();
        Fixture::button(w, "sbtnHangUp")->click();
        QCOMPARE(f.control.calls,
                 (QStringList{QStringLiteral("dial 13900000001"), QStringLiteral("pickup"), QStringLiteral("hangup")}));

        // The history is the main window's to open.
        QSignalSpy history(w, &TShowInfoDlg::historyRequested);
        Fixture::button(w, "sbtnHestory")->click();
        Fixture::button(w, "sbtnHestory")->click();
        QCOMPARE(history.size(), 2);

        // No help bundle in this program folder.
        Fixture::button(w, "sbtnHelp")->click();
        QCOMPARE(f.boxes.shown.size(), 1);
        QCOMPARE(f.boxes.shown.first().text, QStringLiteral("对不起，打开帮助文件出错！"));
        QCOMPARE(f.boxes.shown.first().caption, QStringLiteral("错误提示"));
        QCOMPARE(f.boxes.shown.first().icon, MsgIcon::None);
        QCOMPARE(f.boxes.shown.first().buttons, MsgButtons::Ok);
    }

    void buttonHintsShowWhileAnotherWindowHasTheFocus()
    {
        Fixture f(2);
        TShowInfoDlg *w = f.call(QStringLiteral("13900000001"));
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QVERIFY(!w->isActiveWindow());

        QToolButton *dial = Fixture::button(w, "sbtnDial");
        QTest::mouseMove(dial, dial->rect().center());
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), dial->toolTip());
    }

    void printTakesTheGridAsItIsNow()
    {
        Fixture f(2);
        TShowInfoDlg *w = f.call(QStringLiteral("2584561234"));
        const QString pdf = f.dir.file(QStringLiteral("sheet.pdf"));
        QPrinter *printer = TInfoPrtForm::SharedPrinter();
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(pdf);

        Fixture::button(w, "sbtnNext")->click();
        Fixture::button(w, "tbtnPrinter")->click();
        TInfoPrtForm *first = w->InfoPrtForm();
        QVERIFY(first);
        QCOMPARE(first->Records().size(), 5);
        QCOMPARE(fromGbk(first->Records().at(0).at(1)), QStringLiteral("02584561234(江苏南京)"));
        QCOMPARE(fromGbk(first->Records().at(2).at(1)), QStringLiteral("乙"));
        QVERIFY(QFile::exists(pdf));

        // Setup reuses the print form; preview makes a new one with the grid of now.
        QTimer::singleShot(0, this, [] {
            if (QWidget *modal = QApplication::activeModalWidget())
                modal->close();
        });
        w->onPrinterSetup();
        QCOMPARE(w->InfoPrtForm(), first);
        Fixture::button(w, "sbtnNext")->click();
        QTimer::singleShot(0, this, [] {
            if (QWidget *modal = QApplication::activeModalWidget())
                modal->close();
        });
        w->onPrintPreview();
        QCOMPARE(fromGbk(w->InfoPrtForm()->Records().at(2).at(1)), QStringLiteral("丙"));
        QVERIFY(f.boxes.shown.isEmpty());
    }
};

QTEST_MAIN(TestShowInfoDlg)
#include "tst_showinfodlg.moc"
