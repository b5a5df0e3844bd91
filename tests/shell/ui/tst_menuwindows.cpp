#include "attribution/ui/PhoneQryForm.h"
#include "calllog/ui/HistoryForm.h"
#include "platform/SerialPort.h"
#include "platform/ui/HelpViewer.h"
#include "shell/ui/MainForm.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QTimer>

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
        // No call yet: the history says the log cannot be opened, once per showing.
        QCOMPARE(boxes.shown.size(), 1);
        QCOMPARE(boxes.shown.first().text, QStringLiteral("日志文件无法打开或创建！"));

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
