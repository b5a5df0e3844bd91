/*
 * Drives the program's windows through Qt Test and compares what they show and do with fixed
 * expectations. Menu commands are triggered by the object name of their action, and recorders
 * created before the main form collect the message boxes, opened documents and addresses, and
 * started processes that the checks then read. Those recorders and the temporary program folder
 * are locals of each test, so nothing collected by one test reaches the next. The icon and version
 * tests need no form and compare values directly.
 */
#include "datasource/ui/DatabaseDlg.h"
#include "datasource/ui/DblinkForm.h"
#include "platform/SerialPort.h"
#include "shell/AddrBookProgram.h"
#include "shell/ProductInfo.h"
#include "shell/ui/AboutxDlg.h"
#include "shell/ui/MainForm.h"
#include "shell/ui/MainFormImages.h"
#include "support/RecordingLaunchers.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace quorix;

namespace {

// What a window shows that belongs to another desktop or cannot work here:
// the other system's name and paths, the wrong character for 簿, and
// shortcut markers where Qt shows them as typed (a label without a buddy, a tooltip).
QStringList foreignTexts(QWidget *window)
{
    QStringList found;
    // markerShown matters for the shortcut marker alone; the other three texts are unwanted
    // wherever they occur. A menu text such as 通讯簿(&A) therefore passes with false and would be
    // reported with true.
    const auto check = [&found](const QString &text, bool markerShown) {
        if (text.contains(QStringLiteral("Windows")) || text.contains(QStringLiteral("C:\\")) ||
            text.contains(QStringLiteral("薄")) || (markerShown && text.contains(QStringLiteral("(&"))))
            found << text;
    };
    // A label with a buddy turns the & into an underlined shortcut; without one it shows the & as
    // typed, hence the flag.
    for (QLabel *l : window->findChildren<QLabel *>())
        check(l->text(), !l->buddy());
    for (QAbstractButton *b : window->findChildren<QAbstractButton *>())
        check(b->text(), false);
    for (QAction *a : window->findChildren<QAction *>())
        check(a->text(), false);
    for (QWidget *w : window->findChildren<QWidget *>())
        check(w->toolTip(), true);
    return found;
}

} // namespace

// Qt Test runs the private slots in order, with initTestCase before the first and cleanupTestCase
// after the last. A slot ending in _data fills the table for the slot of the same name, which then
// runs once per row.
class TestMenuCommands : public QObject {
    Q_OBJECT

    static void trigger(TMainForm &form, const char *name)
    {
        // The result is not checked for null, so the name must belong to an existing action. The
        // call is synchronous: for a command that opens a modal box it returns only after the box
        // has closed.
        form.findChild<QAction *>(QLatin1String(name))->trigger();
    }

    template <class T> static T *child(QWidget *w, const char *name)
    {
        // A missing control ends the whole run through qFatal. QVERIFY cannot be used here,
        // because it leaves the function with a bare return and this one has to return a pointer.
        T *c = w->findChild<T *>(QLatin1String(name));
        if (!c)
            qFatal("no control %s", name);
        return c;
    }

    static void clickLabel(QLabel *label) { QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(3, 3)); }

