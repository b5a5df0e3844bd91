/*
 * Prints the call record sheet from a copy of the grid's texts, cut to GBK fields when the form is
 * made, so later changes in the grid do not reach the sheet. Print and Preview set up the one
 * shared printer and then have Render draw the page band by band, with a running y in millimetres.
 * Render does not set the page itself and expects a prepared printer. Business records must be
 * handed over before printing, or the sheet goes out without them.
 */
#include "callerinfo/ui/InfoPrtForm.h"

#include "platform/Clock.h"
#include "platform/Gbk.h"
#include "platform/MessageBox.h"

#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTableWidget>

namespace quorix {
namespace {

// Band heights and positions in millimetres, inside the 10 mm margins.
constexpr double kPageWidth = 190.0;
// A band is the distance y advances, while the boxes are slightly taller: a detail box of 6.9 mm
// in a band of 6.35 mm reaches 0.55 mm into the next line.
constexpr double kTitleBand = 10.6;
constexpr double kHeaderBand = 7.9;
constexpr double kDetailBand = 6.35;
constexpr double kSummaryBand = 10.6;
constexpr double kFirstBoxRight = 50.0;
// Starts 0.3 mm before the first box ends, so the second box, drawn later, covers that box's right
// edge and one line remains between them.
constexpr double kSecondBoxLeft = 49.7;

QFont reportFont(double points, bool bold = false)
{
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("NSimSun"),
                      QStringLiteral("WenQuanYi Zen Hei")});
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// Paints in millimetres from the top left corner of the printable area.
class MmPainter {
public:
    // Holds a reference, so the painter must outlive this object. At 600 dots per inch pixelsPerMm
    // is 600 / 25.4, about 23.6.
    MmPainter(QPainter &painter, double pixelsPerMm) : p(painter), k(pixelsPerMm) {}

    QRectF rect(double x, double y, double w, double h) const { return {x * k, y * k, w * k, h * k}; }

    void box(double x, double y, double w, double h) const
    {
        // Filled, so that a box drawn below covers the bottom edge of the one
        // it overlaps: successive lines join into one grid, without double lines.
        p.setPen(QPen(Qt::black, 0));
        p.setBrush(Qt::white);
        p.drawRect(rect(x, y, w, h));
    }

    // One line of text from (x, y); with a width the text is cut to what fits,
    // the line never wraps or grows.
    void text(double x, double y, const QString &text, const QFont &font, double width = -1,
              const QColor &color = Qt::black) const
    {
        p.setFont(font);
        p.setPen(color);
        const QFontMetricsF fm(font, p.device());
        QString shown = text;
        // Characters are dropped from the end until the rest fits; a surrogate pair goes as a
        // whole, so no half character is drawn.
        if (width > 0) {
            const double room = width * k;
            while (!shown.isEmpty() && fm.horizontalAdvance(shown) > room)
                shown.chop(shown.size() > 1 && shown.at(shown.size() - 1).isLowSurrogate() ? 2 : 1);
        }
        const double w = width > 0 ? width * k : fm.horizontalAdvance(shown) + 1;
        p.drawText(QRectF(x * k, y * k, w, fm.height() + 1), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shown);
    }

    QPainter &p;
    double k;
};

} // namespace

TInfoPrtForm::TInfoPrtForm(const QList<QStringList> &rows, QObject *parent) : QObject(parent)
{
    setObjectName(QStringLiteral("InfoPrtForm"));
    FormCreate(rows);
}

// A cell that was never filled has no item and becomes an empty text, which keeps the later cells
// in their columns. A null grid gives no rows.
static QList<QStringList> gridRows(const QTableWidget *grid)
{
    QList<QStringList> rows;
    if (!grid)
        return rows;
    for (int r = 0; r < grid->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < grid->columnCount(); ++c) {
            const QTableWidgetItem *item = grid->item(r, c);
            cells.append(item ? item->text() : QString());
        }
        rows.append(cells);
    }
    return rows;
}

