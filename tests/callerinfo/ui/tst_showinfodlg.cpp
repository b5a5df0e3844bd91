/*
 * Sends calls through CCallerInfo::Show() and checks what comes of them: the caller window's cells
 * and buttons, the call log, the sounds played and the message boxes raised. Fixture writes
 * settings and customer data into a temporary program folder before the first call, and its
 * destructor destroys the caller windows so that the next test starts without any. Recorders take
 * the place of boxes, sound, document opener, address book dialogs and line control, and the tests
 * compare their lists. A test that changes settings writes them before the call that has to notice
 * them.
 */
#include "callerinfo/CallerWindowSettings.h"
#include "callerinfo/ui/ShowInfoDlg.h"
#include "callid/PhoneNumber.h"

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
#include <QBackingStore>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPrinter>
#include <QProcess>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

using namespace quorix;

// Lets MsgIcon be a column type in the _data tables. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(quorix::MsgIcon)

namespace {

// Notes each command as one string in the order given, such as "dial 13900000001". The methods
// that take a line device are left as ICallControl defines them.
class RecordingCallControl final : public ICallControl {
public:
    void DialNumber(const QString &number) override { calls.append(QStringLiteral("dial ") + number); }
    void HangUp() override { calls.append(QStringLiteral("hangup")); }
    void PickUp() override { calls.append(QStringLiteral("pickup")); }
    QStringList calls;
};

// Records where dialling back and hanging up go: to the line device of the call.
class LineCallControl final : public ICallControl {
public:
    void DialNumber(const QString &number) override { calls.append(QStringLiteral("dial ") + number); }
    void HangUp() override { calls.append(QStringLiteral("hangup")); }
    void PickUp() override { calls.append(QStringLiteral("pickup")); }
    void DialBack(const QString &number, int device) override
    {
        calls.append(QStringLiteral("dial %1 on %2").arg(number).arg(device));
    }
    void HangUpOn(int device) override { calls.append(QStringLiteral("hangup on %1").arg(device)); }
    // Only device 2 refuses dialling back. Device -1, used for a call that names no line device,
    // may still dial.
    bool CanDialBack(int device) const override { return device != 2; }
    QStringList calls;
};

// The statements run in this order, tables first. Customers 1 to 3 hold one number in three
// spellings, so a call from it finds three records. Customer 4 is the one with orders, two of
// them, and customer 5 matches without having any.
const char *const kCustomers[] = {
    "create table Customer (ID integer primary key, Name text, Company text, Remark text, Tel text)",
    "create table Orders (OrderID integer, CustID integer, Item text)",
    "insert into Customer values (1, '甲', '甲公司', '一', '02584561234')",
    "insert into Customer values (2, '乙', '乙公司', '二', '+8602584561234')",
    "insert into Customer values (3, '丙', '丙公司', '三', '(025) 8456-1234')",
    "insert into Customer values (4, '丁', '丁公司', '四', '13900000001')",
    "insert into Customer values (5, '戊', '戊公司', '五', '13900000002')",
    "insert into Orders values (100, 4, '茶叶')",
    "insert into Orders values (101, 4, '瓷器')",
};

// One program folder with its settings, customer data, area table and recorders.
struct Fixture {
    // The order of the members matters: callLog takes its path from dir, and info takes callLog
    // and areas, so these come first. Destruction runs the other way round, and info goes before
    // the things it was given.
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

