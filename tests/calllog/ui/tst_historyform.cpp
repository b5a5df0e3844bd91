/*
 * Drives the call history window through its real widgets, found by object name, and checks what
 * its list, labels, message boxes and exports then show. Some tests put a Phone.Log text file into
 * a temporary program directory, others fill a journal store with knownCalls(). Either way the
 * calls have to be in the store before show(), because the window reads them as it becomes visible
 * and not again until it is hidden and shown. Message boxes go to a recorder instead of the
 * screen, so a test can count them and set the answer beforehand. Values that may arrive after the
 * call that caused them, such as the count text, are polled with QTRY_COMPARE.
 */
#include "callid/PhoneNumber.h"
#include "calllog/ui/HistoryForm.h"

#include "calllog/CallExport.h"
#include "calllog/CallLog.h"
#include "calllog/ui/CallChart.h"
#include "platform/Gbk.h"
#include "support/PostgresServer.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTest>

using namespace quorix;

namespace {

// Parsed without a zone, so the result is in the machine's local time. Text that doesn't fit the
// pattern gives an invalid QDateTime, not an error.
QDateTime local(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// Calls across days, hours, lines, desks and outcomes, oldest first.
QList<JournalCall> knownCalls()
{
    // Numbers, lines and desks are plain ASCII and go through fromLatin1 below; remark and note
    // hold Chinese and need fromUtf8.
    struct Row {
        const char *time;
        const char *number;
        const char *remark;
        const char *line;
        const char *desk;
        CallOutcome outcome;
        const char *note;
    };
    // Several tests count on these exact rows and their order. 2026-03-01 is a Sunday and
    // 2026-03-02 a Monday, so a week starting on Monday splits them. 13800138000 rings twice, on
    // the same line but at different desks, and one call has an unknown outcome, which must not
    // count as missed.
    const Row rows[] = {
        {"2026-03-01 09:15:00", "13800138000", "张三", "HOME", "front", CallOutcome::Answered, ""},
        {"2026-03-01 09:45:00", "02584561234", "李四", "SHOP", "front", CallOutcome::Missed, "回电: 报价"},
        {"2026-03-01 14:05:00", "13800138000", "张三", "HOME", "back", CallOutcome::Missed, ""},
        {"2026-03-02 09:00:00", "075512345678", "王五, \"老\"客户", "SHOP", "back", CallOutcome::Unknown,
         "多行\r\n记事"},
        {"2026-03-04 18:30:00", "13912345678", "赵六", "HOME", "front", CallOutcome::Answered, ""},
    };
    QList<JournalCall> calls;
    for (const Row &r : rows) {
        JournalCall c;
        // The same moment is kept twice: as UTC for the instant, and as the wall clock text. The
        // expected days and hours are those of the wall clock text, whatever zone the machine is
        // in.
        c.Time = local(r.time).toUTC();
        c.LocalTime = QString::fromLatin1(r.time);
        c.Number = QString::fromLatin1(r.number);
        c.Remark = QString::fromUtf8(r.remark);
        c.Line = QString::fromLatin1(r.line);
        c.Desk = QString::fromLatin1(r.desk);
        c.Outcome = r.outcome;
        c.Note = QString::fromUtf8(r.note);
        calls.append(c);
    }
    return calls;
}

} // namespace

// QTest runs the private slots as tests, while filtersOfTheWindow_data feeds its rows to the slot
// of the same name. Fixtures are locals of a test, so a window and its directory go when that test
// ends.
class TestHistoryForm : public QObject {
    Q_OBJECT

    // The window over Phone.Log alone.
    struct Fixture {
        // Declaration order matters: the store needs the directory's path and the form needs the
        // store, and destruction runs the other way round, so the window goes first.
        test::TempProgramDir dir;
        test::RecordingMessageBoxes boxes;
        PhoneLogStore store{dir.path()};
        THistoryForm form{store};
        // Numbers the form asked to open, in the order of its signals; stays empty when a request
        // was turned down.
        QStringList opened;
        Fixture()
        {
            QObject::connect(&form, &THistoryForm::callerDetailsRequested,
                             [this](const QString &number) { opened.append(number); });
        }
        // The object names are what ties these tests to the form: findChild gives null for a name
        // or type that doesn't match.
        QTableView *list() { return form.findChild<QTableView *>(QStringLiteral("ListView1")); }
        QPushButton *button(const char *name) { return form.findChild<QPushButton *>(QLatin1String(name)); }
        // Reads through the view's model, so row 0 is whatever is on top in the current sort
        // order. An index out of range gives an empty string.
        QString cell(int row, int column) { return list()->model()->index(row, column).data().toString(); }
        QString countText() { return form.findChild<QLabel *>(QStringLiteral("lblCount"))->text(); }
    };

