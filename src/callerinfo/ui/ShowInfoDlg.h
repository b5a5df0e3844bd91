#pragma once

#include "callerinfo/BusinessRecords.h"
#include "callerinfo/CallerInfo.h"
#include "callerinfo/CallerLookup.h"
#include "callerinfo/CallerWindowSettings.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QCheckBox;
class QSpinBox;
class QStandardItemModel;
class QTimer;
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
// printing and help. One window per line with a call on show (see
// FollowCallerInfo); closing only hides it.
class TShowInfoDlg : public QDialog {
    Q_OBJECT
public:
    // The first size, without and with the business records; the user may
    // resize and maximise the window, and its place is kept per desk.
    static constexpr int ShortHeight = 430;
    static constexpr int TallHeight = 600;
    static constexpr int kDefaultAutoCloseSeconds = 30;
    // How many caller windows there are at most; later calls are counted.
    static constexpr int kMaxWindows = 8;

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
    // Whether the business records are shown.
    bool IsTall() const;
    // The business records as shown (and printed).
    const BusinessRecords &ShownBusinessRecords() const { return Business_; }
    // The call shown has ended: with the option set, the window closes by
    // itself that many seconds later (a new call stops the count).
    void CallEnded();
    // The option: seconds after the call's end, 0 for never (sysset.ini).
    static int AutoCloseSeconds();
    // The screens as they stand, the key under which the window's place is kept.
    static QString DeskName();
    TInfoPrtForm *InfoPrtForm() const { return InfoPrtForm_.get(); }
    // The call on show: its line (empty when none, or a number from the
    // history) and the device that dial-back goes to.
    const CallOrigin &Origin() const { return Origin_; }
    // Calls that came while every window was taken, counted here ("另有 3 个来电").
    int MoreCalls() const { return MoreCalls_; }
    void AddMoreCall();
    QString MoreCallsText() const;
    // Where the window goes when it is first shown: 0 where the window always
    // went, the others around it.
    void SetStackPosition(int position) { StackPosition_ = position; }

    // Fills the window with a new number's caller information.
    void FormShow(const CallerPresentation &presentation);
    // The number on show called again: its time, count and note as this call has them.
    void ShowCallAgain(const CallerPresentation &presentation);
    // Shows the window in front; in front of all others while an incoming call rings.
    void BringForward(ShowReason reason);
    // Makes ready what showing the window needs (its native window), so that
    // a call only fills and shows it.
    void Prepare();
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
    void onAutoCloseChanged();
    // Marks the number on show (None takes the mark away).
    void onMark(quorix::CallerMark mark);

Q_SIGNALS:
    // The history button: whoever opened the window shows the history.
    void historyRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void BuildLayout();
    void SetCell(int row, int column, const QString &text);
    void SetTall(bool tall);
    void ShowBusinessRecords();
    void SavePlace();
    // Where the user left the window on this desk, when it is on a screen now.
    static std::optional<CallerWindowPlace> SavedPlaceOnScreen();
    void TakeSavedSize(const CallerWindowPlace &place);

    static constexpr int kMinimumWidth = 420;
    static constexpr int kMinimumHeight = 300;
    static constexpr int kMinimumTallExtra = 80;
    void NewPrintForm();
    // The number row: the mark, in its colour, before the number and its district.
    void ShowMark(CallerMark mark);
    void ShowCallHistory(const CallerPresentation &presentation);

    CCallerInfo &Info_;
    ICallControl *CallControl_;
    std::unique_ptr<TInfoPrtForm> InfoPrtForm_;
    bool Filling_ = false;
    bool Centred_ = false;
    bool Tall_ = false;
    bool Sizing_ = false;                      // the window sizes itself, not the user
    int ShortHeight_ = ShortHeight;            // the user's height without the business records
    int TallExtra_ = TallHeight - ShortHeight; // and what they add
    BusinessRecords Business_;
    QStandardItemModel *businessModel_ = nullptr;
    QTimer *autoCloseTimer_ = nullptr;
    QCheckBox *autoCloseCheck = nullptr;
    QSpinBox *autoCloseSeconds = nullptr;
    CallOrigin Origin_;
    int MoreCalls_ = 0;
    int StackPosition_ = 0;
    QLabel *moreCallsLabel = nullptr;

    QTableWidget *detailGrid = nullptr;
    // The number's calls this month and its latest note, from the call journal.
    QLabel *callHistoryLabel = nullptr;
    QWidget *businessPanel = nullptr;
    QTableView *businessGrid = nullptr;
    QToolBar *toolBar = nullptr;
    QToolButton *markButton = nullptr;
    QString NumberText_; // row 1 without the mark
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

// The caller window that showed a number last; null before the first number
// was shown.
TShowInfoDlg *ShowInfoDlg();
// Every caller window, in the order they were made.
QList<TShowInfoDlg *> ShowInfoDlgs();
// Closes (hides) every caller window.
void CloseShowInfoDlgs();
// Ends every caller window (program end, tests).
void DestroyShowInfoDlg();

// Tells the user a problem of the caller information in a box.
void ShowCallerProblem(const CallerProblem &problem);

// Lets the caller windows show every number `info` shows. Each line with a
// call has its window: the line's own, else one the user closed, else a new
// one while there are fewer than kMaxWindows; beyond that the call is only
// counted in the window that showed a number last. A number without a line
// (the history, a single modem) goes to the window that showed a number last.
// Windows are made on first use, filled with each new number and brought
// forward for each; the problems `info` reports are shown in boxes. `made`
// runs for a newly made window, so the owner can take its requests.
void FollowCallerInfo(CCallerInfo &info, ICallControl *callControl,
                      std::function<void(TShowInfoDlg &window)> made = {});

} // namespace quorix