    // kind is the value written as the source type: 0 for no source, 1 for the address book, 2 for
    // the database. An empty businessQuery means the default one, and callControl, when given, is
    // not owned and has to outlive the fixture.
    explicit Fixture(int kind, const QString &businessQuery = QString(), ICallControl *callControl = nullptr)
    {
        areas.Add(TAreaCodeCell("025", toGbk(QStringLiteral("江苏南京"))));
        // A mobile entry is a 0 and the first seven digits of the number: 13900000001 begins with
        // 1390000, so it is shown with this district.
        areas.Add(TAreaCodeCell("01390000", toGbk(QStringLiteral("江苏南京移动"))));
        // The recorded dialogs count as cancelled unless a test sets accept, so opening the new
        // contact dialog saves nothing by default.
        addrBook.accept = false;
        // Ties the caller windows to this CCallerInfo and hands them the control their telephone
        // buttons use. It has to be done before a call is shown.
        FollowCallerInfo(info, callControl ? callControl : &control);
        const QString ini = dir.file(QStringLiteral("Quoria.ini"));
        PrivateProfile::writeString(ini, QStringLiteral("QUERYTYPE"), QStringLiteral("TYPE"), QString::number(kind));
        if (kind == 2) {
            makeDatabase();
            PrivateProfile::writeString(ini, QStringLiteral("DBSET"), QStringLiteral("ConnectString"),
                                        QStringLiteral("Provider=SQLite;Data Source=cust.db"));
            // #NO# holds the place of the caller's number. The three selected columns are matched
            // by position with the FIELD0 to FIELD2 labels written below.
            PrivateProfile::writeString(ini, QStringLiteral("DBSET"), QStringLiteral("strSQL"),
                                        QStringLiteral("select Name, Company, Remark from Customer b where "
                                                       " b.Tel like '%#NO#' "));
            // The text ends in "and" because the condition on the customer is still to follow; a
            // query given by a test has to keep that form.
            const QString defaultBusiness =
                QStringLiteral("select a.* from Orders a,Customer b where  a.CustID=b.ID and ");
            PrivateProfile::writeString(ini, QStringLiteral("DBSET"), QStringLiteral("strSQL1"),
                                        businessQuery.isEmpty() ? defaultBusiness : businessQuery);
            const QStringList labels = {QStringLiteral("客户名称"), QStringLiteral("公司名称"), QStringLiteral("附注")};
            for (int i = 0; i < labels.size(); ++i)
                PrivateProfile::writeString(ini, QStringLiteral("TABLESET"), QStringLiteral("FIELD%1").arg(i),
                                            labels.at(i));
            // With three labels the grid has six rows: the header, the number, the time and the
            // three fields.
            PrivateProfile::writeString(ini, QStringLiteral("TABLESET"), QStringLiteral("FIELDNUM"),
                                        QString::number(labels.size()));
        }
        if (kind == 1) {
            // Both contacts carry the same number, once plain and once with +86, so one call finds
            // two and the navigation buttons have somewhere to go.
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

    // A destructor's body runs before the members are destroyed, so the windows go while info, the
    // call control and the recorders still exist.
    ~Fixture() { DestroyShowInfoDlg(); }

    void makeDatabase() const
    {
        // Creates the file first, since opening a connection to a missing one fails. To SQLite an
        // empty file is a database without tables.
        QFile(dir.file(QStringLiteral("cust.db"))).open(QIODevice::WriteOnly);
        DbConnection conn;
        conn.Open(QStringLiteral("Provider=SQLite;Data Source=") + dir.file(QStringLiteral("cust.db")));
        DbQuery q(&conn);
        for (const char *sql : kCustomers) {
            q.SetSql(QString::fromUtf8(sql));
            q.Open();
        }
    }

    // Changes the customer data through a connection of its own that ends with this function,
    // apart from the one the lookup uses.
    void execSql(const QString &sql) const
    {
        DbConnection conn;
        conn.Open(QStringLiteral("Provider=SQLite;Data Source=") + dir.file(QStringLiteral("cust.db")));
        DbQuery q(&conn);
        q.SetSql(sql);
        q.Open();
    }

    // Stands for a call without a line of its own. The result is the window that showed a number
    // last, and null as long as none has been shown, as when the first caller is blocked or the
    // source cannot be opened.
    TShowInfoDlg *call(const QString &number)
    {
        info.Show(ParsePhoneNumber(number), ShowReason::IncomingCall);
        return ShowInfoDlg();
    }

    // A call on a line of its own; returns the window that shows the line.
    TShowInfoDlg *callOn(const QString &line, const QString &number, int device = -1, const QString &name = {})
    {
        info.Show(ParsePhoneNumber(number), ShowReason::IncomingCall, CallOrigin{line, device, name});
        // Looks for the line instead of taking the newest window, so null means that no window
        // stands for this line. That happens once the limit on windows is reached and the call is
        // only counted.
        for (TShowInfoDlg *w : ShowInfoDlgs()) {
            if (w->Origin().Line == line)
                return w;
        }
        return nullptr;
    }

    // Reads the log afresh each time. A log that cannot be read gives an empty list, so a size of
    // 0 does not tell an empty log from an unreadable one.
    QList<CallLogRecord> log() const
    {
        try {
            return CCallLog().ReadCallRecords();
        } catch (const Error &) {
            return {};
        }
    }

    // The buttons are found by object name. An unknown name gives null, and the callers use the
    // result without checking it.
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
        // Closing only hid the window, so the old pointer is still good and the same window has to
        // come back.
        f.call(QStringLiteral("13900000001"));
        QVERIFY(w->isVisible());
        QCOMPARE(f.sound.played.size(), 1);
        QCOMPARE(f.log().size(), 2);
        // The time is taken from the record itself, so this comparison tests only the number and
        // the remark.
        QCOMPARE(f.log().at(1),
                 (CallLogRecord{f.log().at(1).Time, QStringLiteral("13900000001"), QStringLiteral("丁")}));

        f.call(QStringLiteral("13900000002"));
        f.call(QStringLiteral("13900000001"));
        // Two changes of caller add two sounds to the first one. The log counts each of the four
        // calls, the silent repeat included.
        QCOMPARE(f.sound.played.size(), 3);
        const QList<CallLogRecord> log = f.log();
        QCOMPARE(log.size(), 4);
        QCOMPARE(log.at(2).Remark, QStringLiteral("戊"));
        QCOMPARE(log.at(3).Number, QStringLiteral("13900000001"));
        QVERIFY(f.boxes.shown.isEmpty());
    }

    // A marked caller: the mark comes first in the number row, in colour; the
    // window's mark button changes it. A 屏蔽 caller pops up nothing.
    void marksAreShownAndSet()
    {
        Fixture f(2);
        QString error;
        QVERIFY(CallerMarks().SetMark(QStringLiteral("13900000001"), CallerMark::Blocked, &error));
        // Marked in an international spelling with blanks, yet found below under the plain number:
        // marks do not depend on how a number is written.
        QVERIFY(CallerMarks().SetMark(QStringLiteral("+86 139 0000 0002"), CallerMark::Sales, &error));
        QVERIFY(!f.call(QStringLiteral("13900000001")));
        // Blocking suppresses the window and the sound but not the record, and the mark stands in
        // the log as the remark instead of the customer's name.
        QCOMPARE(f.log().size(), 1);
        QCOMPARE(f.log().first().Number, QStringLiteral("13900000001"));
        QCOMPARE(f.log().first().Remark, QStringLiteral("屏蔽"));
        QVERIFY(f.sound.played.isEmpty());

        TShowInfoDlg *w = f.call(QStringLiteral("13900000002"));
        QVERIFY(w && w->isVisible());
        QCOMPARE(w->CellText(1, 1), QStringLiteral("【推销】13900000002(江苏南京移动)"));
        auto *grid = w->findChild<QTableWidget *>(QStringLiteral("StringGrid1"));
        // CellText() counts the header as row 0 while the items of the table widget do not, so row
        // 1 there is item row 0 here.
        QCOMPARE(grid->item(0, 1)->foreground().color(), QColor(0xD0, 0x70, 0x00));
        QCOMPARE(w->CellText(3, 1), QStringLiteral("戊"));

        auto *menu = w->findChild<QMenu *>(QStringLiteral("MarkMenu"));
        QVERIFY(menu);
        QStringList offered;
        for (QAction *a : menu->actions()) {
            if (!a->isSeparator())
                offered << a->text();
        }
        QCOMPARE(offered, QStringList({QStringLiteral("骚扰"), QStringLiteral("推销"), QStringLiteral("快递"),
                                       QStringLiteral("屏蔽"), QStringLiteral("取消标记")}));
        // Choosing a mark has to change the number row and its colour at once, without another
        // call, and the stored mark with it.
        menu->actions().at(0)->trigger();
        QCOMPARE(w->CellText(1, 1), QStringLiteral("【骚扰】13900000002(江苏南京移动)"));
        QCOMPARE(grid->item(0, 1)->foreground().color(), QColor(Qt::red));
        QCOMPARE(CallerMarks().MarkOf(QStringLiteral("13900000002")), CallerMark::Nuisance);
        menu->actions().last()->trigger();
        QCOMPARE(w->CellText(1, 1), QStringLiteral("13900000002(江苏南京移动)"));
        QCOMPARE(CallerMarks().MarkOf(QStringLiteral("13900000002")), CallerMark::None);

        // From the history a 屏蔽 number still shows, with its mark.
        f.info.Show(ParsePhoneNumber(QStringLiteral("13900000001")), ShowReason::Details);
        QCOMPARE(w->CellText(1, 1), QStringLiteral("【屏蔽】13900000001(江苏南京移动)"));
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
        // The note belongs to the first caller's journal entry. The next caller's label must not
        // show it, and the caller's own label must when the number calls again.
        QVERIFY(f.callLog.journal()->setNote(f.callLog.lastCallId(), QStringLiteral("要报价\n第二行")));
        f.call(QStringLiteral("13900000002"));
        QCOMPARE(label->text(), QStringLiteral("本月第 1 次来电"));
        f.call(QStringLiteral("13900000001"));
        // The label has room for the first line of the note only; the tooltip gives it whole.
        QCOMPARE(label->text(), QStringLiteral("本月第 2 次来电\n要报价"));
        QCOMPARE(label->toolTip(), QStringLiteral("要报价\n第二行"));
        // The number on show calls again: this call's time and count.
        const QDateTime first = f.clock.time;
        // Ten minutes later the same number calls while on show. The window is kept, but the count
        // goes from 2 to 3 and the time row has to move on with the clock.
        f.clock.time = first.addSecs(600);
        TShowInfoDlg *again = f.call(QStringLiteral("13900000001"));
        QCOMPARE(again, w);
        QCOMPARE(label->text(), QStringLiteral("本月第 3 次来电\n要报价"));
        QCOMPARE(w->CellText(2, 1), CCallerLookup::CallTimeText(first.addSecs(600)));
        QCOMPARE(w->CellText(3, 1), QStringLiteral("丁"));
        f.clock.time = first;
        // Looked at from the history: the calls so far, none added.
        f.info.Show(ParsePhoneNumber(QStringLiteral("13900000002")), ShowReason::Details);
        QCOMPARE(label->text(), QStringLiteral("本月第 1 次来电"));
        // Next month the count starts again.
        f.clock.time = QDateTime(QDate(2024, 4, 1), QTime(8, 0));
        // The count depends on the month of the clock, the note does not: in April it is call 1
        // again, still with the note written in March.
        f.call(QStringLiteral("13900000001"));
        QCOMPARE(label->text(), QStringLiteral("本月第 1 次来电\n要报价"));
    }

    void threeMatchesAndTheNavigationButtons()
    {
        Fixture f(2);
        // Dialled without its leading 0, the number still matches all three spellings in the
        // customer table.
        TShowInfoDlg *w = f.call(QStringLiteral("2584561234"));
        // The header, the number, the time and three fields.
        QCOMPARE(w->GridRowCount(), 6);
        QCOMPARE(w->CellText(0, 0), QStringLiteral("项    目"));
        QCOMPARE(w->CellText(1, 0), QStringLiteral("来电号码"));
        QCOMPARE(w->CellText(3, 0), QStringLiteral("客户名称"));
        // A number with a known area code shows as dialled, with its trunk 0 and
        // its district; the log keeps the number as it was read, as dialled.
        QCOMPARE(w->CellText(1, 1), QStringLiteral("02584561234(江苏南京)"));
        QCOMPARE(w->CellText(2, 1), QStringLiteral("2024-03-05 09:07:02"));
        QCOMPARE(f.log().first().Number, QStringLiteral("02584561234"));
        // With several matches the log takes the name of the first one.
        QCOMPARE(f.log().first().Remark, QStringLiteral("甲"));

        QToolButton *prev = Fixture::button(w, "sbtnPrev");
        QToolButton *next = Fixture::button(w, "sbtnNext");
        // The position starts at the first of three matches. Previous is off there, both are on at
        // the second, and next is off at the third.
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
        // Moving between matches changes the customer rows only; the number row stays.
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
        QTest::newRow("address book") << 1 << QStringLiteral("通讯簿中没有对应来电的通讯资料信息！");
    }

    void noMatchText()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        Fixture f(kind);
        TShowInfoDlg *w = f.call(QStringLiteral("01088886666"));
        // The message stands in the first field's row, and the log takes the same words as its
        // remark.
        QCOMPARE(w->CellText(3, 1), text);
        QCOMPARE(f.log().first().Remark, text);
        QVERIFY(!Fixture::button(w, "sbtnNext")->isEnabled());
    }