    // The window over a journal holding knownCalls().
    struct JournalFixture {
        test::TempProgramDir dir;
        test::RecordingMessageBoxes boxes;
        // Fixes "now" at the Wednesday evening of the newest known call, which the today,
        // yesterday and week rows depend on. It stands before the store and the form so that it is
        // already in place when they are built.
        test::FixedClock clock{local("2026-03-04 20:00:00")};
        JournalCallLogStore store{dir.path()};
        THistoryForm form{store};
        JournalFixture()
        {
            // Added before show(), since a visible window does not read the store again by itself.
            store.journal()->addAll(knownCalls());
            form.show();
        }
        QTableView *list() { return form.findChild<QTableView *>(QStringLiteral("ListView1")); }
        // Numbers in shown order, newest first by default. It sees the rows the model has loaded,
        // not the total in the store; the five known calls are few enough to be loaded at once.
        QStringList numbers()
        {
            QStringList shown;
            for (int r = 0; r < list()->model()->rowCount(); ++r)
                shown << list()->model()->index(r, JournalModel::NumberColumn).data().toString();
            return shown;
        }
        template <typename T> T *child(const char *name) { return form.findChild<T *>(QLatin1String(name)); }
    };

    // The log is GBK text with "-#-" between time, number and remark. The middle line is the
    // newest and has a blank before and a tab after its number, to show that both are dropped; the
    // last has an empty remark.
    static QByteArray threeCalls()
    {
        return toGbk(QStringLiteral("2024-03-05 09:07:02-#-02584561234-#-张三\r\n"
                                    "2024-03-05 10:11:12-#- 13912345678\t-#-数据库中没有对应来电的通讯资料信息！\r\n"
                                    "2024-03-04 08:00:00-#-075512345678-#-\r\n"));
    }

private Q_SLOTS:
    // Before the first call there is nothing wrong to report: the window
    // says there are no calls yet, and creates no file.
    void freshInstallSaysThereAreNoCallsYet()
    {
        Fixture f;
        f.form.show();
        QVERIFY(f.boxes.shown.isEmpty());
        // The count may be filled in after show() returns; QTRY_COMPARE keeps the event loop
        // running until the label matches or the wait runs out.
        QTRY_COMPARE(f.countText(), THistoryForm::kNoCallsText);
        QCOMPARE(f.list()->model()->rowCount(), 0);
        QVERIFY(!QFile::exists(f.dir.file(QStringLiteral("Phone.Log"))));

        // The same again over a journal store. The first fixture is still alive, so its recorder
        // is also the one that would catch a box from this window.
        test::TempProgramDir dir;
        JournalCallLogStore store(dir.path());
        THistoryForm form(store);
        form.show();
        QVERIFY(f.boxes.shown.isEmpty());
        QTRY_COMPARE(form.findChild<QLabel *>(QStringLiteral("lblCount"))->text(), THistoryForm::kNoCallsText);
        QVERIFY(!QFile::exists(dir.file(QStringLiteral("Phone.Log"))));
    }

    // A Phone.Log that is there but cannot be read is still reported.
    void unreadableLogIsReported()
    {
        Fixture f;
        // A directory under the log's name exists but can't be opened as a file. Unlike taking
        // away read permission, this also fails for an administrator.
        QVERIFY(QDir().mkpath(f.dir.file(QStringLiteral("Phone.Log"))));
        f.form.show();
        QCOMPARE(f.boxes.shown.size(), 1);
        QCOMPARE(f.boxes.shown.first().text, QStringLiteral("日志文件无法打开或创建！"));
        QCOMPARE(f.boxes.shown.first().caption, QStringLiteral("错误信息"));
    }

    // The file holds 09:07:02, 10:11:12 and then the day before, so newest first is neither the
    // file's order nor its reverse: the list must really sort by time.
    void newestFirstAndHeaderSorts()
    {
        Fixture f;
        f.dir.write(QStringLiteral("Phone.Log"), threeCalls());
        f.form.show();
        QVERIFY(f.boxes.shown.isEmpty());
        QCOMPARE(f.list()->model()->rowCount(), 3);
        QCOMPARE(f.list()->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("来电时间"));
        QCOMPARE(f.list()->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("来电号码"));
        QCOMPARE(f.list()->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("备注"));
        QCOMPARE(f.cell(0, 0), QStringLiteral("2024-03-05 10:11:12"));
        QCOMPARE(f.cell(1, 1), QStringLiteral("02584561234"));
        QCOMPARE(f.cell(1, 2), QStringLiteral("张三"));
        QCOMPARE(f.cell(2, 0), QStringLiteral("2024-03-04 08:00:00"));
        QTRY_COMPARE(f.countText(), QStringLiteral("共 3 条来电"));
        // A click on the time header turns the order round.
        QHeaderView *header = f.list()->horizontalHeader();
        // Mouse events of a header belong to its viewport. The point lies five pixels inside the
        // section, and sectionPosition() can serve as the x value because the header isn't
        // scrolled sideways.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionPosition(0) + 5, 5));
        QCOMPARE(f.cell(0, 0), QStringLiteral("2024-03-04 08:00:00"));
        // By number: by its digits, whatever stands around them.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionPosition(1) + 5, 5));
        // The digits compare as text: 02584561234, 075512345678, 13912345678. By value
        // 075512345678 would come last, and with the raw text of the log the leading blank would
        // put the 139 number first.
        QCOMPARE(f.cell(0, 1), QStringLiteral("02584561234"));
        // Shown as it is dialled back, whatever the line wrote around it.
        QCOMPARE(f.cell(2, 1), QStringLiteral("13912345678"));
    }

