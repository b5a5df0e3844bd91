/*
 * Opens help topics in the viewer and checks either the page text or the error box. A topic is the
 * help file's path followed by "::/" and a page name, and the bundle is really a folder, which
 * shipBundle() fills with the shipped pages inside a temporary program folder.
 * RecordingMessageBoxes stands in for real boxes, so a case can count them and nobody has to close
 * one.
 */
#include "platform/ui/HelpViewer.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace quorix;

class TestHelpViewer : public QObject {
    Q_OBJECT

    static void shipBundle(const test::TempProgramDir &dir)
    {
        // QFile::copy() doesn't create folders, so the bundle must exist before the pages are
        // copied.
        QDir().mkpath(dir.file(QStringLiteral("Quoria.CHM")));
        for (const char *page : {"abstract_index.htm", "ShowCallInfo_index.htm"}) {
            const QString name = QStringLiteral("Quoria.CHM/") + QLatin1String(page);
            QVERIFY(QFile::copy(QStringLiteral(QUORIX_SOURCE_DIR "/data/") + name, dir.file(name)));
        }
    }

private Q_SLOTS:
    void shipsBothTopics_data()
    {
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QString>("expected");
        QTest::newRow("program") << QStringLiteral("::/abstract_index.htm") << QStringLiteral("来电显示");
        QTest::newRow("caller window") << QStringLiteral("::/ShowCallInfo_index.htm") << QStringLiteral("上一条");
    }

    void shipsBothTopics()
    {
        QFETCH(QString, topic);
        QFETCH(QString, expected);
        test::TempProgramDir dir;
        shipBundle(dir);
        test::RecordingMessageBoxes boxes;
        QVERIFY(ShowHelpTopic(HelpFile() + topic));
        QVERIFY(boxes.shown.isEmpty());
        THelpViewer *viewer = THelpViewer::instance(false);
        QVERIFY(viewer && viewer->isVisible());
        QVERIFY2(viewer->toPlainText().contains(expected), qPrintable(viewer->toPlainText().left(200)));
        // One viewer for every topic.
        QCOMPARE(THelpViewer::instance(), viewer);
    }

    void missingBundleOrPageIsReported_data()
    {
        QTest::addColumn<bool>("bundle");
        QTest::addColumn<QString>("topic");
        QTest::newRow("no bundle") << false << QStringLiteral("::/abstract_index.htm");
        QTest::newRow("no such page") << true << QStringLiteral("::/nothing_here.htm");
        // The test writes this sysset.ini next to the bundle, so the file does exist; the topic
        // must fail because its path leaves the bundle.
        QTest::newRow("page outside the bundle") << true << QStringLiteral("::/../sysset.ini");
    }

    void missingBundleOrPageIsReported()
    {
        QFETCH(bool, bundle);
        QFETCH(QString, topic);
        test::TempProgramDir dir;
        dir.write(QStringLiteral("sysset.ini"), "[SYSSET]\r\n");
        if (bundle)
            shipBundle(dir);
        test::RecordingMessageBoxes boxes;
        QVERIFY(!ShowHelpTopic(HelpFile() + topic));
        // Each failure gives exactly one box, with the same text whatever the cause.
        QCOMPARE(boxes.shown.size(), 1);
        QCOMPARE(boxes.shown.first().text, QStringLiteral("对不起，打开帮助文件出错！"));
        QCOMPARE(boxes.shown.first().caption, QStringLiteral("错误提示"));
    }
};

QTEST_MAIN(TestHelpViewer)
#include "tst_helpviewer.moc"