    void addressBookKind()
    {
        Fixture f(1);
        TShowInfoDlg *w = f.call(QStringLiteral("02584561234"));
        // The header and the ten address book lines. The items start at row 1, so the note is row
        // 10.
        QCOMPARE(w->GridRowCount(), 11);
        QCOMPARE(w->CellText(10, 0), QStringLiteral("附    注"));
        QCOMPARE(w->CellText(3, 1), QStringLiteral("张三"));
        QCOMPARE(w->CellText(6, 1), QStringLiteral("金陵贸易"));
        QCOMPARE(w->CellText(10, 1), QStringLiteral("老客户"));
        // There is no business query behind an address book, so that button is off while contact
        // details can be opened.
        QVERIFY(!Fixture::button(w, "sbtnMoreInfo")->isEnabled());
        QVERIFY(Fixture::button(w, "sbtnDetailInfo")->isEnabled());

        Fixture::button(w, "sbtnNext")->click();
        QCOMPARE(w->CellText(3, 1), QStringLiteral("李四"));
        QCOMPARE(w->CellText(2, 1), QStringLiteral("2024-03-05 09:07:02"));
        Fixture::button(w, "sbtnDetailInfo")->click();
        // Details follow the contact on screen, here the second match and not the first.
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

        // A picture on the clipboard is something the user may still want, so opening a new
        // contact must leave it there. Text is replaced by the caller's number, ready to paste.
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
        // Starts at -1 so that a box which never came can be told from one that came before the
        // call was logged, which would give 0.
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
        // The first argument of link() is the target, the second the link's own name. The store's
        // path now leads into a folder that does not exist, so writing the contact has to fail.
        QVERIFY(QFile::link(f.dir.file(QStringLiteral("gone/contacts.vcf")), store));
        // With the dialog accepted the window really tries to save, and only then can the failure
        // be told.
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
        // Row 1 is the second order, and column 2 is Item after OrderID and CustID.
        QCOMPARE(business->index(1, 2).data().toString(), QStringLiteral("瓷器"));

        // A new call makes the window short again, with nothing of the last
        // caller's business records in sight and no cell still selected.
        auto *items = w->findChild<QTableWidget *>(QStringLiteral("StringGrid1"));
        // A cell is selected before the next call, because the check further down would prove
        // nothing on a grid without a selection.
        items->setCurrentCell(2, 1);
        QVERIFY(!items->selectedItems().isEmpty());
        f.call(QStringLiteral("13900000002"));
        QCOMPARE(w->height(), TShowInfoDlg::ShortHeight);
        QCOMPARE(more->text(), QStringLiteral("↓"));
        QVERIFY(!grid->isVisible());
        QVERIFY(items->selectedItems().isEmpty());
        // Two clicks open and close the business records, which must end at the short height
        // again.
        more->click();
        more->click();
        QCOMPARE(w->height(), TShowInfoDlg::ShortHeight);
    }

    void windowResizesAndKeepsItsPlace()
    {
        Fixture f(2);
        TShowInfoDlg *w = f.call(QStringLiteral("13900000001"));
        QVERIFY(w->windowFlags() & Qt::WindowMaximizeButtonHint);
        QVERIFY(w->minimumSize() != w->maximumSize());
        auto *grid = w->findChild<QTableWidget *>(QStringLiteral("StringGrid1"));
        const QSize before = grid->size();
        w->resize(900, 700);
        // The layout follows the new size from the event loop, so the check is repeated until the
        // grid has grown.
        QTRY_VERIFY(grid->height() >= before.height() + 250);
        QVERIFY(grid->width() >= before.width() + 280);
        w->move(40, 50);
        // The business records add their height; the caller's grid keeps the user's.
        Fixture::button(w, "sbtnMoreInfo")->click();
        // The extra height is added to the 700 the user chose, not to the height the window was
        // made with.
        QCOMPARE(w->height(), 700 + TShowInfoDlg::TallHeight - TShowInfoDlg::ShortHeight);
        w->close();
        // The place is stored on closing, under a key that holds the desk's name, so each
        // arrangement of screens has a place of its own.
        QVERIFY(!PrivateProfile::readString(f.dir.file(QStringLiteral("sysset.ini")), QStringLiteral("CALLERWINDOW"),
                                            QStringLiteral("PLACE") + TShowInfoDlg::DeskName(), QString(), 256)
                     .isEmpty());

        // Made again for the next call: where and how big the user left it.
        DestroyShowInfoDlg();
        // The old pointer ended with DestroyShowInfoDlg(), so w is taken anew. The height is 700
        // and not the taller one: the place keeps the height without the business records.
        w = f.call(QStringLiteral("13900000002"));
        QCOMPARE(w->size(), QSize(900, 700));
        QCOMPARE(w->pos(), QPoint(40, 50));
        // A desk of other screens has no place yet: centred there.
        QVERIFY(!ReadCallerWindowPlace(QStringLiteral("1x1")));
    }

