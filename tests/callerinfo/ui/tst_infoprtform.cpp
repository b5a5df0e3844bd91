/*
 * Prints caller sheets to real PDF files and reads them back with the poppler command line tools.
 * pdfText() sends a form through the shared printer into a newly numbered file and returns the
 * extracted text, from which detailLines() cuts the table rows for comparison. Extracted text does
 * not tell bold from regular, so strokeWidths() measures the ink on a rasterised page instead. The
 * tests share one temporary folder and one sheet counter, and the counter names the PDF printed
 * last.
 */
#include "callerinfo/ui/InfoPrtForm.h"

#include "platform/Gbk.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QImage>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace quorix;

namespace {

// Ten caption and value pairs in the order the sheet must keep. The birthday at index 7 has no
// value, so a row with an empty cell is covered too, and some captions hold inner blanks that
// detailLines() later folds into one.
QList<QStringList> addressBookRows()
{
    return {{QStringLiteral("来电号码"), QStringLiteral("13912345678(江苏南京)")},
            {QStringLiteral("来电时间"), QStringLiteral("2024-03-05 09:07:02")},
            {QStringLiteral("客户姓名"), QStringLiteral("张三")},
            {QStringLiteral("家庭地址"), QStringLiteral("南京市鼓楼区")},
            {QStringLiteral("公司地址"), QStringLiteral("南京市玄武区")},
            {QStringLiteral("公司名称"), QStringLiteral("金陵贸易")},
            {QStringLiteral("性    别"), QStringLiteral("男")},
            {QStringLiteral("生    日"), QString()},
            {QStringLiteral("邮件地址"), QStringLiteral("zhang@example.com")},
            {QStringLiteral("附    注"), QStringLiteral("老客户")}};
}

} // namespace

class TestInfoPrtForm : public QObject {
    Q_OBJECT

    QString pdfText(const TInfoPrtForm &form)
    {
        // The form prints through this one shared printer, so format and file name have to be set
        // before Print() runs; they stay set for whoever prints next.
        QPrinter *printer = TInfoPrtForm::SharedPrinter();
        const QString pdf = dir.filePath(QStringLiteral("sheet%1.pdf").arg(++sheets));
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(pdf);
        // The cast lifts only the const of the parameter. The callers' forms are not const
        // objects, so running the non-const Print() on them is defined.
        if (!const_cast<TInfoPrtForm &>(form).Print())
            return {};
        QProcess p;
        // -layout keeps the cells of one row on one text line, which detailLines() relies on, and
        // the last argument sends the text to standard output.
        p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        if (!p.waitForFinished(30000))
            return {};
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // Lines of the sheet between the column header and the footer.
    static QStringList detailLines(const QString &text)
    {
        QStringList lines;
        bool inTable = false;
        for (const QString &raw : text.split(QLatin1Char('\n'))) {
            const QString line = raw.trimmed();
            // A column header repeated on a later page is skipped here as well, so it does not
            // count as a row.
            if (line.startsWith(QStringLiteral("项目"))) {
                inTable = true;
                continue;
            }
            // Reading ends at the first line with the print time; rows standing after it are not
            // returned.
            if (line.contains(QStringLiteral("打印时间")))
                break;
            // simplified() folds the gap between the columns to one blank, so the expected lines
            // can be written as "caption value".
            if (inTable && !line.isEmpty())
                lines.append(line.simplified());
        }
        return lines;
    }

    QTemporaryDir dir;
    // Raised before each print, so the first file is sheet1.pdf and the current value names the
    // newest one.
    int sheets = 0;

private Q_SLOTS:
    // Skipping here skips the whole class, because its printing tests read their results through
    // pdftotext.
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
            QSKIP("pdftotext (poppler-utils) is not installed");
    }