    // A long journal is read a page at a time as the list scrolls; the
    // newest call is in sight at the top.
    void rowsAreFetchedAsTheyAreShown()
    {
        Fixture f;
        QByteArray log;
        // Adding 10 keeps minutes and seconds at two digits without padding. Seconds are halved,
        // so neighbours share a time: calls 498 and 499 are both at 09:18:19, and the one later in
        // the file must come first.
        for (int i = 0; i < 500; ++i)
            log += "2024-03-05 09:" + QByteArray::number(10 + i / 60) + ":" + QByteArray::number(10 + i % 60 / 2) +
                   "-#-139000" + QByteArray::number(10000 + i) + "-#-\r\n";
        f.dir.write(QStringLiteral("Phone.Log"), log);
        f.form.show();
        // Row positions and scrolling are only meaningful once the window has been laid out on
        // screen.
        QVERIFY(QTest::qWaitForWindowExposed(&f.form));
        // Just the first page is loaded, yet the label below says 500, so the total can't come
        // from counting the model's rows.
        QCOMPARE(f.list()->model()->rowCount(), JournalModel::kPageSize);
        QTRY_COMPARE(f.countText(), QStringLiteral("共 500 条来电"));
        // Call 499 has the number 139000 followed by 10499 and is the last line written, so it is
        // on top.
        QCOMPARE(f.cell(0, 1), QStringLiteral("13900010499"));
        QVERIFY(f.list()->viewport()->rect().contains(f.list()->visualRect(f.list()->model()->index(0, 0))));
        // Reaching the bottom makes the view fetch the next page, and processEvents() lets it take
        // in the new rows before the next scroll. The limit of ten rounds ends the loop if
        // fetching stalls, leaving the comparison below to fail.
        for (int i = 0; i < 10 && f.list()->model()->rowCount() < 500; ++i) {
            f.list()->scrollToBottom();
            QApplication::processEvents();
        }
        QCOMPARE(f.list()->model()->rowCount(), 500);
        QCOMPARE(f.cell(499, 1), QStringLiteral("13900010000"));
    }

    void detailsOpenTheCallerWindowWithTheTrimmedNumber()
    {
        Fixture f;
        f.dir.write(QStringLiteral("Phone.Log"), threeCalls());
        f.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.form));

        // Nothing selected: a double click on the empty area of the list.
        QTest::mouseDClick(f.list()->viewport(), Qt::LeftButton, {}, QPoint(10, f.list()->viewport()->height() - 5));
        QCOMPARE(f.boxes.shown.size(), 1);
        QCOMPARE(f.boxes.shown.first().text, QStringLiteral("没有记录被选择！"));
        QCOMPARE(f.boxes.shown.first().caption, QStringLiteral("系统提示"));
        // The details button has the same rule as the double click: without a selection it shows
        // the box and emits nothing.
        f.button("Button1")->click();
        QCOMPARE(f.boxes.shown.size(), 2);
        QVERIFY(f.opened.isEmpty());