    // The window made ahead of the first call has the user's size already, its
    // pixels' store too: the first call does not make them again.
    void madeAheadAtTheUsersSize()
    {
        Fixture f(2);
        // Position 40, 50, size 900 by 600, and 200 for the business records, which is why the
        // window is 800 high once they are opened.
        WriteCallerWindowPlace(TShowInfoDlg::DeskName(), CallerWindowPlace{40, 50, 900, 600, 200});
        f.info.Prepare();
        TShowInfoDlg *ahead = nullptr;
        // ShowInfoDlg() gives nothing until a number has been shown, so the window made ahead is
        // looked for among the top-level widgets.
        for (QWidget *w : QApplication::topLevelWidgets())
            ahead = ahead ? ahead : qobject_cast<TShowInfoDlg *>(w);
        QVERIFY(ahead);
        // Made ready from the event loop.
        QTRY_VERIFY(ahead->backingStore() && ahead->backingStore()->size() == QSize(900, 600));
        QCOMPARE(ahead->size(), QSize(900, 600));

        TShowInfoDlg *w = f.call(QStringLiteral("13900000001"));
        // The call has to use this very window; a new one would lose the work done ahead.
        QCOMPARE(w, ahead);
        QCOMPARE(w->size(), QSize(900, 600));
        QCOMPARE(w->pos(), QPoint(40, 50));
        Fixture::button(w, "sbtnMoreInfo")->click();
        QCOMPARE(w->height(), 800);
    }

    void businessColumnsAsSetUpNewestFirstAndPrinted()
    {
        Fixture f(2);
        f.execSql(QStringLiteral("alter table Orders add column OrderDate text"));
        f.execSql(QStringLiteral("update Orders set OrderDate = '2024-03-01' where OrderID = 100"));
        f.execSql(QStringLiteral("update Orders set OrderDate = '2024-03-04' where OrderID = 101"));
        const QString ini = f.dir.file(QStringLiteral("Quoria.ini"));
        // Each entry gives a column of the query, its label and whether it is hidden, "1" meaning
        // hidden. Their order here is the order on screen and differs from the table's.
        const QStringList keys[] = {{QStringLiteral("Item"), QStringLiteral("货品"), QStringLiteral("0")},
                                    {QStringLiteral("OrderID"), QStringLiteral("订单号"), QStringLiteral("0")},
                                    {QStringLiteral("CustID"), QStringLiteral("CustID"), QStringLiteral("1")}};
        for (int i = 0; i < 3; ++i) {
            PrivateProfile::writeString(ini, QStringLiteral("BUSINESSSET"), QStringLiteral("COLUMN%1").arg(i),
                                        keys[i][0]);
            PrivateProfile::writeString(ini, QStringLiteral("BUSINESSSET"), QStringLiteral("LABEL%1").arg(i),
                                        keys[i][1]);
            PrivateProfile::writeString(ini, QStringLiteral("BUSINESSSET"), QStringLiteral("HIDDEN%1").arg(i),
                                        keys[i][2]);
        }
        PrivateProfile::writeString(ini, QStringLiteral("BUSINESSSET"), QStringLiteral("COLUMNNUM"),
                                    QStringLiteral("3"));
        TShowInfoDlg *w = f.call(QStringLiteral("13900000001"));
        Fixture::button(w, "sbtnMoreInfo")->click();
        const QAbstractItemModel *business = w->findChild<QTableView *>(QStringLiteral("DBGrid1"))->model();
        QStringList headers;
        for (int c = 0; c < business->columnCount(); ++c)
            headers << business->headerData(c, Qt::Horizontal).toString();
        // CustID is hidden. OrderDate has no entry in the settings, so it follows the configured
        // columns under its own name.
        QCOMPARE(headers, QStringList({QStringLiteral("货品"), QStringLiteral("订单号"), QStringLiteral("OrderDate")}));
        QCOMPARE(business->rowCount(), 2);
        QCOMPARE(business->index(0, 0).data().toString(), QStringLiteral("瓷器")); // the newer order first
        QCOMPARE(business->index(1, 2).data().toString(), QStringLiteral("2024-03-01"));

        // The sheet holds the business rows as shown.
        const QString pdf = f.dir.file(QStringLiteral("orders.pdf"));
        QPrinter *printer = TInfoPrtForm::SharedPrinter();
        // The printer is shared, so pointing it at a PDF file here decides where the print button
        // of the window writes.
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(pdf);
        Fixture::button(w, "tbtnPrinter")->click();
        // Checked before the PDF is read, so the rows handed to the sheet are tested even where
        // pdftotext is missing.
        QCOMPARE(w->InfoPrtForm()->BusinessRows(),
                 QList<QStringList>({{QStringLiteral("瓷器"), QStringLiteral("101"), QStringLiteral("2024-03-04")},
                                     {QStringLiteral("茶叶"), QStringLiteral("100"), QStringLiteral("2024-03-01")}}));
        if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
            QSKIP("pdftotext (poppler-utils) is not installed; the PDF text is not read");
        QProcess text;
        text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        QVERIFY(text.waitForFinished(30000));
        const QString printed = QString::fromUtf8(text.readAllStandardOutput()).simplified();
        QVERIFY2(printed.contains(QStringLiteral("货品 订单号 OrderDate")), qPrintable(printed));
        QVERIFY2(printed.indexOf(QStringLiteral("瓷器 101 2024-03-04")) <
                         printed.indexOf(QStringLiteral("茶叶 100 2024-03-01")) &&
                     printed.contains(QStringLiteral("茶叶 100 2024-03-01")),
                 qPrintable(printed));
        QVERIFY(f.boxes.shown.isEmpty());
    }

    void closesByItselfAfterTheCall()
    {
        Fixture f(2);
        TShowInfoDlg *w = f.call(QStringLiteral("13900000001"));
        auto *option = w->findChild<QCheckBox *>(QStringLiteral("chkAutoClose"));
        auto *seconds = w->findChild<QSpinBox *>(QStringLiteral("spnAutoClose"));
        auto *timer = w->findChild<QTimer *>(QStringLiteral("AutoCloseTimer"));
        QVERIFY(!option->isChecked());
        // The timer must not even start while the option is off, or the window would close on a
        // user who did not ask for it.
        f.info.CallEnded();
        QVERIFY(!timer->isActive()); // the option is off
        // The seconds are set before the option is switched on. AutoCloseSeconds() then gives 1,
        // and 0 once the option is off again.
        seconds->setValue(1);
        option->setChecked(true);
        QCOMPARE(TShowInfoDlg::AutoCloseSeconds(), 1);
        f.info.CallEnded();
        QVERIFY(timer->isActive());
        // The count is one second; the wider limit leaves room for a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), 5000);

        // A new call stops the count of the last one.
        w = f.call(QStringLiteral("13900000002"));
        QVERIFY(w->isVisible());
        f.info.CallEnded();
        // The count started for the ended call would otherwise close the window under the next
        // caller.
        f.call(QStringLiteral("13900000001"));
        QVERIFY(!timer->isActive());
        // Off again: kept off for the next run.
        option->setChecked(false);
        QCOMPARE(TShowInfoDlg::AutoCloseSeconds(), 0);
    }

