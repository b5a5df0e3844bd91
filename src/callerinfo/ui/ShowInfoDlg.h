#pragma once

#include "callerinfo/CallerInfo.h"
#include "callerinfo/CallerLookup.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QAction;
class QFrame;
class QLabel;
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

    // Shows what `info` presents; its source must be open. Dial, pick-up and
    // hang-up go to `callControl`.
    TShowInfoDlg(CCallerInfo &info, ICallControl *callControl, QWidget *parent = nullptr);
    ~TShowInfoDlg() override;

    CCallerLookup &Lookup() { return Info_.Lookup(); }
    CustomerSource &Source() { return Lookup().Source(); }

    // The number on show.
    QString CallerNumber;
    QList<CallerMatch> Matches;
    int MatchIndex = 0;

    // Text of a grid cell, rows counted with the header as row 0.
    QString CellText(int row, int column) const;
    int GridRowCount() const; // header included
    bool IsTall() const;
    TInfoPrtForm *InfoPrtForm() const { return InfoPrtForm_.get(); }

    // Fills the window with a new number's caller information.
    void FormShow(const CallerPresentation &presentation);
    // Shows the window in front; in front of all others while an incoming call rings.
    void BringForward(ShowReason reason);
    void ShowMatch(int index);

    void onPreviousMatch();
    void onNextMatch();
    void onDial();
    void onPickUp();
    void onHangUp();
    void onHistory();
    void onShowContact();
    void onNewContact();
    void onPrint();
    void onPrintFromMenu() { onPrint(); }
    void onPrintPreview();
    void onPrinterSetup();
    void onToggleBusinessRecords();
    void onHelp();
    void onDetailCellSelected(int row, int column);

Q_SIGNALS:
    // The history button: whoever opened the window shows the history.
    void historyRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void BuildLayout();
    void SetCell(int row, int column, const QString &text);
    void SetHeight(int height);
    void NewPrintForm();

    CCallerInfo &Info_;
    ICallControl *CallControl_;
    std::unique_ptr<TInfoPrtForm> InfoPrtForm_;
    bool Filling_ = false;
    bool Centred_ = false;

    QTableWidget *detailGrid = nullptr;
    // The number's calls this month and its latest note, from the call journal.
    QLabel *callHistoryLabel = nullptr;
    QWidget *businessPanel = nullptr;
    QTableView *businessGrid = nullptr;
    QToolBar *toolBar = nullptr;
    QToolButton *previousButton = nullptr;
    QToolButton *nextButton = nullptr;
    QToolButton *dialButton = nullptr;
    QToolButton *pickUpButton = nullptr;
    QToolButton *hangUpButton = nullptr;
    QToolButton *historyButton = nullptr;
    QToolButton *contactButton = nullptr;
    QToolButton *newContactButton = nullptr;
    QToolButton *printButton = nullptr;
    QToolButton *businessButton = nullptr;
    QToolButton *helpButton = nullptr;
    QMenu *printMenu = nullptr;
};

// The process-wide instance; null before the first number was shown.
TShowInfoDlg *ShowInfoDlg();
// Ends the instance (program end, tests).
void DestroyShowInfoDlg();

// Tells the user a problem of the caller information in a box.
void ShowCallerProblem(const CallerProblem &problem);

// Lets the caller window show every number `info` shows: the window is made
// on first use, filled with each new number and brought forward for each; the
// problems `info` reports are shown in boxes. `made` runs for a newly made
// window, so the owner can take its requests.
void FollowCallerInfo(CCallerInfo &info, ICallControl *callControl,
                      std::function<void(TShowInfoDlg &window)> made = {});

} // namespace quorix
