#pragma once

#include "callerinfo/CallerLookup.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <memory>

class QAction;
class QFrame;
class QMenu;
class QTableView;
class QTableWidget;
class QToolBar;
class QToolButton;

namespace quorix {

class ICallControl;
class TInfoPrtForm;

// The window that pops up with a caller's details: number with district, call
// time and the matching customer record, stepping through several matches, the
// business records, dial back, pick up, hang up, history, address-book dialogs,
// printing and help. One instance for the whole run; closing only hides it.
class TShowInfoDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int ShortHeight = 430;
    static constexpr int TallHeight = 600;

    // Takes a lookup whose source is open. `callControl` is the main window.
    TShowInfoDlg(std::unique_ptr<CCallerLookup> lookup, ICallControl *callControl, QWidget *parent = nullptr);
    ~TShowInfoDlg() override;

    // Reads the data-source settings and opens the source; throws Error when the
    // connection cannot be opened (no window is made then).
    static std::unique_ptr<TShowInfoDlg> Create(ICallControl *callControl, const TAreaCode *areaCodes);

    CCallerLookup &Lookup() { return *Lookup_; }

    QString CallerNumber;
    QString LastNumber;
    bool SoundOn = true;
    QList<CallerMatch> Matches;
    int MatchIndex = 0;

    // Text of a grid cell, rows counted with the header as row 0.
    QString CellText(int row, int column) const;
    int GridRowCount() const; // header included
    bool IsTall() const;
    TInfoPrtForm *InfoPrtForm() const { return InfoPrtForm_.get(); }

    // Runs when the window becomes visible; may throw the call log's Error.
    void FormShow();
    void ShowMatch(int index);

    void sbtnPrevClick();
    void sbtnNextClick();
    void sbtnDialClick();
    void sbtnPickUpClick();
    void sbtnHangUpClick();
    void sbtnHestoryClick();
    void sbtnDetailInfoClick();
    void sbtnNewCustClick();
    void tbtnPrinterClick();
    void N1Click() { tbtnPrinterClick(); }
    void N2Click();
    void S1Click();
    void sbtnMoreInfoClick();
    void sbtnHelpClick();
    void StringGrid1SelectCell(int row, int column);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void BuildLayout();
    void SetCell(int row, int column, const QString &text);
    void SetHeight(int height);
    void NewPrintForm();
    int Kind() const;

    std::unique_ptr<CCallerLookup> Lookup_;
    ICallControl *CallControl_;
    std::unique_ptr<TInfoPrtForm> InfoPrtForm_;
    bool Filling_ = false;
    bool Centred_ = false;

    QTableWidget *StringGrid1 = nullptr;
    QTableView *DBGrid1 = nullptr;
    QToolBar *ToolBar1 = nullptr;
    QToolButton *sbtnPrev = nullptr;
    QToolButton *sbtnNext = nullptr;
    QToolButton *sbtnDial = nullptr;
    QToolButton *sbtnPickUp = nullptr;
    QToolButton *sbtnHangUp = nullptr;
    QToolButton *sbtnHestory = nullptr;
    QToolButton *sbtnDetailInfo = nullptr;
    QToolButton *sbtnNewCust = nullptr;
    QToolButton *tbtnPrinter = nullptr;
    QToolButton *sbtnMoreInfo = nullptr;
    QToolButton *sbtnHelp = nullptr;
    QMenu *PopupMenu1 = nullptr;
};

// The process-wide instance; null before first use and after a failed making.
TShowInfoDlg *ShowInfoDlg();
// Makes it when there is none (throws Error when the source cannot be opened).
TShowInfoDlg *EnsureShowInfoDlg();
// Ends the instance (program end, tests).
void DestroyShowInfoDlg();
// Makes `window` the instance (the previous one ends).
void SetShowInfoDlg(std::unique_ptr<TShowInfoDlg> window);

} // namespace quorix