    void failingBusinessQueryKeepsTheWindowShort()
    {
        // Only the business query names a missing table. The customer lookup works, so the window
        // comes up and the failure shows when the records are asked for.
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
        // The first two sources keep the connection from opening, so no window comes up. The third
        // opens as a database without tables, where only the statement fails and the window is
        // shown.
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
        // The data source is changed before the first call, so the lookup meets the failing one
        // from the start.
        PrivateProfile::writeString(f.dir.file(QStringLiteral("Quoria.ini")), QStringLiteral("DBSET"),
                                    QStringLiteral("ConnectString"),
                                    QStringLiteral("Provider=SQLite;Data Source=other.db"));
        QList<qsizetype> loggedAtBox;
        // One entry for each box, holding the number of logged calls at that moment. The expected
        // list {1} says both that one box came and that the call was in the log by then.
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
        // Three separate faults are prepared, one for each stage of a call: a field count that is
        // no number, a query for an unknown column and a log path taken by a folder.
        PrivateProfile::writeString(ini, QStringLiteral("TABLESET"), QStringLiteral("FIELDNUM"), QStringLiteral("x"));
        PrivateProfile::writeString(ini, QStringLiteral("DBSET"), QStringLiteral("strSQL"),
                                    QStringLiteral("select Nope from Customer where Tel like '%#NO#'"));
        QDir().mkpath(f.dir.file(QStringLiteral("Phone.Log"))); // a folder in its place
        bool windowUp = true;
        f.boxes.onShow = [&](const MessageBoxRequest &) {
            // Stays true only if the window was up at each of the boxes; one box ahead of the
            // window turns it false for good.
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
        // Said once, with where the call waits for it.
        QVERIFY(f.boxes.shown[2].text.startsWith(QStringLiteral("日志文件无法打开或创建！")));
        QCOMPARE(f.boxes.shown[2].caption, QString());
        QCOMPARE(f.boxes.shown[2].icon, MsgIcon::Error);
    }

    void failedConnectionLeavesNoWindowAndTheNextCallTriesAgain()
    {
        Fixture f(2);
        const QString ini = f.dir.file(QStringLiteral("Quoria.ini"));
        PrivateProfile::writeString(ini, QStringLiteral("DBSET"), QStringLiteral("ConnectString"),
                                    QStringLiteral("Provider=SQLite;Data Source=no/such/folder/cust.db"));
        // The source cannot be opened, so no window is made and the call leaves only its box and
        // its log entry.
        QVERIFY(!f.call(QStringLiteral("13900000001")));
        QCOMPARE(f.boxes.shown.size(), 1);
        QVERIFY(!f.boxes.shown.first().text.isEmpty());
        // No window, but the call is in the log.
        QCOMPARE(f.log().size(), 1);
        QCOMPARE(f.log().first().Remark, CCallerInfo::kLookupFailedRemark);

        // The same number calls again with the settings mended. It must be looked up afresh and
        // not be taken for a number already on show.
        PrivateProfile::writeString(ini, QStringLiteral("DBSET"), QStringLiteral("ConnectString"),
                                    QStringLiteral("Provider=SQLite;Data Source=cust.db"));
        TShowInfoDlg *w = f.call(QStringLiteral("13900000001"));
        QVERIFY(w && w->isVisible());
        QCOMPARE(w->CellText(3, 1), QStringLiteral("丁"));
    }

    // The source opened and the window made ahead of the first call: the call
    // shows and tells what it did before, and settings rewritten in between win.
    void openedAheadOfTheFirstCall_data()
    {
        QTest::addColumn<QString>("change"); // what happens to the settings
        QTest::addColumn<bool>("madeAhead"); // a window is ready before the call
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<bool>("window");
        QTest::addColumn<QString>("label"); // the first item's caption
        QTest::addColumn<QString>("item");  // and its text
        QTest::addColumn<QString>("remark");
        const QString name = QStringLiteral("丁");
        QTest::newRow("as they are") << QString() << true << QStringList() << true << QStringLiteral("客户名称") << name
                                     << name;
        // The items' count cannot be read: no item rows, the call noted all the same.
        QTest::newRow("settings with a fault")
            << QStringLiteral("fault") << true << QStringList{QStringLiteral("请重新设置数据源参数！")} << true
            << QString() << QString() << name;
        // A text that begins with "<" is a placeholder: the driver's words are not fixed, so the
        // test checks only that a box came.
        QTest::newRow("source that cannot open")
            << QStringLiteral("unopenable") << false << QStringList{QStringLiteral("<the driver's text>")} << false
            << QString() << QString() << CCallerInfo::kLookupFailedRemark;
        QTest::newRow("rewritten after opening")
            << QStringLiteral("rewritten") << true << QStringList() << true << QStringLiteral("联系人") << name << name;
    }

    void openedAheadOfTheFirstCall()
    {
        QFETCH(QString, change);
        QFETCH(bool, madeAhead);
        QFETCH(QStringList, boxes);
        QFETCH(bool, window);
        QFETCH(QString, label);
        QFETCH(QString, item);
        QFETCH(QString, remark);
        Fixture f(2);
        const QString ini = f.dir.file(QStringLiteral("Quoria.ini"));
        if (change == QLatin1String("fault"))
            PrivateProfile::writeString(ini, QStringLiteral("TABLESET"), QStringLiteral("FIELDNUM"),
                                        QStringLiteral("x"));
        if (change == QLatin1String("unopenable"))
            PrivateProfile::writeString(ini, QStringLiteral("DBSET"), QStringLiteral("ConnectString"),
                                        QStringLiteral("Provider=SQLite;Data Source=no/such/folder/cust.db"));
        // Counts hidden windows too, which tells a window made ahead from none at all and a
        // replacement from a second one.
        auto callerWindows = [] {
            int n = 0;
            for (QWidget *w : QApplication::topLevelWidgets())
                n += qobject_cast<TShowInfoDlg *>(w) ? 1 : 0;
            return n;
        };
        f.info.Prepare();
        // Making things ready stays quiet even when the settings are at fault; the box has to wait
        // for the call.
        QVERIFY(f.boxes.shown.isEmpty());
        QCOMPARE(f.info.IsOpen(), madeAhead);
        QCOMPARE(callerWindows(), madeAhead ? 1 : 0);
        QVERIFY(!ShowInfoDlg()); // no number has been shown
        if (change == QLatin1String("rewritten")) {
            PrivateProfile::writeString(ini, QStringLiteral("TABLESET"), QStringLiteral("FIELD0"),
                                        QStringLiteral("联系人"));
            QFile file(ini);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // The file time is moved five seconds on, so the rewritten settings look newer even if
            // the write fell within the same tick of the file clock.
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
        }

        TShowInfoDlg *w = f.call(QStringLiteral("13900000001"));
        QCOMPARE(f.boxes.shown.size(), boxes.size());
        for (int i = 0; i < boxes.size(); ++i) {
            if (!boxes[i].startsWith(QLatin1Char('<')))
                QCOMPARE(f.boxes.shown[i].text, boxes[i]);
        }
        QCOMPARE(w != nullptr, window);
        if (w) {
            // Whether made ahead or replaced after the settings changed, the window shows the
            // label that is in force at the call.
            QVERIFY(w->isVisible());
            QCOMPARE(w->CellText(3, 0), label);
            QCOMPARE(w->CellText(3, 1), item);
            QCOMPARE(callerWindows(), 1); // the one made ahead, or its replacement
        }
        QCOMPARE(f.log().size(), 1);
        QCOMPARE(f.log().first().Remark, remark);
    }

    // A call paints the whole window once at most: showing it from hidden must
    // not paint it again after its first paint, an open window only updates.
    void eachCallPaintsTheWindowOnce_data()
    {
        QTest::addColumn<bool>("openedAhead"); // the source and window were made before the call
        QTest::addColumn<QString>("before");   // what the window did before the call that is counted
        QTest::addColumn<int>("wholePaints");
        QTest::newRow("first call, window made ahead") << true << QString() << 1;
        QTest::newRow("first call, window made with it") << false << QString() << 1;
        QTest::newRow("window closed before") << true << QStringLiteral("closed") << 1;
        // An open window repaints only the parts that change, so no paint of the window itself is
        // expected.
        QTest::newRow("window left open") << true << QStringLiteral("open") << 0;
    }

    void eachCallPaintsTheWindowOnce()
    {
        QFETCH(bool, openedAhead);
        QFETCH(QString, before);
        QFETCH(int, wholePaints);
        // The window's own background is painted only when all of it is.
        struct WholePaintCount : QObject {
            int count = 0;
            bool eventFilter(QObject *watched, QEvent *event) override
            {
                // The filter sits on the application and sees the events of all objects, child
                // widgets included; only paints sent to the caller window itself are counted.
                // Returning false lets each event go on as usual.
                if (event->type() == QEvent::Paint && qobject_cast<TShowInfoDlg *>(watched))
                    ++count;
                return false;
            }
        } paints;
        auto settle = [] {
            // Five rounds of 20 ms, about a tenth of a second, let paints that are queued or
            // follow one another arrive before the count is read.
            for (int i = 0; i < 5; ++i)
                QTest::qWait(20);
        };
        Fixture f(2);
        if (openedAhead) {
            f.info.Prepare();
            settle(); // the window is made ready from the event loop
        }
        if (!before.isEmpty()) {
            // Another number is shown first, so the counted call really changes the caller instead
            // of repeating the one on show.
            TShowInfoDlg *w = f.call(QStringLiteral("13900000002"));
            QVERIFY(QTest::qWaitForWindowExposed(w));
            settle();
            if (before == QLatin1String("closed"))
                w->close();
            settle();
        }
        // Installed only now, so paints made while preparing or by the earlier call do not count.
        qApp->installEventFilter(&paints);
        // As a call comes: from the event loop, as the line's notification.
        TShowInfoDlg *w = nullptr;
        // The call is queued, so w is still null here and is set once the event loop runs it; the
        // next line waits for that.
        QMetaObject::invokeMethod(
            qApp, [&] { w = f.call(QStringLiteral("13900000001")); }, Qt::QueuedConnection);
        QTRY_VERIFY(w);
        QVERIFY(QTest::qWaitForWindowExposed(w));
        settle();
        qApp->removeEventFilter(&paints);
        QCOMPARE(w->CellText(3, 1), QStringLiteral("丁"));
        QCOMPARE(paints.count, wholePaints);
    }

    void failingCustomerQueryShowsNumberAndTimeOnly()
    {
        Fixture f(2);
        PrivateProfile::writeString(f.dir.file(QStringLiteral("Quoria.ini")), QStringLiteral("DBSET"),
                                    QStringLiteral("strSQL"),
                                    QStringLiteral("select Nope from Customer where Tel like '%#NO#'"));
        TShowInfoDlg *w = f.call(QStringLiteral("2584561234"));
        // The number and time rows do not come from the query, so they are filled although it
        // fails. The field rows stay empty and there is nothing to step through.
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
        // Kind 0 has no fields, so the rows below the header stay empty. The call still plays its
        // sound and is logged, with an empty remark.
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
        // A folder under the log's name cannot be opened as a file. The lookup, the window and the
        // sound must work all the same.
        QDir().mkpath(f.dir.file(QStringLiteral("Phone.Log"))); // a folder in its place
        TShowInfoDlg *w = f.call(QStringLiteral("13900000001"));
        QVERIFY(w->isVisible());
        QCOMPARE(w->CellText(3, 1), QStringLiteral("丁"));
        QCOMPARE(f.sound.played.size(), 1);
        QCOMPARE(f.boxes.shown.size(), 1);
        QVERIFY(f.boxes.shown.first().text.startsWith(QStringLiteral("日志文件无法打开或创建！")));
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
        f.info.Show(ParsePhoneNumber(QStringLiteral("13900000002")), ShowReason::Details);
        f.info.Show(ParsePhoneNumber(QStringLiteral("13900000001")), ShowReason::Details);
        QVERIFY(f.sound.played.isEmpty());
        // The log file is made by the first logged call, so its absence proves more than an empty
        // list would: nothing was written at all.
        QVERIFY(!QFile::exists(f.dir.file(QStringLiteral("Phone.Log"))));
        if (connect != QLatin1String("cust.db"))
            return;
        TShowInfoDlg *w = ShowInfoDlg();
        QVERIFY(w->isVisible());
        QCOMPARE(w->CellText(3, 1), QStringLiteral("丁"));

        // One real call between looks from the history: afterwards there is one sound and one
        // record, both from this call and neither from the looks.
        f.call(QStringLiteral("13900000002"));
        f.info.Show(ParsePhoneNumber(QStringLiteral("13900000002")), ShowReason::Details);
        f.info.Show(ParsePhoneNumber(QStringLiteral("13900000001")), ShowReason::Details);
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
        // Each kind of value stands as the customer's note: a text document, words that name no
        // file, an executable, a script without its execute bit, a desktop entry and a folder.
        // Only the document may open.
        const QStringList values = {f.dir.file(QStringLiteral("合同.txt")),    QStringLiteral("不是文件"),
                                    f.dir.file(QStringLiteral("run.sh")),      f.dir.file(QStringLiteral("script.sh")),
                                    f.dir.file(QStringLiteral("app.desktop")), f.dir.path()};
        // The index goes into the ID, the name and the end of the number, so i = 0 gives customer
        // 10 with the number 188000000010, which the calls below use.
        for (int i = 0; i < values.size(); ++i)
            f.execSql(QStringLiteral("insert into Customer values (%1, '人%1', '公司', '%2', '1880000000%1')")
                          .arg(10 + i)
                          .arg(values.at(i)));

        for (int i = 0; i < values.size(); ++i) {
            TShowInfoDlg *w = f.call(QStringLiteral("1880000000%1").arg(10 + i));
            QVERIFY(QTest::qWaitForWindowExposed(w));
            auto *grid = w->findChild<QTableWidget *>(QStringLiteral("StringGrid1"));
            QCOMPARE(w->CellText(5, 1), values.at(i));
            // The note is row 5 with the header counted, item row 4 without. The click is given in
            // the coordinates of the viewport, which is why the window has to be exposed first.
            const QRect cell = grid->visualItemRect(grid->item(4, 1));
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        }
        QCOMPARE(f.opener.opened, QStringList{values.first()});

        // Moving onto the cell with the keyboard selects it too.
        TShowInfoDlg *w = f.call(QStringLiteral("188000000010"));
        auto *grid = w->findChild<QTableWidget *>(QStringLiteral("StringGrid1"));
        grid->setFocus();
        // The current cell is put one row above the note, so the Down key makes the move that
        // opens the document a second time.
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
        // The hint has to appear although the caller window is inactive, so the other window must
        // really hold the focus first. Qt shows tooltips only for the active window unless told
        // otherwise.
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QVERIFY(!w->isActiveWindow());

        QToolButton *dial = Fixture::button(w, "sbtnDial");
        QTest::mouseMove(dial, dial->rect().center());
        // A tooltip comes after a delay, so the check waits for it.
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), dial->toolTip());
    }

