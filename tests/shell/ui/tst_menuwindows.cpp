#include "attribution/ui/PhoneQryForm.h"
#include "callerinfo/ui/ShowInfoDlg.h"
#include "calllog/CallLog.h"
#include "calllog/ui/HistoryForm.h"
#include "calllog/ui/MarksForm.h"
#include "platform/ProgramDir.h"
#include "platform/SerialPort.h"
#include "platform/ui/FormInstance.h"
#include "platform/ui/HelpViewer.h"
#include "shell/ui/MainForm.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace quorix;
using quorix::test::readFile;
using quorix::test::writeFile;

class TestMenuWindows : public QObject {
    Q_OBJECT

    template <class T> static int visibleCount()
    {
        int n = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            n += qobject_cast<T *>(w) && w->isVisible() ? 1 : 0;
        return n;
    }

private Q_SLOTS:
    void initTestCase()
    {
        setSystemSerialDevicesOverride([] { return QStringList(); });
    }
    void cleanupTestCase() { setSystemSerialDevicesOverride({}); }

    void historyQueryAndHelpOpenOneWindowEach()
    {
        test::TempProgramDir dir;
        test::RecordingMessageBoxes boxes;
        TMainForm form;
        auto trigger = [&form](const char *name) { form.findChild<QAction *>(QLatin1String(name))->trigger(); };
        boxes.shown.clear(); // whatever start-up had to say

        trigger("L1");
        trigger("L1");
        QCOMPARE(visibleCount<THistoryForm>(), 1);
        // No call yet: the history says so in the window, without a box.
        QVERIFY(boxes.shown.isEmpty());
        QTRY_COMPARE(THistoryForm::instance()->findChild<QLabel *>(QStringLiteral("lblCount"))->text(),
                     THistoryForm::kNoCallsText);

        trigger("N5");
        trigger("N5");
        QCOMPARE(visibleCount<TPhoneQryForm>(), 1);

        boxes.shown.clear();
        trigger("H1");
        QCOMPARE(boxes.shown.size(), 1);
        QCOMPARE(boxes.shown.first().text, QStringLiteral("对不起，打开帮助文件出错！"));
        QDir().mkpath(dir.file(QStringLiteral("Quoria.CHM")));
        QVERIFY(QFile::copy(QStringLiteral(QUORIX_SOURCE_DIR "/data/Quoria.CHM/abstract_index.htm"),
                            dir.file(QStringLiteral("Quoria.CHM/abstract_index.htm"))));
        trigger("H1");
        QCOMPARE(boxes.shown.size(), 1);
        QVERIFY(THelpViewer::instance(false) && THelpViewer::instance(false)->isVisible());

        delete THistoryForm::instance();
        delete TPhoneQryForm::instance(nullptr);
        delete THelpViewer::instance(false);
    }

    // The marks window comes from the menu, once, showing the marks as they
    // are now (set meanwhile from the history or the caller window).
    void marksWindowOpensOnce()
    {
        test::TempProgramDir dir;
        test::RecordingMessageBoxes boxes;
        TMainForm form;
        auto trigger = [&form](const char *name) { form.findChild<QAction *>(QLatin1String(name))->trigger(); };
        boxes.shown.clear();

        trigger("M1");
        QCOMPARE(visibleCount<TMarksForm>(), 1);
        auto *list = FormInstance<TMarksForm>::get()->findChild<QTableWidget *>(QStringLiteral("MarkList"));
        QCOMPARE(list->rowCount(), 0);
        QString error;
        QVERIFY(CallerMarks().SetMark(QStringLiteral("13901012345"), CallerMark::Sales, &error));
        trigger("M1");
        QCOMPARE(visibleCount<TMarksForm>(), 1);
        QCOMPARE(list->rowCount(), 1);
        QVERIFY(boxes.shown.isEmpty());
        FormInstance<TMarksForm>::destroy();
    }

