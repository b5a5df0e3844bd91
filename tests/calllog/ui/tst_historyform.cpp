#include "calllog/ui/HistoryForm.h"

#include "calllog/CallLog.h"
#include "platform/Gbk.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QTest>

using namespace quorix;

class TestHistoryForm : public QObject {
    Q_OBJECT

    struct Fixture {
        test::TempProgramDir dir;
        test::RecordingMessageBoxes boxes;
        PhoneLogStore store{dir.path()};
        THistoryForm form{store};
        QStringList opened;
        Fixture()
        {
            QObject::connect(&form, &THistoryForm::callerDetailsRequested,
                             [this](const QString &number) { opened.append(number); });
        }
        QTableView *list() { return form.findChild<QTableView *>(QStringLiteral("ListView1")); }
        QPushButton *button(const char *name) { return form.findChild<QPushButton *>(QLatin1String(name)); }
        QString cell(int row, int column) { return list()->model()->index(row, column).data().toString(); }
    };

    static QByteArray threeCalls()
    {
        return toGbk(QStringLiteral("2024-03-05 09:07:02-#-02584561234-#-张三\r\n"
                                    "2024-03-05 10:11:12-#- 13912345678\t-#-数据库中没有对应来电的通讯资料信息！\r\n"
                                    "2024-03-04 08:00:00-#-075512345678-#-\r\n"));
    }

private Q_SLOTS:
    void missingLogIsReportedAndListStaysEmpty()
    {
        Fixture f;
        f.form.show();
        QCOMPARE(f.boxes.shown.size(), 1);
        QCOMPARE(f.boxes.shown.first().text, QStringLiteral("日志文件无法打开或创建！"));
        QCOMPARE(f.boxes.shown.first().caption, QStringLiteral("错误信息"));
        QCOMPARE(f.boxes.shown.first().icon, MsgIcon::None);
        QCOMPARE(f.boxes.shown.first().buttons, MsgButtons::Ok);
        QCOMPARE(f.list()->model()->rowCount(), 0);
        QVERIFY(!QFile::exists(f.dir.file(QStringLiteral("Phone.Log"))));
    }

    void rowsKeepFileOrderAndHeaderDoesNotSort()
    {
        Fixture f;
        f.dir.write(QStringLiteral("Phone.Log"), threeCalls());
        f.form.show();
        QVERIFY(f.boxes.shown.isEmpty());
        QCOMPARE(f.list()->model()->rowCount(), 3);
        QCOMPARE(f.list()->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("来电时间"));
        QCOMPARE(f.list()->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("备注"));
        QCOMPARE(f.cell(0, 1), QStringLiteral("02584561234"));
        QCOMPARE(f.cell(0, 2), QStringLiteral("张三"));
        QCOMPARE(f.cell(2, 0), QStringLiteral("2024-03-04 08:00:00"));
        QTest::mouseClick(f.list()->horizontalHeader()->viewport(), Qt::LeftButton, {},
                          QPoint(f.list()->horizontalHeader()->sectionPosition(0) + 5, 5));
        QCOMPARE(f.cell(2, 0), QStringLiteral("2024-03-04 08:00:00"));
        QCOMPARE(f.list()->horizontalHeader()->sectionSize(0), 140);
        QCOMPARE(f.list()->horizontalHeader()->sectionSize(1), 140);
    }

    // A long log opens on its newest calls, at the bottom.
    void newestCallIsInSight()
    {
        Fixture f;
        QByteArray log;
        for (int i = 0; i < 200; ++i)
            log += "2024-03-05 09:07:02-#-139000" + QByteArray::number(10000 + i) + "-#-\r\n";
        f.dir.write(QStringLiteral("Phone.Log"), log);
        f.form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.form));
        QCOMPARE(f.list()->model()->rowCount(), 200);
        QCOMPARE(f.cell(199, 1), QStringLiteral("13900010199"));
        const QRect last = f.list()->visualRect(f.list()->model()->index(199, 0));
        QVERIFY(f.list()->viewport()->rect().contains(last));
        QVERIFY(!f.list()->viewport()->rect().intersects(f.list()->visualRect(f.list()->model()->index(0, 0))));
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
        f.button("Button1")->click();
        QCOMPARE(f.boxes.shown.size(), 2);
        QVERIFY(f.opened.isEmpty());

        const QRect second = f.list()->visualRect(f.list()->model()->index(1, 1));
        QTest::mouseClick(f.list()->viewport(), Qt::LeftButton, {}, second.center());
        QTest::mouseDClick(f.list()->viewport(), Qt::LeftButton, {}, second.center());
        QCOMPARE(f.opened, QStringList{QStringLiteral("13912345678")});
        f.button("Button1")->click();
        QCOMPARE(f.opened.size(), 2);
        QCOMPARE(f.boxes.shown.size(), 2);
    }

    // Clearing asks first, with the number of calls that would go; "no"
    // keeps every call.
    void clearAsksWithTheCountFirst()
    {
        Fixture f;
        f.dir.write(QStringLiteral("Phone.Log"), threeCalls());
        f.form.show();
        f.boxes.answers = {MsgResult::No};
        f.button("Button3")->click();
        QCOMPARE(f.boxes.shown.size(), 1);
        QCOMPARE(f.boxes.shown.first().text, QStringLiteral("确定要清除全部 3 条来电记录吗？清除后无法恢复。"));
        QCOMPARE(f.boxes.shown.first().caption, QStringLiteral("系统提示"));
        QCOMPARE(f.boxes.shown.first().buttons, MsgButtons::YesNo);
        QCOMPARE(f.list()->model()->rowCount(), 3);
        QCOMPARE(CCallLog(f.dir.path()).ReadCallRecords().size(), 3);
    }

    void clearDeletesTheLogAndReopeningReportsIt()
    {
        Fixture f;
        f.dir.write(QStringLiteral("Phone.Log"), threeCalls());
        f.form.show();
        f.button("Button3")->click();
        QCOMPARE(f.boxes.shown.size(), 1); // the question, answered yes
        f.boxes.shown.clear();
        QCOMPARE(f.list()->model()->rowCount(), 0);
        QVERIFY(!QFile::exists(f.dir.file(QStringLiteral("Phone.Log"))));
        f.button("Button2")->click();
        QVERIFY(!f.form.isVisible());
        f.form.show();
        QCOMPARE(f.boxes.shown.size(), 1);
        QCOMPARE(f.boxes.shown.first().text, QStringLiteral("日志文件无法打开或创建！"));
    }

    void listIsRebuiltOnlyWhenShownAgain()
    {
        Fixture f;
        f.dir.write(QStringLiteral("Phone.Log"), threeCalls());
        f.form.show();
        CCallLog().AppendCallRecord(QStringLiteral("01012345678"), QStringLiteral("李四"));
        f.form.show(); // already visible: not rebuilt
        QCOMPARE(f.list()->model()->rowCount(), 3);
        f.form.hide();
        f.form.show();
        QCOMPARE(f.list()->model()->rowCount(), 4);
        QCOMPARE(f.cell(3, 2), QStringLiteral("李四"));
    }

    void oneInstance()
    {
        test::TempProgramDir dir;
        test::RecordingMessageBoxes boxes;
        PhoneLogStore store{dir.path()};
        THistoryForm::showHistory(store);
        THistoryForm *first = THistoryForm::instance();
        THistoryForm::showHistory(store);
        QCOMPARE(THistoryForm::instance(), first);
        QVERIFY(first->isVisible());
        QCOMPARE(boxes.shown.size(), 1); // shown once, read once
        delete first;
    }
};

QTEST_MAIN(TestHistoryForm)
#include "tst_historyform.moc"