    void hintsShowNoShortcutMarkers_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("keys");
        QTest::newRow("next") << QStringLiteral("sbtnNext") << QStringLiteral("下一条") << QStringLiteral("Alt+N");
        QTest::newRow("dial") << QStringLiteral("sbtnDial") << QStringLiteral("回拨") << QStringLiteral("Alt+R");
        QTest::newRow("history") << QStringLiteral("sbtnHestory") << QStringLiteral("历史来电")
                                 << QStringLiteral("Alt+H");
        QTest::newRow("details") << QStringLiteral("sbtnDetailInfo") << QStringLiteral("详细信息")
                                 << QStringLiteral("Alt+M");
        QTest::newRow("print") << QStringLiteral("tbtnPrinter") << QStringLiteral("打  印") << QStringLiteral("Alt+P");
        // A button without a key has an empty text here, which gives an empty key sequence, equal
        // to that of a button with no shortcut.
        QTest::newRow("pick up") << QStringLiteral("sbtnPickUp") << QStringLiteral("接听电话") << QString();
    }
    void hintsShowNoShortcutMarkers()
    {
        QFETCH(QString, button);
        QFETCH(QString, hint);
        QFETCH(QString, keys);
        Fixture f(2);
        TShowInfoDlg *w = f.call(QStringLiteral("13900000001"));
        // A tooltip shows "&" as typed: the key goes to the button instead.
        QToolButton *b = Fixture::button(w, button.toLatin1().constData());
        QCOMPARE(b->toolTip(), hint);
        QCOMPARE(b->shortcut(), QKeySequence(keys));
    }
    // These are defined after the class but have to be declared among the private slots, where the
    // test runner finds them. The one ending in _data fills the table of its namesake.
    void callsOnSeveralLinesEachHaveTheirWindow();
    void businessRecordsStayWithTheirWindow();
    void windowBoundCountsFurtherCalls();
    void sentNameWhenNoCustomerMatches_data();
    void sentNameWhenNoCustomerMatches();
    void dialBackOnTheCallsOwnLine();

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
        // Six grid rows without the header. The sheet is taken after one step on, so its customer
        // is the second match.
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
        // The grid moves to the third match before the preview, so a form kept from the print
        // would still hold the second one and fail the check.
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