private Q_SLOTS:
    void initTestCase()
    {
        // An empty device list keeps the forms independent of the serial ports of the machine
        // running the tests. It is set once for all tests and taken back in cleanupTestCase.
        setSystemSerialDevicesOverride([] { return QStringList(); });
    }
    void cleanupTestCase() { setSystemSerialDevicesOverride({}); }

    void textsFitThisDesktop()
    {
        test::TempProgramDir dir;
        test::RecordingMessageBoxes boxes;
        TMainForm form;
        QCOMPARE(foreignTexts(&form), QStringList());
        TDatabaseDlg wizard;
        QCOMPARE(foreignTexts(&wizard), QStringList());
        TDblinkForm connection;
        QCOMPARE(foreignTexts(&connection), QStringList());
        QCOMPARE(child<QAction>(&form, "A1")->text(), QStringLiteral("通讯簿(&A)"));

        // The help pages name the commands as the windows show them.
        for (const char *page : {"abstract_index.htm", "ShowCallInfo_index.htm"}) {
            // The pages are read from the source tree; QUORIX_SOURCE_DIR has to be a string
            // literal for the concatenation to compile.
            QFile f(QStringLiteral(QUORIX_SOURCE_DIR "/data/Quoria.CHM/") + QLatin1String(page));
            QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
            const QString html = QString::fromUtf8(f.readAll());
            // In HTML the & is written as &amp;, so a marker copied from a menu, (&A), would stand
            // here as (&amp;A).
            QVERIFY2(!html.contains(QStringLiteral("(&amp;")), page);
            QVERIFY2(!html.contains(QStringLiteral("薄")), page);
            QVERIFY2(!html.contains(QStringLiteral("Windows")), page);
        }
    }

    void aboutBox()
    {
        test::TempProgramDir dir;
        test::RecordingMessageBoxes boxes;
        test::RecordingDocumentOpener opener;
        TMainForm form;
        QCOMPARE(AboutxDlg(), nullptr);

        // The box is modal: look at it and close it from inside its own loop.
        TAboutxDlg *seen = nullptr;
        // The timer must be armed before the command is triggered, since trigger() blocks in the
        // box's own event loop. That loop fires the timer and so runs the checks while the box is
        // open.
        QTimer::singleShot(0, this, [&] {
            seen = AboutxDlg();
            QVERIFY(seen && seen->isVisible() && seen->isModal());
            QCOMPARE(seen->windowTitle(), QStringLiteral("关于"));
            QCOMPARE(seen->size(), QSize(401, 303));
            // Centred on the screen.
            const QPoint centre = seen->screen()->availableGeometry().center();
            // One pixel of tolerance covers rounding. On a screen 1920 wide, a box of 401 would
            // start at 759.5; starting at 759 or 760 puts its centre at 959 or 960, against 959
            // for the screen.
            QVERIFY(qAbs(seen->frameGeometry().center().x() - centre.x()) <= 1);
            QVERIFY(qAbs(seen->frameGeometry().center().y() - centre.y()) <= 1);

            QVERIFY(!child<QLabel>(seen, "imgIcon")->pixmap().isNull());
            QCOMPARE(child<QLabel>(seen, "lblProduct")->text(), QStringLiteral("Quorix系列之来电显示 V 3.0"));
            QCOMPARE(child<QLabel>(seen, "lblRights")->text(), RightsHolderLines().join(QLatin1Char('\n')));
            QCOMPARE(child<QLabel>(seen, "lblHomeHeading")->text(), QStringLiteral("Quorix系列软件主页"));
            QCOMPARE(child<QLabel>(seen, "lblSupportHeading")->text(), QStringLiteral("技术支持"));
            // The order of the names is the order of the clicks, and the comparison of
            // opener.addresses below relies on it: home page first, then mail.
            for (const char *name : {"lblHomePage", "lblSupportMail"}) {
                auto *link = child<TLinkLabel>(seen, name);
                QVERIFY(link->font().underline());
                QCOMPARE(link->palette().color(QPalette::WindowText), QColor(Qt::blue));
                QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
                clickLabel(link);
            }
            QCOMPARE(child<QLabel>(seen, "lblHomePage")->text(), ProductHomePage());
            QCOMPARE(child<QLabel>(seen, "lblSupportMail")->text(), SupportMailAddress());
            // The mail label shows the bare address, while the address opened carries the mailto:
            // scheme.
            QCOMPARE(opener.addresses,
                     (QList<QUrl>{QUrl(ProductHomePage()), QUrl(QStringLiteral("mailto:") + SupportMailAddress())}));
            // Closing the box ends its loop and lets trigger() return, so this comes after
            // everything that needs the box open.
            QTest::mouseClick(child<QPushButton>(seen, "btnOK"), Qt::LeftButton);
        });
        trigger(form, "A2");
        // A non-null pointer proves that the timer's checks ran. The next line still uses the box
        // after it was closed, so closing has to hide it and not delete it.
        QVERIFY(seen);
        QVERIFY(!seen->isVisible());

        // Shown again: the same box.
        TAboutxDlg *second = nullptr;
        QTimer::singleShot(0, this, [&] {
            second = AboutxDlg();
            QVERIFY(second && second->isVisible());
            QTest::keyClick(second, Qt::Key_Return); // the default button
        });
        trigger(form, "A2");
        QCOMPARE(second, seen);
        QVERIFY(!second->isVisible());
        QVERIFY(boxes.shown.isEmpty());
    }

    void programIcon()
    {
        // Drawn from the shipped SVG at every size; the ringing tray icon is a
        // visibly different picture of the same drawing.
        const QIcon icon = ProgramIcon();
        for (int size : {16, 32, 48, 256}) {
            const QImage image = icon.pixmap(size, size).toImage();
            QCOMPARE(image.size(), QSize(size, size));
            // The size alone would also fit an empty picture; a centre pixel that is not fully
            // transparent shows that something was drawn.
            QVERIFY(qAlpha(image.pixel(size / 2, size / 2)) > 0);
        }
        const QList<QIcon> tray = TrayImages();
        QCOMPARE(tray.size(), 2);
        QCOMPARE(tray.at(0).pixmap(32, 32).toImage(), icon.pixmap(32, 32).toImage());
        QVERIFY(tray.at(1).pixmap(32, 32).toImage() != tray.at(0).pixmap(32, 32).toImage());
    }

    // The icon is drawn when a size is asked for: each size the same picture
    // as the shipped SVG drawn at that size, disabled in the style's grey.
    void programIconAtEverySize_data()
    {
        QTest::addColumn<int>("size");
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
            QTest::addRow("%d", size) << size;
    }
    void programIconAtEverySize()
    {
        QFETCH(int, size);
        const QIcon icon = ProgramIcon();
        QVERIFY(icon.availableSizes().contains(QSize(size, size)));
        QFile file(QStringLiteral(":/quorix/quorix.svg"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QSvgRenderer renderer(file.readAll());
        QImage drawn(size, size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined contents, so it is cleared before the drawing is laid over
        // it.
        drawn.fill(Qt::transparent);
        QPainter p(&drawn);
        // The comparison is pixel for pixel, so the render hint, target rectangle and image format
        // here have to match how the icon draws itself.
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(0, 0, size, size));
        p.end();
        // Both images are brought to one format first, so that a difference in storage does not
        // count as a difference in the picture.
        const QImage shown = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(shown, drawn);
        // Asked again, or through a copy: the same picture.
        const QIcon copy = icon;
        QCOMPARE(copy.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), drawn);
        const QImage disabled = icon.pixmap(QSize(size, size), QIcon::Disabled).toImage();
        QCOMPARE(disabled.size(), QSize(size, size));
        QVERIFY(disabled.convertToFormat(QImage::Format_ARGB32_Premultiplied) != drawn);
    }

    void versionComesFromTheBuild()
    {
        // The expected version is written out here, in the suffix below and in the product line of
        // aboutBox(); a new version number changes all three.
        QCOMPARE(ProgramVersion(), QStringLiteral("3.0"));
        QCOMPARE(VersionSuffix(), QStringLiteral(" V 3.0"));
    }

    void bannerOpensTheHomePage()
    {
        test::TempProgramDir dir;
        test::RecordingMessageBoxes boxes;
        test::RecordingDocumentOpener opener;
        TMainForm form;
        form.show();
        // The click is sent to a real position in the window, so the form has to be on screen
        // first.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTest::mouseClick(child<QLabel>(&form, "Image2"), Qt::LeftButton, {}, QPoint(20, 20));
        QCOMPARE(opener.addresses, QList<QUrl>{QUrl(ProductHomePage())});
        QVERIFY(opener.opened.isEmpty());
        QCOMPARE(child<QLabel>(&form, "Image2")->cursor().shape(), Qt::PointingHandCursor);
    }

    void addressBook_data()
    {
        // Two placeholders are in play: the test replaces %1 with the folder through QString::arg,
        // which leaves %f alone because no digit follows the percent sign. The program under test
        // has to replace %f itself.
        QTest::addColumn<QByteArray>("settings"); // %1: the address book folder
        QTest::addColumn<bool>("recordStarts");
        QTest::addColumn<QStringList>("started"); // %1 as above
        QTest::addColumn<QStringList>("opened");
        QTest::addColumn<QString>("error"); // what the message names; empty: no message

        // With the folder <home>/my contacts, the expected start is two words, abook and
        // --datafile=<home>/my contacts. The space in the folder name must not split the second
        // word.
        QTest::newRow("program set") << QByteArray("[ADDRBOOK]\r\nPATH=%1\r\nPROGRAM=abook --datafile=%f\r\n") << true
                                     << QStringList{QStringLiteral("abook"), QStringLiteral("--datafile=%1")}
                                     << QStringList() << QString();
        QTest::newRow("no program: the location") << QByteArray("[ADDRBOOK]\r\nPATH=%1\r\n") << true << QStringList()
                                                  << QStringList{QStringLiteral("%1")} << QString();
        // No start recorder is created for this row, so the failure comes from a path that does
        // not exist.
        QTest::newRow("program missing")
            << QByteArray("[ADDRBOOK]\r\nPATH=%1\r\nPROGRAM=/nonexistent/quorix-addressbook %f\r\n") << false
            << QStringList() << QStringList() << QStringLiteral("PROGRAM（通讯簿程序）");
        QTest::newRow("no program, no address book") << QByteArray("[ADDRBOOK]\r\nPATH=\r\n") << true << QStringList()
                                                     << QStringList() << QStringLiteral("没有设置通讯簿");
        QTest::newRow("no program, the location missing")
            << QByteArray("[ADDRBOOK]\r\nPATH=%1/gone.vcf\r\n") << true << QStringList() << QStringList()
            << QStringLiteral("gone.vcf 不存在");
    }

    void addressBook()
    {
        QFETCH(QByteArray, settings);
        QFETCH(bool, recordStarts);
        QFETCH(QStringList, started);
        QFETCH(QStringList, opened);
        QFETCH(QString, error);

        test::TempProgramDir dir;
        QTemporaryDir home;
        const QString book = home.filePath(QStringLiteral("my contacts"));
        QVERIFY(QDir().mkpath(book));
        // The settings are written before the form is created, so the form finds them from its
        // start.
        dir.write(QStringLiteral("sysset.ini"), QString::fromLatin1(settings).arg(book).toUtf8());
        test::RecordingMessageBoxes boxes;
        test::RecordingDocumentOpener opener;
        // Declared outside the if so that the recorder lives until the end of the test; a null
        // pointer also tells the check below to skip the started list.
        std::unique_ptr<test::RecordingProcessStarter> starter;
        if (recordStarts)
            starter = std::make_unique<test::RecordingProcessStarter>();
        TMainForm form;
        // Drops messages raised while the form was created, so that the counts below concern the
        // command alone.
        boxes.shown.clear();

        boxes.answers << MsgResult::No; // not to the settings yet
        trigger(form, "A1");
        if (starter) {
            QStringList expected;
            for (const QString &word : started)
                expected << word.arg(book);
            // The recorder holds one word list per start. When nothing should start, the
            // expectation is an empty outer list; wrapping the empty word list would mean one
            // start without words.
            QCOMPARE(starter->started, expected.isEmpty() ? QList<QStringList>() : QList<QStringList>{expected});
        }
        QStringList expectedOpened;
        for (const QString &path : opened)
            expectedOpened << path.arg(book);
        QCOMPARE(opener.opened, expectedOpened);
        if (!error.isEmpty()) {
            QCOMPARE(boxes.shown.size(), 1);
            QVERIFY2(boxes.shown.first().text.contains(error), qPrintable(boxes.shown.first().text));
            QVERIFY(!boxes.shown.first().text.contains(QStringLiteral("重新安装")));
            QCOMPARE(boxes.shown.first().caption, QStringLiteral("系统提示"));
            QCOMPARE(boxes.shown.first().buttons, MsgButtons::YesNo);

            // Yes opens the settings, which name the place for the program.
            opener.opened.clear();
            // No answer is queued this time, and the settings file is expected to open, as after
            // Yes.
            trigger(form, "A1");
            QCOMPARE(opener.opened, QStringList{dir.file(QStringLiteral("sysset.ini"))});
            // Also holds for rows whose settings had no PROGRAM line: the command has to add the
            // key to the file before the user sees it.
            QVERIFY(dir.read(QStringLiteral("sysset.ini")).contains("PROGRAM="));
            // Looks at the row's original text, not at the file, which contains the key by now.
            if (!settings.contains("PROGRAM"))
                QCOMPARE(AddressBookProgramSetting(), QString()); // named, still not set
        } else {
            QVERIFY(boxes.shown.isEmpty());
        }
    }
};

// Creates the QApplication the widgets need and runs the slots. The .moc include after it is
// required because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TestMenuCommands)
#include "tst_menucommands.moc"