TInfoPrtForm::TInfoPrtForm(const QTableWidget *grid, QObject *parent) : TInfoPrtForm(gridRows(grid), parent) {}

// The limits count GBK bytes, not characters, so the cut comes after the conversion: 60 bytes hold
// 30 Chinese characters of two bytes each. A CR LF pair turns into two blanks.
QByteArray TInfoPrtForm::FieldText(const QString &cell, int column)
{
    QString text = cell;
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return truncateGbk(toGbk(text), column == 0 ? FirstFieldBytes : OtherFieldBytes);
}

void TInfoPrtForm::FormCreate(const QList<QStringList> &rows)
{
    ClientDataSet1.clear();
    for (const QStringList &row : rows) {
        QList<QByteArray> record;
        for (int c = 0; c < row.size(); ++c)
            record.append(FieldText(row.at(c), c));
        ClientDataSet1.append(record);
    }
}

void TInfoPrtForm::SetBusinessRecords(const QStringList &headers, const QList<QStringList> &rows)
{
    BusinessHeaders_ = headers;
    BusinessRows_ = rows;
}

QPrinter *TInfoPrtForm::SharedPrinter()
{
    // Lives for the whole run; the application never tears it down before exit.
    static QPrinter *printer = new QPrinter(QPrinter::HighResolution);
    return printer;
}

// Repeated before each use because the printer is shared and a dialog may have changed its page.
// A4 less the margins leaves 190 by 277 mm.
void TInfoPrtForm::PrepareReport(QPrinter *printer)
{
    printer->setDocName(ReportTitle());
    printer->setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(10, 10, 10, 10),
                                       QPageLayout::Millimeter));
    // Puts the painter's origin at the corner inside the margins, where Render's coordinates
    // begin.
    printer->setFullPage(false);
}

