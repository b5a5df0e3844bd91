/*
 * Checks that the loading notice is on screen while LoadAreaFile runs and is gone afterwards, even
 * when the load throws. ObservingNotice stands between the two: it hands each call on to the real
 * notice and copies text, size and flags while the window exists, because the test compares them
 * after the window has been deleted.
 */
#include "attribution/AreaCode.h"
#include "attribution/ui/ShowMsg.h"
#include "platform/Error.h"
#include "support/TestSupport.h"

#include <QLabel>
#include <QPointer>
#include <QTest>

using namespace quorix;

namespace {

// Looks at the window while the load runs.
struct ObservingNotice final : ILoadingNotice {
    void ShowNotice() override
    {
        inner.ShowNotice();
        window = loadingNoticeWindow;
        // A failed QVERIFY leaves ShowNotice alone, not the load; visibleDuringLoad then stays
        // false and the test body fails on it too.
        QVERIFY(window);
        visibleDuringLoad = window->isVisible();
        const auto *label = window->findChild<QLabel *>(QStringLiteral("Label1"));
        text = label ? label->text() : QString();
        size = window->size();
        flags = window->windowFlags();
    }
    void CloseNotice() override { inner.CloseNotice(); }

    TFShowMsgNotice inner;
    // Turns null by itself when the window is deleted, which is how the test sees that it is gone.
    QPointer<TFShowMsg> window;
    bool visibleDuringLoad = false;
    QString text;
    QSize size;
    Qt::WindowFlags flags;
};

} // namespace

class TestShowMsg : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void shownWhileLoadingAndDestroyedAfter_data();
    void shownWhileLoadingAndDestroyedAfter();
};

void TestShowMsg::shownWhileLoadingAndDestroyedAfter_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("fails");
    QTest::newRow("load") << QStringLiteral("area.dat") << false;
    // There is no folder called missing, so opening fails; the notice must have been shown and
    // taken away all the same.
    QTest::newRow("unopenable file") << QStringLiteral("missing/area.dat") << true;
}

void TestShowMsg::shownWhileLoadingAndDestroyedAfter()
{
    QFETCH(QString, name);
    QFETCH(bool, fails);
    test::TempProgramDir dir;
    dir.write(QStringLiteral("area.dat"), "010     \rbj\r\n");
    TAreaCode table;
    ObservingNotice notice;
    bool failed = false;
    try {
        LoadAreaFile(table, dir.file(name), &notice);
    } catch (const Error &) {
        failed = true;
    }
    QCOMPARE(failed, fails);
    QVERIFY(notice.visibleDuringLoad);
    QCOMPARE(notice.text, QStringLiteral("正在加载参数..."));
    QCOMPARE(notice.size, QSize(268, 47));
    QVERIFY(notice.flags.testFlag(Qt::FramelessWindowHint));
    QVERIFY(notice.flags.testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(loadingNoticeWindow, nullptr);
    QVERIFY(notice.window.isNull());
}

QTEST_MAIN(TestShowMsg)
#include "tst_showmsg.moc"