// Several lines at once: each line's call in a window of its own.
void TestShowInfoDlg::callsOnSeveralLinesEachHaveTheirWindow()
{
    Fixture f(2);
    TShowInfoDlg *home = f.callOn(QStringLiteral("HOME"), QStringLiteral("13900000001"), 0);
    TShowInfoDlg *shop = f.callOn(QStringLiteral("SHOP"), QStringLiteral("13900000002"), 1);
    QVERIFY(home && shop && home != shop);
    // The windows are listed in the order they were made; the calls below rely on this.
    QCOMPARE(ShowInfoDlgs(), (QList<TShowInfoDlg *>{home, shop}));
    QVERIFY(home->isVisible() && shop->isVisible());
    QCOMPARE(home->windowTitle(), QStringLiteral("来电 — 线路 HOME"));
    QCOMPARE(shop->windowTitle(), QStringLiteral("来电 — 线路 SHOP"));
    QCOMPARE(home->CellText(3, 1), QStringLiteral("丁"));
    QCOMPARE(shop->CellText(3, 1), QStringLiteral("戊"));
    // The second stands beside the first, not on it.
    QVERIFY(home->pos() != shop->pos());
    // Without a line being named, the window that showed a number last is the current one.
    QCOMPARE(ShowInfoDlg(), shop);

    // The next call on a line takes that line's window; the other keeps its caller.
    QCOMPARE(f.callOn(QStringLiteral("HOME"), QStringLiteral("01088886666"), 0), home);
    QCOMPARE(home->CellText(3, 1), QStringLiteral("数据库中没有对应来电的通讯资料信息！"));
    QCOMPARE(shop->CellText(3, 1), QStringLiteral("戊"));
    QCOMPARE(ShowInfoDlgs().size(), 2);

    // A window the user closed serves the next new line.
    shop->close();
    TShowInfoDlg *cell = f.callOn(QStringLiteral("CELL"), QStringLiteral("13900000002"), 2);
    // A closed window is kept hidden and takes over the new line, title included, instead of a
    // third one being made.
    QCOMPARE(cell, shop);
    QVERIFY(cell->isVisible());
    QCOMPARE(cell->windowTitle(), QStringLiteral("来电 — 线路 CELL"));

    // A number from the history goes to the window that showed a number last, keeping its line.
    f.info.Show(ParsePhoneNumber(QStringLiteral("13900000001")), ShowReason::Details);
    QCOMPARE(cell->CallerNumber, QStringLiteral("13900000001"));
    QCOMPARE(cell->windowTitle(), QStringLiteral("来电 — 线路 CELL"));
    QCOMPARE(ShowInfoDlgs().size(), 2);

    // Four calls; looking at a number from the history is none.
    QCOMPARE(f.log().size(), 4);
    QVERIFY(f.boxes.shown.isEmpty());
}

