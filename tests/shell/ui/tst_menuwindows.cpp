#include "attribution/ui/PhoneQryForm.h"
#include "callerinfo/ui/ShowInfoDlg.h"
#include "calllog/CallLog.h"
#include "calllog/ui/HistoryForm.h"
#include "platform/SerialPort.h"
#include "platform/ui/HelpViewer.h"
#include "shell/ui/MainForm.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace quorix;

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

    // "在线升级(&U)" starts the updater without arguments and ends the program,
    // also when there is no updater. Kept last: an ended application loop
    // stays ended for other event loops of this process.
    void updaterStartEndsTheProgram_data()
    {
        QTest::addColumn<bool>("updaterPresent");
        QTest::newRow("updater present") << true;
        QTest::newRow("updater missing") << false;
    }
    void updaterStartEndsTheProgram()
    {
        QFETCH(bool, updaterPresent);
        test::TempProgramDir dir;
        test::RecordingMessageBoxes boxes;
        const QString marker = dir.file(QStringLiteral("started"));
        if (updaterPresent) {
            dir.write(QStringLiteral("Update"), "#!/bin/sh\necho \"$#\" > '" + marker.toUtf8() + "'\n");
            QFile::setPermissions(dir.file(QStringLiteral("Update")),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        TMainForm form;
        boxes.shown.clear();
        // The application's own loop, as the program runs it; ending it is what
        // the command must do.
        QTimer::singleShot(0, &form, [&form] { form.findChild<QAction *>(QStringLiteral("U1"))->trigger(); });
        QTimer::singleShot(10000, &form, [] { QCoreApplication::exit(1); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(boxes.shown.isEmpty());
        if (updaterPresent) {
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker) && !dir.read(QStringLiteral("started")).isEmpty(), 10000);
            QCOMPARE(dir.read(QStringLiteral("started")), QByteArray("0\n"));
        }
    }
};

QTEST_MAIN(TestMenuWindows)
#include "tst_menuwindows.moc"