        // Row 0 is the call logged with a blank and a tab around its number; the signal must carry
        // the bare digits.
        const QRect newest = f.list()->visualRect(f.list()->model()->index(0, 1));
        // The single click selects the row and must not open anything: after both clicks there is
        // exactly one request.
        QTest::mouseClick(f.list()->viewport(), Qt::LeftButton, {}, newest.center());
        QTest::mouseDClick(f.list()->viewport(), Qt::LeftButton, {}, newest.center());
        QCOMPARE(f.opened, QStringList{QStringLiteral("13912345678")});
        // The row is still selected, so the button asks for the same caller a second time and no
        // further box appears.
        f.button("Button1")->click();
        QCOMPARE(f.opened.size(), 2);
        QCOMPARE(f.boxes.shown.size(), 2);
    }

    // A past caller marked from the list (newest first): the mark is kept for
    // the number in every form it may ring in again.
    void marksTheSelectedCall()
    {
        Fixture f;
        f.dir.write(QStringLiteral("Phone.Log"), threeCalls());
        f.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.form));
        // With no row selected the call returns false and shows one box. That box is still the
        // only one at the end, so the later marks went through silently.
        QVERIFY(!f.form.markSelectedCall(CallerMark::Sales));
        QCOMPARE(f.boxes.shown.size(), 1);
        f.list()->selectRow(0);
        QVERIFY(f.form.markSelectedCall(CallerMark::Nuisance));
        // Asked of a CallerMarks made on the spot, not of the form, and with a country code and
        // spaces the log line never had.
        QCOMPARE(CallerMarks().MarkOf(QStringLiteral("+86 139 1234 5678")), CallerMark::Nuisance);
        f.list()->selectRow(1);
        QVERIFY(f.form.markSelectedCall(CallerMark::Blocked));
        // Row 1 was logged as 02584561234; here it is looked up without its leading zero.
        QCOMPARE(CallerMarks().MarkOf(QStringLiteral("2584561234")), CallerMark::Blocked);
        QVERIFY(f.form.markSelectedCall(CallerMark::None));
        QCOMPARE(CallerMarks().MarkOf(QStringLiteral("02584561234")), CallerMark::None);
        QCOMPARE(f.boxes.shown.size(), 1);
    }

    // The list's context menu offers every mark and taking it away, and each
    // action marks the selected call.
    void contextMenuMarksTheSelectedCall()
    {
        Fixture f;
        f.dir.write(QStringLiteral("Phone.Log"), threeCalls());
        f.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.form));
        // The test fills a menu of its own and triggers the actions directly, since a popup on
        // screen would wait for the user.
        QMenu menu;
        f.form.addMarkActions(&menu);
        QStringList texts;
        for (const QAction *action : menu.actions())
            texts.append(action->text());
        QCOMPARE(texts,
                 (QStringList{QStringLiteral("标记为骚扰"), QStringLiteral("标记为推销"), QStringLiteral("标记为快递"),
                              QStringLiteral("标记为屏蔽"), QStringLiteral("取消标记")}));
        f.list()->selectRow(0);
        // The first four actions must stand in the order of AllMarks(), as index i is used for
        // both. A new mark replaces the one before, so nothing has to be cleared between rounds.
        for (int i = 0; i < 4; ++i) {
            menu.actions()[i]->trigger();
            QCOMPARE(CallerMarks().MarkOf(QStringLiteral("13912345678")), AllMarks()[i]);
        }
        menu.actions()[4]->trigger();
        QCOMPARE(CallerMarks().MarkOf(QStringLiteral("13912345678")), CallerMark::None);
        QVERIFY(f.boxes.shown.isEmpty());
    }

    // Clearing asks first, with the number of calls that would go; "no"
    // keeps every call.
    void clearAsksWithTheCountFirst()
    {
        Fixture f;
        f.dir.write(QStringLiteral("Phone.Log"), threeCalls());
        f.form.show();
        // Set before the click, because the question is asked and answered while click() is still
        // running.
        f.boxes.answers = {MsgResult::No};
        f.button("Button3")->click();
        QCOMPARE(f.boxes.shown.size(), 1);
        QCOMPARE(f.boxes.shown.first().text, QStringLiteral("确定要清除全部 3 条来电记录吗？清除后无法恢复。"));
        QCOMPARE(f.boxes.shown.first().caption, QStringLiteral("系统提示"));
        QCOMPARE(f.boxes.shown.first().buttons, MsgButtons::YesNo);
        QCOMPARE(f.list()->model()->rowCount(), 3);
        // Read back from the file by a separate CCallLog, so this proves the log itself was kept
        // and not just the rows on screen.
        QCOMPARE(CCallLog(f.dir.path()).ReadCallRecords().size(), 3);
    }

    void clearDeletesTheLogAndReopeningSaysNoCalls()
    {
        Fixture f;
        f.dir.write(QStringLiteral("Phone.Log"), threeCalls());
        f.form.show();
        // No answer is set this time, and the recorder then answers yes.
        f.button("Button3")->click();
        QCOMPARE(f.boxes.shown.size(), 1); // the question, answered yes
        QCOMPARE(f.list()->model()->rowCount(), 0);
        // The log is removed, not emptied, which is the same state as before the first call.
        QVERIFY(!QFile::exists(f.dir.file(QStringLiteral("Phone.Log"))));
        // This button closes the window without destroying it, so the same form can be shown again
        // and has to read the store anew.
        f.button("Button2")->click();
        QVERIFY(!f.form.isVisible());
        f.form.show();
        // Still just the question from before: a log that is gone isn't reported as an error.
        QCOMPARE(f.boxes.shown.size(), 1);
        QTRY_COMPARE(f.countText(), THistoryForm::kNoCallsText);
        // Nothing left to clear: nothing asked.
        f.button("Button3")->click();
        QCOMPARE(f.boxes.shown.size(), 1);
    }

    void listIsRebuiltOnlyWhenShownAgain()
    {
        Fixture f;
        f.dir.write(QStringLiteral("Phone.Log"), threeCalls());
        f.form.show();
        // Written behind the window's back. The record gets the current time, later than the 2024
        // calls in the file, so it turns up in row 0 once the list is rebuilt.
        CCallLog(f.dir.path()).AppendCallRecord(QStringLiteral("01012345678"), QStringLiteral("李四"));
        f.form.show(); // already visible: not rebuilt
        QCOMPARE(f.list()->model()->rowCount(), 3);
        f.form.hide();
        f.form.show();
        QCOMPARE(f.list()->model()->rowCount(), 4);
        QCOMPARE(f.cell(0, 2), QStringLiteral("李四"));
    }

    void oneInstance()
    {
        test::TempProgramDir dir;
        test::RecordingMessageBoxes boxes;
        PhoneLogStore store{dir.path()};
        int shown = 0;
        THistoryForm::showHistory(store);
        THistoryForm *first = THistoryForm::instance();
        // Connected after the first showHistory(), so the reset from the first reading isn't
        // counted and any reset seen comes from the second call.
        connect(first->model(), &QAbstractItemModel::modelReset, this, [&] { ++shown; });
        THistoryForm::showHistory(store);
        QCOMPARE(THistoryForm::instance(), first);
        QVERIFY(first->isVisible());
        QCOMPARE(shown, 0); // already visible: not read again
        // The window works on the local store, so it has to go before the store leaves scope.
        delete first;
    }

    // Search as you type, date ranges, line, desk, hour and missed filters.
    void filtersOfTheWindow_data()
    {
        // An empty line or desk and hour -1 mean no filter. The range is a HistoryRange value
        // passed as int, and the numbers are expected newest first.
        QTest::addColumn<QString>("search");
        QTest::addColumn<int>("range");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("desk");
        QTest::addColumn<int>("hour");
        QTest::addColumn<bool>("missed");
        QTest::addColumn<QStringList>("numbers");
        const QString a = QStringLiteral("13800138000"), b = QStringLiteral("02584561234"),
                      c = QStringLiteral("075512345678"), d = QStringLiteral("13912345678");
        const int all = int(HistoryRange::All);
        QTest::newRow("everything") << "" << all << ""
                                    << "" << -1 << false << QStringList{d, c, a, b, a};
        // 0013 occurs in the middle of 13800138000, so digits match anywhere in a number, not just
        // at its start.
        QTest::newRow("digits") << "0013" << all << ""
                                << "" << -1 << false << QStringList{a, a};
        // Every form a number is written in finds what the list shows.
        QTest::newRow("area code") << "0755" << all << ""
                                   << "" << -1 << false << QStringList{c};
        QTest::newRow("area code and a digit") << "0755-1" << all << ""
                                               << "" << -1 << false << QStringList{c};
        QTest::newRow("+86 and a prefix") << "+86 139" << all << ""
                                          << "" << -1 << false << QStringList{d};
        QTest::newRow("grouped") << "139 1234" << all << ""
                                 << "" << -1 << false << QStringList{d};
        QTest::newRow("name") << "赵" << all << ""
                              << "" << -1 << false << QStringList{d};
        QTest::newRow("note") << "报价" << all << ""
                              << "" << -1 << false << QStringList{b};
        QTest::newRow("today") << "" << int(HistoryRange::Today) << ""
                               << "" << -1 << false << QStringList{d};
        // The clock makes yesterday 2026-03-03, a day without calls, so this row covers an empty
        // list.
        QTest::newRow("yesterday") << "" << int(HistoryRange::Yesterday) << ""
                                   << "" << -1 << false << QStringList{};
        // The week starts on Monday, 2026-03-02; the three calls of Sunday the 1st fall outside
        // it, though they are within the month.
        QTest::newRow("this week") << "" << int(HistoryRange::ThisWeek) << ""
                                   << "" << -1 << false << QStringList{d, c};
        QTest::newRow("this month") << "" << int(HistoryRange::ThisMonth) << ""
                                    << "" << -1 << false << QStringList{d, c, a, b, a};
        QTest::newRow("line") << "" << all << "SHOP"
                              << "" << -1 << false << QStringList{c, b};
        QTest::newRow("desk") << "" << all << ""
                              << "back" << -1 << false << QStringList{c, a};
        // One hour across all days: 09:15 and 09:45 on the 1st and 09:00 on the 2nd, but not
        // 14:05.
        QTest::newRow("hour") << "" << all << ""
                              << "" << 9 << false << QStringList{c, b, a};
        // 075512345678 has an unknown outcome and must not appear here.
        QTest::newRow("missed") << "" << all << ""
                                << "" << -1 << true << QStringList{a, b};
        // Filters narrow each other. The name and HOME alone would give both calls from
        // 13800138000; the desk leaves just the one at 09:15.
        QTest::newRow("name and line") << "张" << all << "HOME"
                                       << "front" << -1 << false << QStringList{a};
    }
    void filtersOfTheWindow()
    {
        QFETCH(QString, search);
        QFETCH(int, range);
        QFETCH(QString, line);
        QFETCH(QString, desk);
        QFETCH(int, hour);
        QFETCH(bool, missed);
        QFETCH(QStringList, numbers);
        JournalFixture f;
        auto *lineBox = f.child<QComboBox>("cmbLine");
        auto *deskBox = f.child<QComboBox>("cmbDesk");
        // The entry for all, plus the two lines or the two desks that occur in the known calls.
        QCOMPARE(lineBox->count(), 3);
        QCOMPARE(deskBox->count(), 3);
        // findData() gives -1 for a value not in the box; max() turns that into entry 0, which
        // filters nothing.
        lineBox->setCurrentIndex(std::max(0, lineBox->findData(line)));
        deskBox->setCurrentIndex(std::max(0, deskBox->findData(desk)));
        // Entry 0 stands for any hour, so hour 9 is entry 10 and -1 becomes 0.
        f.child<QComboBox>("cmbHour")->setCurrentIndex(hour + 1);
        // The enum value is used as the entry's index, so the box has to list the ranges in the
        // order of HistoryRange.
        f.child<QComboBox>("cmbRange")->setCurrentIndex(range);
        f.child<QCheckBox>("chkMissed")->setChecked(missed);
        // Typed, the search answers once the keys rest (keys for digits;
        // Chinese comes from an input method as whole text).
        auto *edit = f.child<QLineEdit>("edtSearch");
        // The two encodings are equal just for pure ASCII: a Chinese character takes several bytes
        // in UTF-8, while Latin-1 has no room for it.
        if (search.toLatin1() == search.toUtf8())
            QTest::keyClicks(edit, search);
        else
            edit->insert(search);
        QTRY_COMPARE(f.numbers(), numbers);
        QTRY_COMPARE(f.child<QLabel>("lblCount")->text(), QStringLiteral("共 %1 条来电").arg(numbers.size()));
    }

    // The bounds run from midnight of the first day to midnight after the last, so the 1st to the
    // 2nd ends at 2026-03-03 00:00 and the call at 09:00 on the 2nd is included.
    void customRangeTakesWholeDays()
    {
        const QPair<QDateTime, QDateTime> r =
            historyRangeBounds(HistoryRange::Custom, QDate(2026, 3, 4), QDate(2026, 3, 1), QDate(2026, 3, 2));
        QCOMPARE(r.first, local("2026-03-01 00:00:00"));
        QCOMPARE(r.second, local("2026-03-03 00:00:00"));
        JournalFixture f;
        f.child<QComboBox>("cmbRange")->setCurrentIndex(int(HistoryRange::Custom));
        f.child<QDateEdit>("dtFrom")->setDate(QDate(2026, 3, 1));
        f.child<QDateEdit>("dtTo")->setDate(QDate(2026, 3, 2));
        // Four of the five calls, without the one on the 4th. The plain comparison requires the
        // list to follow a changed date at once, unlike the search text.
        QCOMPARE(f.numbers(), (QStringList{QStringLiteral("075512345678"), QStringLiteral("13800138000"),
                                           QStringLiteral("02584561234"), QStringLiteral("13800138000")}));
    }

    // A note typed on a call is stored and is there when the window opens again.
    void noteRoundTrip()
    {
        JournalFixture f;
        JournalModel *model = f.form.model();
        // Row 0 is the newest call, from 13912345678, whose number is used below to find the note
        // in the journal.
        const QModelIndex note = model->index(0, JournalModel::NoteColumn);
        QVERIFY(model->flags(note) & Qt::ItemIsEditable);
        QVERIFY(!(model->flags(model->index(0, JournalModel::NumberColumn)) & Qt::ItemIsEditable));
        // Line break, quotes and ten thousand further characters: the note must come back whole,
        // neither cut nor altered.
        const QString text = QStringLiteral("明天\n回电 \"报价\"") + QString(10000, QLatin1Char('x'));
        QVERIFY(model->setData(note, text));
        f.form.hide();
        f.form.show();
        // The index is taken anew, as one from before the window was reopened may no longer be
        // valid. The edit role gives the full text, the display role below its first line alone.
        QCOMPARE(f.form.model()->index(0, JournalModel::NoteColumn).data(Qt::EditRole).toString(), text);
        QCOMPARE(f.form.model()->index(0, JournalModel::NoteColumn).data().toString(), QStringLiteral("明天"));
        QCOMPARE(f.store.journal()->latestNote(ParsePhoneNumber(QStringLiteral("13912345678"))), text);
    }

    // What is shown is exported, in the shown order, and reads back.
    void exportReadsBack()
    {
        JournalFixture f;
        // Leaves the two SHOP calls, so the export must follow the filter and not write out the
        // whole journal.
        f.child<QComboBox>("cmbLine")->setCurrentIndex(f.child<QComboBox>("cmbLine")->findData(QStringLiteral("SHOP")));
        const QString csv = f.dir.file(QStringLiteral("calls.csv"));
        QVERIFY(f.form.exportTo(csv));
        QCOMPARE(f.boxes.shown.last().text, QStringLiteral("已导出 2 条来电记录。"));
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Compared byte for byte: a byte order mark first, then a header line. A field with a
        // comma, quote or line break is put in quotes and its own quotes are doubled. An unknown
        // outcome and missing ring seconds stay empty, and the line break inside the note is kept.
        QCOMPARE(
            file.readAll(),
            QStringLiteral("\uFEFF来电时间,来电号码,备注,线路,座席,接听,响铃秒数,记事\r\n"
                           "2026-03-02 09:00:00,075512345678,\"王五, \"\"老\"\"客户\",SHOP,back,,,\"多行\r\n记事\"\r\n"
                           "2026-03-01 09:45:00,02584561234,李四,SHOP,front,未接,,回电: 报价\r\n")
                .toUtf8());

        const QString xlsx = f.dir.file(QStringLiteral("calls.xlsx"));
        QVERIFY(f.form.exportTo(xlsx));
        QProcess unzip;
        // An xlsx workbook is a zip archive; -p prints the named sheet to standard output, so
        // nothing is unpacked to disk.
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), xlsx, QStringLiteral("xl/worksheets/sheet1.xml")});
        if (!unzip.waitForStarted())
            QSKIP("unzip is needed to read the workbook back (Debian package unzip)");
        QVERIFY(unzip.waitForFinished(30000));
        const QString sheet = QString::fromUtf8(unzip.readAllStandardOutput());
        // The remark is looked for up to its comma only, because the quote after it may be escaped
        // in XML.
        for (const QString &text : {QStringLiteral("来电号码"), QStringLiteral("075512345678"),
                                    QStringLiteral("王五, "), QStringLiteral("未接")})
            QVERIFY2(sheet.contains(text), qPrintable(text));
        // One header row and the two calls; the check below then confirms that the newer one comes
        // first.
        QCOMPARE(sheet.count(QStringLiteral("<row ")), 3);
        QVERIFY(sheet.indexOf(QStringLiteral("075512345678")) < sheet.indexOf(QStringLiteral("02584561234")));

        // A file that cannot be written is told.
        QVERIFY(!f.form.exportTo(f.dir.file(QStringLiteral("no/such/folder/calls.csv"))));
        QCOMPARE(f.boxes.shown.last().caption, QStringLiteral("错误提示"));
    }

    // The chart counts the shown calls per day and per hour; a click on a
    // bar shows that day's or that hour's calls.
    void chartCountsAndClickToFilter()
    {
        JournalFixture f;
        f.child<QCheckBox>("chkChart")->setChecked(true);
        CallChart *chart = f.form.chart();
        QVERIFY(chart->isVisible());
        // Days come oldest first, the opposite of the list, and a day without calls such as
        // 2026-03-03 gets no entry.
        QTRY_COMPARE(chart->days(), (QList<QPair<QString, int>>{{QStringLiteral("2026-03-01"), 3},
                                                                {QStringLiteral("2026-03-02"), 1},
                                                                {QStringLiteral("2026-03-04"), 1}}));
        // Hours, unlike days, have a fixed place for each of the 24, with zeros where nobody rang.
        // Slot 9 adds up calls from two different days.
        QList<int> hours(24, 0);
        hours[9] = 3;
        hours[14] = 1;
        hours[18] = 1;
        QCOMPARE(chart->hours(), hours);
        QVERIFY(QTest::qWaitForWindowExposed(&f.form));
        QVERIFY(chart->dayBar(0).height() > chart->dayBar(1).height());

        // Bar 0 is 2026-03-01; its three calls appear newest first, at 14:05, 09:45 and 09:15.
        QTest::mouseClick(chart, Qt::LeftButton, {}, chart->dayBar(0).center());
        QCOMPARE(f.numbers(), (QStringList{QStringLiteral("13800138000"), QStringLiteral("02584561234"),
                                           QStringLiteral("13800138000")}));
        // The chart is counted again from the filtered calls. Waiting for that matters, since the
        // next click takes its position from the new bars.
        QTRY_COMPARE(chart->days().size(), 1);
        // The hour is added to the day already chosen, which leaves the single call at 14:05.
        QTest::mouseClick(chart, Qt::LeftButton, {}, chart->hourBar(14).center());
        QCOMPARE(f.numbers(), QStringList{QStringLiteral("13800138000")});
    }

    // A journal that cannot be used: the window shows Phone.Log, says what
    // is wrong and offers to build the journal again.
    void unusableJournalIsShownFromPhoneLogAndRebuilt()
    {
        test::TempProgramDir dir;
        test::RecordingMessageBoxes boxes;
        dir.write(QStringLiteral("Phone.Log"), threeCalls());
        // A file of one repeated byte exists but is no database. Both files are written before the
        // store is made, so it meets the bad journal from the start.
        dir.write(QStringLiteral("CallJournal.db"), QByteArray(8192, '\x5a'));
        JournalCallLogStore store(dir.path());
        THistoryForm form(store);
        form.show();
        QCOMPARE(form.model()->rowCount(), 3);
        auto *label = form.findChild<QLabel *>(QStringLiteral("lblJournal"));
        QVERIFY(label->isVisible());
        QCOMPARE(label->text(), CallJournal::kUnusableText);
        auto *rebuild = form.findChild<QPushButton *>(QStringLiteral("btnRebuild"));
        QVERIFY(rebuild->isVisible());
        rebuild->click();
        QVERIFY(!label->isVisible());
        QVERIFY(!rebuild->isVisible());
        QCOMPARE(store.journal()->state(), JournalState::Writable);
        // The rebuild must also move the window from Phone.Log back to the journal, where the same
        // three calls are found again.
        QCOMPARE(form.journal(), store.journal());
        QCOMPARE(form.model()->rowCount(), 3);
        // The trouble is told by the label and button inside the window, not by a message box.
        QVERIFY(boxes.shown.isEmpty());
    }

    // Two desks on one shared journal: each desk's window shows the office's
    // calls, a call both saw once, and the desk filter lists every desk.
    // Without the server, the desk's own calls and why.
    void officeHistoryOfTwoDesks()
    {
        test::PostgresServer server;
        QVERIFY2(server.running(), qPrintable(server.error()));
        QVERIFY(server.runSql(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE office")));
        const QByteArray ini =
            QStringLiteral("[JOURNAL]\r\nHOST=127.0.0.1\r\nPORT=%1\r\nDATABASE=office\r\nUSER=%2\r\n")
                .arg(server.port())
                .arg(test::PostgresServer::user())
                .toUtf8();
        // Two program directories with the same settings stand for two desks: each has a journal
        // of its own, and both send to the one database.
        test::TempProgramDir deskA;
        test::TempProgramDir deskB;
        deskA.write(QStringLiteral("sysset.ini"), ini);
        deskB.write(QStringLiteral("sysset.ini"), ini);
        test::RecordingMessageBoxes boxes;
        test::FixedClock clock{local("2026-03-04 20:00:00")};
        JournalCallLogStore storeA(deskA.path());
        JournalCallLogStore storeB(deskB.path());
        QList<JournalCall> calls = knownCalls();
        // The key tells that two records are the same call. Desk A and desk B both hold
        // sip:call-2, which is what lets the office list show it once.
        for (int i = 0; i < calls.size(); ++i)
            calls[i].CallKey = QStringLiteral("sip:call-%1").arg(i);
        // Desk A saw the first three calls, desk B the last three.
        QList<JournalCall> seenByB = calls.mid(2);
        // Overwrites the desks from knownCalls(), so the office ends up with front, back and
        // desk-b.
        for (JournalCall &c : seenByB)
            c.Desk = QStringLiteral("desk-b");
        QVERIFY(storeA.journal()->addAll(calls.mid(0, 3)));
        QVERIFY(storeB.journal()->addAll(seenByB));
        storeA.sharedSender()->kick();
        storeB.sharedSender()->kick();
        // Sending goes on after kick() returns. The office list is complete once neither desk has
        // unsent calls left, so the window isn't opened before that.
        QTRY_COMPARE_WITH_TIMEOUT(storeA.journal()->unsentCount(), 0, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(storeB.journal()->unsentCount(), 0, 60000);

        THistoryForm form(storeA);
        form.show();
        // Three calls from each desk, less the one both saw.
        QCOMPARE(form.model()->rowCount(), 5);
        QVERIFY(!form.findChild<QLabel *>(QStringLiteral("lblJournal"))->isVisible());
        auto *desks = form.findChild<QComboBox *>(QStringLiteral("cmbDesk"));
        QStringList listed;
        for (int i = 0; i < desks->count(); ++i)
            listed << desks->itemText(i);
        QCOMPARE(listed, (QStringList{QStringLiteral("全部座席"), QStringLiteral("back"), QStringLiteral("desk-b"),
                                      QStringLiteral("front")}));
        // Desk B's three calls, among them the shared one, which desk A recorded under back.
        desks->setCurrentIndex(desks->findData(QStringLiteral("desk-b")));
        QCOMPARE(form.model()->rowCount(), 3);
        // The call both desks saw names both.
        QStringList both;
        for (int r = 0; r < form.model()->rowCount(); ++r)
            both << form.model()->index(r, JournalModel::DeskColumn).data().toString();
        QVERIFY2(both.contains(QStringLiteral("back, desk-b")), qPrintable(both.join(QLatin1Char('|'))));

        server.stop();
        // Hidden and shown again so that the window reads anew and notices that the server is
        // gone.
        form.hide();
        form.show();
        auto *label = form.findChild<QLabel *>(QStringLiteral("lblJournal"));
        QVERIFY(label->isVisible());
        // Just the beginning is compared, because the reason that follows it can vary.
        QVERIFY2(label->text().startsWith(SharedJournal::kAwayText), qPrintable(label->text()));
        QCOMPARE(form.journal(), storeA.journal());
        // Takes the desk-b filter off again, so that all three calls desk A recorded itself are
        // counted.
        desks->setCurrentIndex(0);
        QCOMPARE(form.model()->rowCount(), 3);
        QVERIFY(boxes.shown.isEmpty());
    }
};

// Supplies main() with the application object that widgets need. The moc output has to be included
// after it because the Q_OBJECT class is defined in a .cpp and not in a header.
QTEST_MAIN(TestHistoryForm)
#include "tst_historyform.moc"