    void addressBookSheetHasTenLinesInGridOrder()
    {
        test::RecordingMessageBoxes boxes;
        TInfoPrtForm form(addressBookRows());
        QCOMPARE(form.Records().size(), 10);
        const QString text = pdfText(form);
        QVERIFY2(text.contains(QStringLiteral("来电记录单")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("打印时间：")));
        QVERIFY(text.contains(QStringLiteral("Quorix系列－来电显示")));
        const QStringList lines = detailLines(text);
        QCOMPARE(lines.size(), 10);
        QVERIFY(lines.first().startsWith(QStringLiteral("来电号码 13912345678(江苏南京)")));
        QVERIFY(lines.at(1).startsWith(QStringLiteral("来电时间 2024-03-05 09:07:02")));
        QVERIFY(lines.last().startsWith(QStringLiteral("附 注 老客户")));
        // The row without a value still has to take its own line, or the rows after it would move
        // up.
        QVERIFY(lines.at(7).startsWith(QStringLiteral("生 日")));
        QVERIFY(boxes.shown.isEmpty());
    }

    // Mean width of the strokes (runs of dark pixels along the rows) in each
    // box pdftotext gives for `word` on the first page, in the order they stand.
    static QList<double> strokeWidths(const QString &pdf, const QString &word)
    {
        // pdftoppm adds ".png" to this name; with -singlefile it adds no page number and writes
        // only the first page, the same page the word boxes are asked for.
        const QString png = pdf + QStringLiteral("-ink");
        QProcess raster;
        raster.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("288"), QStringLiteral("-gray"),
                                                  QStringLiteral("-png"), QStringLiteral("-singlefile"), pdf, png});
        QProcess boxes;
        boxes.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QStringLiteral("-f"), QStringLiteral("1"),
                                                  QStringLiteral("-l"), QStringLiteral("1"), pdf, QStringLiteral("-")});
        if (!raster.waitForFinished(30000) || !boxes.waitForFinished(30000))
            return {};
        const QImage page(png + QStringLiteral(".png"));
        const QString html = QString::fromUtf8(boxes.readAllStandardOutput());
        static const QRegularExpression box(QStringLiteral(
            R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
        QList<double> ink;
        for (const QRegularExpressionMatch &m : box.globalMatch(html)) {
            if (m.captured(5) != word)
                continue;
            // Word boxes come in points of 1/72 inch and the page is drawn at 288 dots an inch, so
            // one point is 4 pixels: an xMin of 100.5 becomes pixel 402.
            const double k = 288.0 / 72; // pixels a point
            const QRect r(QPoint(qRound(m.captured(1).toDouble() * k), qRound(m.captured(2).toDouble() * k)),
                          QPoint(qRound(m.captured(3).toDouble() * k), qRound(m.captured(4).toDouble() * k)));
            int dark = 0;
            int runs = 0;
            // Each pixel row is scanned from left to right, and a run starts where a dark pixel
            // follows a light one. A row of dark, dark, light, dark, dark, dark adds 5 to dark and
            // 2 to runs, a mean stroke of 2.5 pixels.
            for (int y = r.top(); y <= r.bottom(); ++y) {
                bool inRun = false;
                for (int x = r.left(); x <= r.right(); ++x) {
                    const bool isDark = qGray(page.pixel(x, y)) < 128;
                    dark += isDark;
                    runs += isDark && !inRun;
                    inRun = isDark;
                }
            }
            // A box without dark pixels gives 0, which also avoids dividing by zero.
            ink.append(runs ? double(dark) / runs : 0);
        }
        return ink;
    }

    // The title and the column heads are bold, the same words in a row are
    // not, although the face has no bold weight of its own. Stroke widths are
    // compared per point of type size (title 14, head 10, row 9): the same
    // face in regular weight gives the same figure within 2 %, bold about 30 % more.
    void titleAndHeadsPrintBold()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty())
            QSKIP("pdftoppm (poppler-utils) is not installed");
        const QString title = QStringLiteral("来电记录单");
        const QString head = QStringLiteral("客户资料");
        // The title and the column head stand again as row values, so each word occurs twice on
        // the page: index 0 is the heading, index 1 the regular text it is measured against.
        TInfoPrtForm form(QList<QStringList>{{QStringLiteral("来电号码"), title}, {QStringLiteral("来电时间"), head}});
        QVERIFY(!pdfText(form).isEmpty());
        const QString pdf = dir.filePath(QStringLiteral("sheet%1.pdf").arg(sheets));
        const QList<double> titles = strokeWidths(pdf, title);
        const QList<double> heads = strokeWidths(pdf, head);
        QCOMPARE(titles.size(), 2);
        QCOMPARE(heads.size(), 2);
        const QString figures = QStringLiteral("title %1, head %2, rows %3 %4")
                                    .arg(titles.at(0))
                                    .arg(heads.at(0))
                                    .arg(titles.at(1))
                                    .arg(heads.at(1));
        // With a row stroke of 4 pixels at 9 points, the title at 14 points must exceed 4 / 9 *
        // 1.15 * 14, about 7.2 pixels. The regular face would reach only about 6.2 there, and bold
        // about 8.1.
        QVERIFY2(titles.at(0) / 14 > titles.at(1) / 9 * 1.15, qPrintable(figures));
        QVERIFY2(heads.at(0) / 10 > heads.at(1) / 9 * 1.15, qPrintable(figures));
    }

    void databaseSheetWithFiveFieldsHasSevenLines()
    {
        QList<QStringList> rows = {{QStringLiteral("来电号码"), QStringLiteral("02584561234")},
                                   {QStringLiteral("来电时间"), QStringLiteral("2024-03-05 09:07:02")}};
        for (int i = 1; i <= 5; ++i)
            rows.append({QStringLiteral("字段%1").arg(i), QStringLiteral("值%1").arg(i)});
        TInfoPrtForm form(rows);
        const QStringList lines = detailLines(pdfText(form));
        // The number and time rows plus five fields make seven, so field i stands at index i + 1.
        QCOMPARE(lines.size(), 7);
        for (int i = 1; i <= 5; ++i)
            QCOMPARE(lines.at(i + 1), QStringLiteral("字段%1 值%1").arg(i));
    }

    void businessRecordsFollowTheCaller()
    {
        test::RecordingMessageBoxes boxes;
        TInfoPrtForm form(addressBookRows());
        form.SetBusinessRecords({QStringLiteral("订单号"), QStringLiteral("货品"), QStringLiteral("日期")},
                                {{QStringLiteral("101"), QStringLiteral("瓷器"), QStringLiteral("2024-03-04")},
                                 {QStringLiteral("100"), QStringLiteral("茶叶"), QStringLiteral("2024-03-01")}});
        const QString text = pdfText(form);
        const QStringList lines = detailLines(text);
        const qsizetype heading = lines.indexOf(QStringLiteral("业务记录"));
        // indexOf() gives -1 when the heading is absent, so this check covers that case too.
        QVERIFY2(heading >= 10, qPrintable(text)); // below the caller's ten lines
        QCOMPARE(lines.mid(heading + 1),
                 QStringList({QStringLiteral("订单号 货品 日期"), QStringLiteral("101 瓷器 2024-03-04"),
                              QStringLiteral("100 茶叶 2024-03-01")}));
        QVERIFY(boxes.shown.isEmpty());
    }

    void lineBreakPrintsAsBlank()
    {
        TInfoPrtForm form(QList<QStringList>{{QStringLiteral("附    注"), QStringLiteral("上午来过\r\n下午再联系\n")}});
        // Each break character becomes a blank of its own: "\r\n" gives two and the last "\n" one.
        // Records() holds GBK bytes, hence the conversion back.
        QCOMPARE(fromGbk(form.Records().at(0).at(1)), QStringLiteral("上午来过  下午再联系 "));
        const QStringList lines = detailLines(pdfText(form));
        QCOMPARE(lines, QStringList{QStringLiteral("附 注 上午来过 下午再联系")});
    }

    void longValuesAreCutWithoutSplittingACharacter_data()
    {
        // Limits count GBK bytes, 60 for column 0 (the caption) and 160 for column 1 (the value),
        // and a Chinese character takes two. So 100 characters are cut to 80, while 159 letters
        // and one character would need 161 bytes and keep only the letters.
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("cell");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray ascii200(200, 'a');
        QTest::newRow("value of 200 bytes") << 1 << QString::fromLatin1(ascii200) << ascii200.left(160);
        QTest::newRow("chinese value cut at 160")
            << 1 << QString(100, QChar(0x4E2D)) << toGbk(QString(80, QChar(0x4E2D)));
        QTest::newRow("character across 160 dropped")
            << 1 << QString(QString(159, QLatin1Char('b')) + QStringLiteral("中文")) << QByteArray(159, 'b');
        QTest::newRow("caption cut at 60") << 0 << QString(40, QChar(0x4E2D)) << toGbk(QString(30, QChar(0x4E2D)));
        QTest::newRow("character across 60 dropped")
            << 0 << QString(QString(59, QLatin1Char('c')) + QStringLiteral("中")) << QByteArray(59, 'c');
        QTest::newRow("short value kept") << 1 << QStringLiteral("短") << toGbk(QStringLiteral("短"));
    }

    void longValuesAreCutWithoutSplittingACharacter()
    {
        QFETCH(int, column);
        QFETCH(QString, cell);
        QFETCH(QByteArray, expected);
        QCOMPARE(TInfoPrtForm::FieldText(cell, column), expected);
    }

    void longValuePrintsOnlyWhatFitsOneLine()
    {
        const QString value = QString(100, QChar(0x6D4B)); // 200 bytes
        TInfoPrtForm form(QList<QStringList>{{QStringLiteral("附    注"), value}});
        const QStringList lines = detailLines(pdfText(form));
        QCOMPARE(lines.size(), 1);
        const QString printed = lines.first().mid(QStringLiteral("附 注 ").size());
        QVERIFY(printed.size() > 10);
        // The byte limit alone would leave 80 characters of this value. Fewer on paper shows that
        // the width of the line cut it further.
        QVERIFY2(printed.size() < 80, qPrintable(printed));
        QCOMPARE(printed, QString(printed.size(), QChar(0x6D4B)));
    }

    // The time reads as the caller window writes it, in whatever language the
    // desktop runs, and whole: nothing of it beyond the right margin.
    void printTimeInChineseFormWithinTheMargin_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("english desktop") << QStringLiteral("en_GB");
        QTest::newRow("chinese desktop") << QStringLiteral("zh_CN");
    }

    void printTimeInChineseFormWithinTheMargin()
    {
        QFETCH(QString, locale);
        // Holds the default locale of now. It is put back before the check below, since a failing
        // QVERIFY returns at once and would leave the changed locale to later tests.
        const QLocale before;
        QLocale::setDefault(QLocale(locale));
        const test::FixedClock clock(QDateTime(QDate(2026, 12, 15), QTime(15, 0, 28)));
        TInfoPrtForm form(addressBookRows());
        const QString text = pdfText(form);
        QLocale::setDefault(before);
        QVERIFY2(text.simplified().contains(QStringLiteral("打印时间： 2026-12-15 15:00:28")) ||
                     text.simplified().contains(QStringLiteral("打印时间：2026-12-15 15:00:28")),
                 qPrintable(text));
    }

    void emptySheetStillPrints()
    {
        TInfoPrtForm form(QList<QStringList>{});
        const QString text = pdfText(form);
        // Checked first because a failed print gives an empty text, which would also have no
        // detail lines.
        QVERIFY(text.contains(QStringLiteral("来电记录单")));
        QVERIFY(detailLines(text).isEmpty());
    }

    void manyRowsContinueOnASecondPageUnderTheColumnHeader()
    {
        QList<QStringList> rows;
        for (int i = 0; i < 60; ++i)
            rows.append({QStringLiteral("项%1").arg(i), QStringLiteral("值%1").arg(i)});
        TInfoPrtForm form(rows);
        const QString text = pdfText(form);
        // pdftotext ends each page with a form feed, so two of them mean two pages, and the column
        // head must occur once on each.
        QCOMPARE(text.count(QLatin1Char('\f')), 2);
        QCOMPARE(text.count(QStringLiteral("客户资料")), 2);
        QVERIFY2(text.section(QLatin1Char('\f'), 1).simplified().contains(QStringLiteral("项59 值59")),
                 qPrintable(text));
    }

    void previewIsModalAndTitled()
    {
        TInfoPrtForm form(addressBookRows());
        QString title;
        // The timer fires inside the preview's own event loop. Without the close() there,
        // Preview() would not return; the title is read before the window goes.
        QTimer::singleShot(0, this, [&] {
            QWidget *modal = QApplication::activeModalWidget();
            QVERIFY(modal);
            title = modal->windowTitle();
            modal->close();
        });
        form.Preview();
        QCOMPARE(title, TInfoPrtForm::ReportTitle());
    }
};

// Printing and the preview dialog need a QApplication, which this main creates. The moc output is
// included below because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(TestInfoPrtForm)
#include "tst_infoprtform.moc"