// Changes nothing in the form, so the preview can call it as often as it needs to paint.
bool TInfoPrtForm::Render(QPrinter *printer) const
{
    QPainter painter;
    if (!painter.begin(printer))
        return false;
    const double pixelsPerMm = printer->resolution() / 25.4;
    const MmPainter mm(painter, pixelsPerMm);
    const double pageHeight = printer->pageLayout().paintRect(QPageLayout::Millimeter).height();

    double y = 0;
    // The boxes end at y + 8.2 while y advances by 7.9, so the first row's boxes cover their lower
    // edge.
    auto columnHeader = [&] {
        mm.box(0, y + 1.6, kFirstBoxRight, 6.6);
        mm.box(kSecondBoxLeft, y + 1.6, kPageWidth - kSecondBoxLeft, 6.6);
        mm.text(3.7, y + 3.2, QStringLiteral("项目"), reportFont(10, true));
        mm.text(52.4, y + 3.2, QStringLiteral("客户资料"), reportFont(10, true));
        y += kHeaderBand;
    };
    // Starts a new page when the next band would pass the bottom. A page holding no more than its
    // header is never broken again, so a band too tall for the page is drawn anyway. With 277 mm,
    // the first page starts its rows at 18.5 and takes 40 of them; later pages start at 7.9 and
    // take 42.
    auto room = [&](double height) {
        if (y + height <= pageHeight || y <= kHeaderBand)
            return;
        printer->newPage();
        y = 0;
        columnHeader();
    };

    // Title, first page only.
    const QFont titleFont = reportFont(14, true);
    const QString title = QStringLiteral("  来电记录单  ");
    // Measured on the printer, the width comes in device pixels and is converted before centring.
    const double titleWidth = QFontMetricsF(titleFont, printer).horizontalAdvance(title) / pixelsPerMm;
    mm.text((kPageWidth - titleWidth) / 2, 2.1, title, titleFont);
    y += kTitleBand;
    columnHeader();

    const QFont detailFont = reportFont(9);
    // Only the first two fields of a record are printed; an empty record still gets its two boxes.
    for (const QList<QByteArray> &record : ClientDataSet1) {
        room(kDetailBand);
        mm.box(0, y, kFirstBoxRight, 6.9);
        mm.box(kSecondBoxLeft, y, kPageWidth - kSecondBoxLeft, 6.9);
        if (!record.isEmpty())
            mm.text(3.7, y + 1.3, fromGbk(record.at(0)), detailFont, 43.1);
        if (record.size() > 1)
            mm.text(52.9, y + 1.6, fromGbk(record.at(1)), detailFont, 134.1);
        y += kDetailBand;
    }

    // The business records: a heading, then one box per cell, as many
    // columns as are shown, sharing the page's width.
    if (!BusinessHeaders_.isEmpty()) {
        const double columnWidth = kPageWidth / double(BusinessHeaders_.size());
        // Each row asks for room itself, so the table can run over several pages. Missing cells
        // print empty and cells beyond the headers are left out; with four headers a column is
        // 47.5 mm wide and its text gets 45.5.
        auto businessRow = [&](const QStringList &cells, const QFont &font) {
            room(kDetailBand);
            for (int c = 0; c < BusinessHeaders_.size(); ++c) {
                mm.box(c * columnWidth, y, columnWidth, 6.9);
                mm.text(c * columnWidth + 1.2, y + 1.4, cells.value(c), font, columnWidth - 2.0);
            }
            y += kDetailBand;
        };
        room(kHeaderBand + kDetailBand);
        y += 3.0;
        mm.text(0, y, QStringLiteral("业务记录"), reportFont(10, true));
        y += kDetailBand;
        businessRow(BusinessHeaders_, reportFont(9, true));
        for (const QStringList &row : BusinessRows_)
            businessRow(row, detailFont);
    }

    room(kSummaryBand);
    // The text drawn before has set its own pen, so the line's pen is set anew.
    painter.setPen(QPen(Qt::black, 0));
    painter.drawLine(mm.rect(0, y, kPageWidth, 0).topLeft(), mm.rect(0, y, kPageWidth, 0).topRight());
    mm.text(2.1, y + 4.2, QStringLiteral("Quorix系列－来电显示  "), reportFont(9), -1, QColor(0xC0, 0xC0, 0xC0));
    mm.text(133.6, y + 3.4, QStringLiteral("打印时间："), reportFont(11));
    // The time as the caller window writes it, whatever the desktop's language;
    // cut at the right margin rather than printed past it.
    constexpr double kTimeLeft = 154.5;
    mm.text(kTimeLeft, y + 3.4, currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), reportFont(10),
            kPageWidth - kTimeLeft);
    return painter.end();
}

// The printer's state is looked at only after a completed Render, since an error may show up after
// painting could begin.
bool TInfoPrtForm::Print()
{
    QPrinter *printer = SharedPrinter();
    PrepareReport(printer);
    // No printer installed, or it refuses the job: say so rather than drop the sheet silently.
    if (!Render(printer) || printer->printerState() == QPrinter::Error) {
        showMessage(QStringLiteral("打印失败，请检查打印机！"), kErrorCaption, MsgIcon::Error, MsgButtons::Ok);
        return false;
    }
    return true;
}

void TInfoPrtForm::Preview()
{
    QPrinter *printer = SharedPrinter();
    PrepareReport(printer);
    QPrintPreviewDialog dialog(printer);
    dialog.setObjectName(QStringLiteral("PreviewDialog"));
    dialog.setWindowTitle(ReportTitle());
    // Emitted for each painting of the preview and again when the user prints from it, so both
    // come from the same Render.
    connect(&dialog, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter *p) { Render(p); });
    dialog.exec();
}

// The dialog works on the shared printer itself, which is how accepted choices carry over to the
// next Print.
bool TInfoPrtForm::PrinterSetup()
{
    QPrinter *printer = SharedPrinter();
    PrepareReport(printer);
    QPrintDialog dialog(printer);
    dialog.setObjectName(QStringLiteral("PrintSetupDialog"));
    dialog.setOptions(QAbstractPrintDialog::PrintPageRange | QAbstractPrintDialog::PrintCollateCopies);
    return dialog.exec() == QDialog::Accepted;
}

} // namespace quorix