    // The history and the attribution query open the caller window, and the
    // caller window opens the history, through the main window.
    void windowsOpenEachOtherThroughTheMainWindow()
    {
        test::TempProgramDir dir;
        test::RecordingMessageBoxes boxes;
        dir.write(QStringLiteral("sysset.ini"), "[ADDRBOOK]\r\nPATH=\r\n");
        dir.write(QStringLiteral("Quoria.ini"), "[QUERYTYPE]\r\nTYPE=1\r\n");
        TMainForm form;
        auto trigger = [&form](const char *name) { form.findChild<QAction *>(QLatin1String(name))->trigger(); };

        trigger("L1");
        Q_EMIT THistoryForm::instance()->callerDetailsRequested(QStringLiteral("13900000001"));
        QVERIFY(ShowInfoDlg() && ShowInfoDlg()->isVisible());
        QCOMPARE(ShowInfoDlg()->CallerNumber, QStringLiteral("13900000001"));

        trigger("N5");
        Q_EMIT TPhoneQryForm::instance(nullptr)->callerDetailsRequested(QStringLiteral("13900000002"));
        QCOMPARE(ShowInfoDlg()->CallerNumber, QStringLiteral("13900000002"));
        // Opened again, the history still asks once per choice.
        trigger("L1");
        QSignalSpy shown(&form.Monitor().session().CallerInfo(), &CCallerInfo::shown);
        Q_EMIT THistoryForm::instance()->callerDetailsRequested(QStringLiteral("13900000003"));
        QCOMPARE(shown.size(), 1);
        // Looking at numbers writes no call.
        QVERIFY(!QFile::exists(CCallLog().callLogPath()));

        THistoryForm::instance()->close();
        ShowInfoDlg()->findChild<QToolButton *>(QStringLiteral("sbtnHestory"))->click();
        QVERIFY(THistoryForm::instance()->isVisible());
        QCOMPARE(visibleCount<THistoryForm>(), 1);

        delete THistoryForm::instance();
        delete TPhoneQryForm::instance(nullptr);
    }

    // "在线升级(&U)" starts the updater, asking it to start Quorix again, and
    // ends the program. When updates are not set up, or the updater cannot be
    // started, the user is told and the program goes on. Kept last: an ended
    // application loop stays ended for other event loops of this process.
    void updaterStart_data()
    {
        QTest::addColumn<bool>("setUp");
        QTest::addColumn<bool>("updaterPresent");
        QTest::addColumn<bool>("package");
        QTest::addColumn<QString>("told"); // empty: the program ends
        QTest::newRow("updater present") << true << true << false << QString();
        QTest::newRow("updater missing") << true << false << false << "无法启动升级程序";
        QTest::newRow("updates not set up") << false << true << false << "在线升级还没有设置";
        // An installed package's files are the package manager's, even with an updater beside it.
        QTest::newRow("installed package") << true << true << true << "随系统的软件包更新";
    }
    void updaterStart()
    {
        QFETCH(bool, setUp);
        QFETCH(bool, updaterPresent);
        QFETCH(bool, package);
        QFETCH(QString, told);
        test::TempProgramDir temp;
        test::RecordingMessageBoxes boxes;
        // The package's layout: the program in usr/lib/quorix, area.dat in
        // usr/share/quorix; the user's files in XDG folders of the test's own.
        QString dir = temp.path();
        if (package) {
            dir = temp.file(QStringLiteral("usr/lib/quorix/"));
            writeFile(temp.file(QStringLiteral("usr/share/quorix/area.dat")), "shipped");
            qputenv("XDG_CONFIG_HOME", temp.file(QStringLiteral("config")).toLocal8Bit());
            qputenv("XDG_DATA_HOME", temp.file(QStringLiteral("data")).toLocal8Bit());
            setProgramDirOverride(dir);
        }
        const auto restoreXdg = qScopeGuard([package] {
            if (package) {
                qunsetenv("XDG_CONFIG_HOME");
                qunsetenv("XDG_DATA_HOME");
            }
        });
        const QString marker = dir + QStringLiteral("started");
        if (updaterPresent) {
            writeFile(dir + QStringLiteral("Update"), "#!/bin/sh\necho \"$*\" > '" + marker.toUtf8() + "'\n");
            QFile::setPermissions(dir + QStringLiteral("Update"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        if (setUp) {
            writeFile(dir + QStringLiteral("SysData/Update.ini"), "[WWW]\r\nURL=http://127.0.0.1:1/\r\n");
            writeFile(dir + QStringLiteral("SysData/UpdateKey.pub"), "a key\n");
        }
        TMainForm form;
        boxes.shown.clear();
        // The application's own loop, as the program runs it; ending it is what
        // the command must do, and only then.
        QTimer::singleShot(0, &form, [&form] { form.findChild<QAction *>(QStringLiteral("U1"))->trigger(); });
        QTimer::singleShot(told.isEmpty() ? 10000 : 1000, &form, [] { QCoreApplication::exit(1); });
        QCOMPARE(QCoreApplication::exec(), told.isEmpty() ? 0 : 1);
        if (!told.isEmpty()) {
            QCOMPARE(boxes.shown.size(), 1);
            QVERIFY2(boxes.shown[0].text.contains(told), qPrintable(boxes.shown[0].text));
            QVERIFY(!QFile::exists(marker));
            return;
        }
        QVERIFY(boxes.shown.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker) && !readFile(marker).isEmpty(), 10000);
        // Not monitoring: started again without monitoring.
        QCOMPARE(readFile(marker), QByteArray("--restart\n"));
    }
};

QTEST_MAIN(TestMenuWindows)
#include "tst_menuwindows.moc"
