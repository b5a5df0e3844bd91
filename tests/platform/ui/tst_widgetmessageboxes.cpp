/*
 * Shows real message boxes and compares their title and button texts with the expected Chinese
 * ones. A row gives the caption and the button set; the test shows the box, and a timer callback
 * reads it and closes it while show() is still waiting. The translations are installed once,
 * before the first row.
 */
#include "platform/ui/QtTranslations.h"
#include "platform/ui/WidgetMessageBoxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <algorithm>

using namespace quorix;

// Lets MsgButtons be used as a column type in the test data.
Q_DECLARE_METATYPE(quorix::MsgButtons)

// Real boxes, as a user sees them: Chinese button texts from Qt's own
// translations and the caption as given, with nothing appended.
class TestWidgetMessageBoxes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // If this fails, Qt Test skips the other tests, and the message names the package to install.
    void initTestCase() { QVERIFY2(InstallChineseQtTranslations(), "package qt6-translations-l10n"); }

    void captionAndButtons_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<MsgButtons>("buttons");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("texts");
        const QString program = QStringLiteral("Quorix系列－来电显示");
        QTest::newRow("ok, own caption") << QStringLiteral("错误提示") << MsgButtons::Ok << QStringLiteral("错误提示")
                                         << QStringList{QStringLiteral("确定")};
        // Without a caption, the box takes the title given to the WidgetMessageBoxes constructor.
        QTest::newRow("ok, program title")
            << QString() << MsgButtons::Ok << program << QStringList{QStringLiteral("确定")};
        QTest::newRow("ok cancel") << QStringLiteral("系统提示") << MsgButtons::OkCancel << QStringLiteral("系统提示")
                                   << QStringList{QStringLiteral("取消"), QStringLiteral("确定")};
        QTest::newRow("yes no") << QStringLiteral("系统提示") << MsgButtons::YesNo << QStringLiteral("系统提示")
                                << QStringList{QStringLiteral("否(N)"), QStringLiteral("是(Y)")};
        QTest::newRow("yes no cancel") << QStringLiteral("确认") << MsgButtons::YesNoCancel << QStringLiteral("确认")
                                       << QStringList{QStringLiteral("取消"), QStringLiteral("否(N)"),
                                                      QStringLiteral("是(Y)")};
    }

    void captionAndButtons()
    {
        QFETCH(QString, caption);
        QFETCH(MsgButtons, buttons);
        QFETCH(QString, title);
        QFETCH(QStringList, texts);

        WidgetMessageBoxes boxes(QStringLiteral("Quorix系列－来电显示"));
        QString seenTitle;
        QStringList seenTexts;
        // Must be set before show(), which blocks: the timer fires in the event loop that the box
        // runs.
        QTimer::singleShot(0, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            seenTitle = box->windowTitle();
            // The ampersand only marks the shortcut key, so it is removed before comparing.
            for (QAbstractButton *button : box->buttons())
                seenTexts.append(button->text().remove(QLatin1Char('&')));
            // Closes the box; without this show() would never return.
            box->reject();
        });
        boxes.show({QStringLiteral("数据库操作失败!"), caption, MsgIcon::None, buttons});
        // Button order depends on the platform's style, so both lists are sorted and only the
        // texts count.
        seenTexts.sort();
        texts.sort();
        QCOMPARE(seenTitle, title);
        QCOMPARE(seenTexts, texts);
    }
};

QTEST_MAIN(TestWidgetMessageBoxes)
#include "tst_widgetmessageboxes.moc"