// Each window keeps its own caller's business records, though one query serves all.
void TestShowInfoDlg::businessRecordsStayWithTheirWindow()
{
    Fixture f(2);
    TShowInfoDlg *home = f.callOn(QStringLiteral("HOME"), QStringLiteral("13900000001"));
    TShowInfoDlg *shop = f.callOn(QStringLiteral("SHOP"), QStringLiteral("13900000002"));
    Fixture::button(home, "sbtnMoreInfo")->click();
    // The second window asks after the first. The checks come after both, so rows shared between
    // them would show up as the first window having lost its two orders.
    Fixture::button(shop, "sbtnMoreInfo")->click();
    const QAbstractItemModel *homeRecords = home->findChild<QTableView *>(QStringLiteral("DBGrid1"))->model();
    const QAbstractItemModel *shopRecords = shop->findChild<QTableView *>(QStringLiteral("DBGrid1"))->model();
    QCOMPARE(shopRecords->rowCount(), 0);
    QCOMPARE(homeRecords->rowCount(), 2);
    QCOMPARE(homeRecords->index(1, 2).data().toString(), QStringLiteral("瓷器"));
}

// A burst of calls on more lines than there may be windows: every call is
// logged, the windows stop at the bound and the newest counts the rest.
void TestShowInfoDlg::windowBoundCountsFurtherCalls()
{
    Fixture f(2);
    constexpr int kLines = 12;
    // The numbers run from 13900001000 to 13900001011, all different, so that no call counts as a
    // repeat of the number on show.
    for (int i = 0; i < kLines; ++i)
        f.callOn(QStringLiteral("L%1").arg(i), QStringLiteral("1390000%1").arg(1000 + i), i);
    const QList<TShowInfoDlg *> windows = ShowInfoDlgs();
    QCOMPARE(windows.size(), TShowInfoDlg::kMaxWindows);
    TShowInfoDlg *newest = ShowInfoDlg();
    QCOMPARE(newest, windows.last());
    // The first eight lines, L0 to L7, get windows. L8 to L11 are only counted on the newest one,
    // which keeps its own line: 12 - 8 = 4 further calls.
    QCOMPARE(newest->Origin().Line, QStringLiteral("L7"));
    QCOMPARE(newest->MoreCalls(), kLines - TShowInfoDlg::kMaxWindows);
    const auto *more = newest->findChild<QLabel *>(QStringLiteral("MoreCallsLabel"));
    QCOMPARE(more->text(), QStringLiteral("另有 4 个来电"));
    QVERIFY(more->isVisible());
    for (TShowInfoDlg *w : windows) {
        if (w != newest)
            QCOMPARE(w->MoreCalls(), 0);
    }
    QCOMPARE(f.log().size(), kLines);

    // Closing the window says the counted calls were seen; it is then free for a new line.
    newest->close();
    QCOMPARE(newest->MoreCalls(), 0);
    // At the limit a new line can get a window only by taking over a closed one, and its counter
    // starts without the old calls.
    QCOMPARE(f.callOn(QStringLiteral("L99"), QStringLiteral("13900000001"), 99), newest);
    QVERIFY(!more->isVisible());
    QCOMPARE(ShowInfoDlgs().size(), TShowInfoDlg::kMaxWindows);
}

// The caller's name the line sent stands where no customer record does; a
// record always wins.
void TestShowInfoDlg::sentNameWhenNoCustomerMatches_data()
{
    // A name sent with the call is marked with a suffix, so it can be told from a customer record.
    // Blanks alone count as no name and leave the usual message.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("database, no match") << 2 << QStringLiteral("01088886666") << QStringLiteral("张三")
                                        << QStringLiteral("张三 (来电显示)");
    QTest::newRow("database, a record matches")
        << 2 << QStringLiteral("13900000001") << QStringLiteral("张三") << QStringLiteral("丁");
    QTest::newRow("database, no name sent")
        << 2 << QStringLiteral("01088886666") << QString() << QStringLiteral("数据库中没有对应来电的通讯资料信息！");
    QTest::newRow("database, blanks only") << 2 << QStringLiteral("01088886666") << QStringLiteral("  ")
                                           << QStringLiteral("数据库中没有对应来电的通讯资料信息！");
    QTest::newRow("address book, no match") << 1 << QStringLiteral("01088886666") << QStringLiteral("WIRELESS CALLER")
                                            << QStringLiteral("WIRELESS CALLER (来电显示)");
    QTest::newRow("address book, a contact matches")
        << 1 << QStringLiteral("02584561234") << QStringLiteral("某某") << QStringLiteral("张三");
}

void TestShowInfoDlg::sentNameWhenNoCustomerMatches()
{
    QFETCH(int, kind);
    QFETCH(QString, number);
    QFETCH(QString, name);
    QFETCH(QString, shown);
    Fixture f(kind);
    TShowInfoDlg *w = f.callOn(QStringLiteral("HOME"), number, 0, name);
    QCOMPARE(w->CellText(3, 1), shown);
    QCOMPARE(f.log().size(), 1);
    // The log's remark is the text of the window, suffix included, so both tell the same story
    // about the caller.
    QCOMPARE(f.log().first().Remark, shown);
}

// Dialling back and hanging up go to the line device of the window's call,
// and are offered as that line can do them.
void TestShowInfoDlg::dialBackOnTheCallsOwnLine()
{
    // Declared before the fixture, so it is destroyed after it: the windows hold on to this
    // control until the fixture's destructor removes them.
    LineCallControl control;
    Fixture f(2, QString(), &control);
    CCallerInfo &info = f.info;
    info.Show(ParsePhoneNumber(QStringLiteral("13900000001")), ShowReason::IncomingCall,
              CallOrigin{QStringLiteral("HOME"), 0, {}});
    info.Show(ParsePhoneNumber(QStringLiteral("13900000002")), ShowReason::IncomingCall,
              CallOrigin{QStringLiteral("SHOP"), 1, {}});
    info.Show(ParsePhoneNumber(QStringLiteral("13900000003")), ShowReason::IncomingCall,
              CallOrigin{QStringLiteral("COM2"), -1, {}});
    info.Show(ParsePhoneNumber(QStringLiteral("13900000004")), ShowReason::IncomingCall,
              CallOrigin{QStringLiteral("SIP"), 2, {}});
    // Four calls on four lines give four windows in the order of the calls, so index 1 below is
    // the SHOP call on device 1.
    const QList<TShowInfoDlg *> windows = ShowInfoDlgs();
    QCOMPARE(windows.size(), 4);
    for (TShowInfoDlg *w : windows) {
        QToolButton *dial = Fixture::button(w, "sbtnDial");
        // Device 2 is the one that cannot dial back, so the SIP window offers no dialling and adds
        // nothing to the list. The call without a device, -1, still can.
        QCOMPARE(dial->isEnabled(), w->Origin().Device != 2);
        if (dial->isEnabled())
            dial->click();
    }
    Fixture::button(windows[1], "sbtnHangUp")->click();
    QCOMPARE(control.calls,
             (QStringList{QStringLiteral("dial 13900000001 on 0"), QStringLiteral("dial 13900000002 on 1"),
                          QStringLiteral("dial 13900000003 on -1"), QStringLiteral("hangup on 1")}));
    // The fixture's own recorder is passed over when a test brings its control, so nothing may
    // have gone to it.
    QVERIFY(f.control.calls.isEmpty());
}

// Widgets, tooltips and the clipboard need the QApplication that this main creates before the
// tests run.
QTEST_MAIN(TestShowInfoDlg)
#include "tst_showinfodlg.moc"
