#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QPainter;
class QPrinter;
class QTableWidget;

namespace quorix {

// The call record sheet: a title, a two-column item/value table with one line
// per grid row, and a footer with the time of printing, on A4 with 10 mm margins.
// It takes the grid's texts when it is made and keeps them.
class TInfoPrtForm : public QObject {
    Q_OBJECT
public:
    static constexpr int FirstFieldBytes = 60;
    static constexpr int OtherFieldBytes = 160;

    // rows: the grid rows below the header, each with its column texts.
    explicit TInfoPrtForm(const QList<QStringList> &rows, QObject *parent = nullptr);
    // Takes the rows of a grid whose header row is its horizontal header.
    explicit TInfoPrtForm(const QTableWidget *grid, QObject *parent = nullptr);

    // The data set: one record per grid row, one GBK field per column, cut to
    // the field's size without splitting a character, line breaks made blanks.
    const QList<QList<QByteArray>> &Records() const { return ClientDataSet1; }
    static QByteArray FieldText(const QString &cell, int column);

    // The business records shown with the caller, printed below the caller's
    // table: one column per header, the rows in the order shown.
    void SetBusinessRecords(const QStringList &headers, const QList<QStringList> &rows);
    const QList<QStringList> &BusinessRows() const { return BusinessRows_; }

    // The printer every sheet goes to: the system's current printer, kept for the
    // run so that the choices of the printer setup hold for later prints.
    static QPrinter *SharedPrinter();

    // Prints at once; a printer that cannot be opened is reported. Returns whether pages went out.
    bool Print();
    // The modal print preview, from which the user may print.
    void Preview();
    // The printer setup dialog (printer, copies, page range). Returns whether it was accepted.
    bool PrinterSetup();

    // Lays the sheet out on a printer that is set up for it; false when the printer cannot be opened.
    bool Render(QPrinter *printer) const;

    static QString ReportTitle() { return QStringLiteral("来电记录单打印"); }

private:
    void FormCreate(const QList<QStringList> &rows);
    static void PrepareReport(QPrinter *printer);

    QList<QList<QByteArray>> ClientDataSet1;
    QStringList BusinessHeaders_;
    QList<QStringList> BusinessRows_;
};

} // namespace quorix
