#include "callerinfo/ui/ShowInfoDlg.h"

#include "callerinfo/ui/InfoPrtForm.h"
#include "callid/CallControl.h"
#include "platform/DocumentOpener.h"
#include "platform/Error.h"
#include "platform/MessageBox.h"
#include "platform/ProgramDir.h"
#include "platform/Sound.h"
#include "platform/ui/Banner.h"
#include "platform/ui/DesktopDocumentOpener.h"
#include "platform/ui/FormInstance.h"
#include "platform/ui/HelpViewer.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QTableView>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>

namespace quorix {
namespace {

QFont songFont(int pixels, bool bold = false)
{
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("NSimSun"),
                      QStringLiteral("WenQuanYi Zen Hei")});
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

} // namespace

TShowInfoDlg::TShowInfoDlg(CCallerInfo &info, ICallControl *callControl, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint),
      Info_(info), CallControl_(callControl)
{
    BuildLayout();

    // Grid header and rows from the lookup's captions.
    const QStringList captions = Lookup().Captions();
    detailGrid->setRowCount(std::max<int>(int(captions.size()) - 1, 0));
    for (int row = 1; row < captions.size(); ++row)
        SetCell(row, 0, captions.at(row));

    if (!Source().HasBusinessRecords())
        businessButton->setEnabled(false);
}

TShowInfoDlg::~TShowInfoDlg() = default;

void TShowInfoDlg::BuildLayout()
{
    setObjectName(QStringLiteral("ShowInfoDlg"));
    setWindowTitle(QStringLiteral("客户资料"));
    setFont(songFont(12));
    setModal(false);
    setAttribute(Qt::WA_QuitOnClose, false);
    // The window pops up while another program has the focus (window managers
    // refuse to hand it over); its button hints must show all the same.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setFixedSize(597, 573);

    QFrame *panel5 = makeBannerPanel(this, QStringLiteral("如果有多条相关记录，可以用<上一条><下一条>查看。    "), 416);
    panel5->setGeometry(0, 0, 597, 41);
    callHistoryLabel = new QLabel(panel5);
    callHistoryLabel->setObjectName(QStringLiteral("lblCallHistory"));
    callHistoryLabel->setGeometry(452, 2, 140, 37);
    callHistoryLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto *panel2 = new QWidget(this);
    panel2->setObjectName(QStringLiteral("Panel2"));
    panel2->setGeometry(0, 41, 597, 320);
    detailGrid = new QTableWidget(0, 2, panel2);
    detailGrid->setObjectName(QStringLiteral("StringGrid1"));
    detailGrid->setGeometry(8, 15, 580, 290);
    detailGrid->setHorizontalHeaderLabels({CCallerLookup::kItemHeader, CCallerLookup::kValueHeader});
    detailGrid->verticalHeader()->hide();
    detailGrid->horizontalHeader()->setSectionsClickable(false);
    detailGrid->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    detailGrid->setColumnWidth(0, 80);
    detailGrid->setColumnWidth(1, 450);
    detailGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    detailGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    detailGrid->setWordWrap(false);
    // A cell is selected by a click (also on the current cell) or by moving with the keyboard.
    connect(detailGrid, &QTableWidget::currentCellChanged, this, [this](int row, int column, int, int) {
        if (QGuiApplication::mouseButtons() == Qt::NoButton)
            onDetailCellSelected(row + 1, column);
    });
    connect(detailGrid, &QTableWidget::cellClicked, this,
            [this](int row, int column) { onDetailCellSelected(row + 1, column); });

    auto *coolBar = new QFrame(this);
    coolBar->setObjectName(QStringLiteral("CoolBar1"));
    coolBar->setGeometry(0, 361, 597, 30);
    coolBar->setFrameShape(QFrame::StyledPanel);
    toolBar = new QToolBar(coolBar);
    toolBar->setObjectName(QStringLiteral("ToolBar1"));
    toolBar->setGeometry(2, 1, 593, 28);
    toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolBar->setIconSize(QSize(16, 16));
    toolBar->setStyleSheet(QStringLiteral("QToolButton { padding: 0px; }"));

    QStyle *st = style();
    auto button = [this, st](const char *name, const QString &caption, const QString &hint, QStyle::StandardPixmap pic,
                             void (TShowInfoDlg::*handler)(), int width) {
        auto *b = new QToolButton(toolBar);
        b->setFixedWidth(width);
        b->setObjectName(QLatin1String(name));
        b->setAutoRaise(true);
        b->setText(caption);
        b->setToolTip(hint);
        b->setIcon(st->standardIcon(pic));
        b->setToolButtonStyle(caption.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
        connect(b, &QToolButton::clicked, this, handler);
        toolBar->addWidget(b);
        return b;
    };
    auto separator = [this](const char *name) { toolBar->addSeparator()->setObjectName(QLatin1String(name)); };

    previousButton = button("sbtnPrev", QStringLiteral("上一条"), QStringLiteral("上一条记录 "), QStyle::SP_ArrowBack,
                            &TShowInfoDlg::onPreviousMatch, 65);
    nextButton = button("sbtnNext", QString(), QStringLiteral("下一条(&N)"), QStyle::SP_ArrowForward,
                        &TShowInfoDlg::onNextMatch, 23);
    separator("ToolButton1");
    dialButton = button("sbtnDial", QStringLiteral("回拨"), QStringLiteral("回拨(&R)"), QStyle::SP_DialogYesButton,
                        &TShowInfoDlg::onDial, 52);
    pickUpButton = button("sbtnPickUp", QStringLiteral("接听"), QStringLiteral("接听电话"),
                          QStyle::SP_DialogApplyButton, &TShowInfoDlg::onPickUp, 54);
    hangUpButton = button("sbtnHangUp", QString(), QStringLiteral("挂断电话"), QStyle::SP_DialogCancelButton,
                          &TShowInfoDlg::onHangUp, 23);
    separator("ToolButton2");
    historyButton = button("sbtnHestory", QStringLiteral("历史记录"), QStringLiteral("历史来电(&H)"),
                           QStyle::SP_FileDialogDetailedView, &TShowInfoDlg::onHistory, 72);
    separator("ToolButton3");
    contactButton = button("sbtnDetailInfo", QStringLiteral("详细资料"), QStringLiteral("详细信息(&M)"),
                           QStyle::SP_FileDialogInfoView, &TShowInfoDlg::onShowContact, 77);
    newContactButton = button("sbtnNewCust", QStringLiteral("添加"), QStringLiteral("添加新客户资料"),
                              QStyle::SP_FileDialogNewFolder, &TShowInfoDlg::onNewContact, 52);
    separator("ToolButton4");

    printMenu = new QMenu(this);
    printMenu->setObjectName(QStringLiteral("PopupMenu1"));
    QAction *n1 = printMenu->addAction(QStringLiteral("直接打印(&P)"), this, &TShowInfoDlg::onPrintFromMenu);
    n1->setObjectName(QStringLiteral("N1"));
    QAction *n2 = printMenu->addAction(QStringLiteral("打印预览(&U)"), this, &TShowInfoDlg::onPrintPreview);
    n2->setObjectName(QStringLiteral("N2"));
    QAction *s1 = printMenu->addAction(QStringLiteral("打印设置(&S)"), this, &TShowInfoDlg::onPrinterSetup);
    s1->setObjectName(QStringLiteral("S1"));
    printButton = button("tbtnPrinter", QStringLiteral("打印"), QStringLiteral("打  印(&P)"), QStyle::SP_DriveFDIcon,
                         &TShowInfoDlg::onPrint, 64);
    printButton->setMenu(printMenu);
    printButton->setPopupMode(QToolButton::MenuButtonPopup);
    separator("ToolButton5");

    businessButton = button("sbtnMoreInfo", QStringLiteral("↓"), QStringLiteral("更多信息..."), QStyle::SP_ArrowDown,
                            &TShowInfoDlg::onToggleBusinessRecords, 23);
    businessButton->setIcon(QIcon());
    businessButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    QFont arrow = songFont(14, true);
    arrow.setUnderline(true);
    businessButton->setFont(arrow);
    separator("ToolButton7");
    helpButton =
        button("sbtnHelp", QString(), QStringLiteral("帮助"), QStyle::SP_MessageBoxQuestion, &TShowInfoDlg::onHelp, 23);

    businessPanel = new QWidget(this);
    businessPanel->setObjectName(QStringLiteral("Panel3"));
    businessPanel->setGeometry(0, 391, 597, 573 - 391);
    businessGrid = new QTableView(businessPanel);
    businessGrid->setObjectName(QStringLiteral("DBGrid1"));
    businessGrid->setGeometry(8, 17, 582, 161);
    businessGrid->horizontalHeader()->setFont(songFont(12));
    businessGrid->setModel(Lookup().BusinessModel());
}

void TShowInfoDlg::SetCell(int row, int column, const QString &text)
{
    if (row < 1 || row > detailGrid->rowCount())
        return;
    QTableWidgetItem *item = detailGrid->item(row - 1, column);
    if (!item) {
        item = new QTableWidgetItem;
        detailGrid->setItem(row - 1, column, item);
    }
    item->setText(text);
}

QString TShowInfoDlg::CellText(int row, int column) const
{
    if (row == 0)
        return detailGrid->horizontalHeaderItem(column) ? detailGrid->horizontalHeaderItem(column)->text() : QString();
    const QTableWidgetItem *item = detailGrid->item(row - 1, column);
    return item ? item->text() : QString();
}

int TShowInfoDlg::GridRowCount() const { return detailGrid->rowCount() + 1; }

bool TShowInfoDlg::IsTall() const { return !(height() >= 400 && height() <= 499); }

void TShowInfoDlg::SetHeight(int h)
{
    setFixedSize(597, h);
    // The short window ends at the tool bar: no strip of an earlier caller's
    // business records shows below it.
    businessPanel->setVisible(IsTall());
}

void TShowInfoDlg::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (event->spontaneous() || Centred_)
        return;
    Centred_ = true;
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, ShortHeight / 2));
}

void TShowInfoDlg::FormShow(const CallerPresentation &p)
{
    CallerNumber = p.Number;
    Filling_ = true;
    for (int row = 1; row < GridRowCount(); ++row)
        SetCell(row, 1, QString());

    const bool contacts = Source().HasContacts();
    contactButton->setEnabled(contacts);
    newContactButton->setEnabled(contacts);
    // Only what the monitored device can do is offered.
    dialButton->setEnabled(CallControl_ && CallControl_->CanDial());
    pickUpButton->setEnabled(CallControl_ && CallControl_->CanPickUp());
    hangUpButton->setEnabled(CallControl_ && CallControl_->CanHangUp());
    SetHeight(ShortHeight);
    businessButton->setText(QStringLiteral("↓"));
    // A new caller starts with nothing selected.
    detailGrid->setCurrentItem(nullptr);
    detailGrid->clearSelection();

    // How often the number called this month, and what was noted on it last.
    QString history;
    if (p.CallsThisMonth > 0)
        history = QStringLiteral("本月第 %1 次来电").arg(p.CallsThisMonth);
    if (!p.Note.isEmpty())
        history += QLatin1Char('\n') +
                   callHistoryLabel->fontMetrics().elidedText(p.Note.section(QLatin1Char('\n'), 0, 0).trimmed(),
                                                              Qt::ElideRight, callHistoryLabel->width());
    callHistoryLabel->setText(history.trimmed());
    callHistoryLabel->setToolTip(p.Note);

    if (p.LookedUp) {
        SetCell(1, 1, p.NumberText);
        SetCell(2, 1, p.TimeText);
        Matches = p.Matches;
        MatchIndex = 0;
        if (p.Status == LookupStatus::Found && !Matches.isEmpty())
            ShowMatch(0);
        else if (p.Status == LookupStatus::NoneFound)
            SetCell(3, 1, p.NoMatchText);
        previousButton->setEnabled(false);
        nextButton->setEnabled(Matches.size() >= 2);
    }
    Filling_ = false;
}

void TShowInfoDlg::BringForward(ShowReason reason)
{
    if (reason == ShowReason::IncomingCall) {
        // In front of everything while the phone rings, an ordinary window afterwards.
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
        show();
        setWindowFlag(Qt::WindowStaysOnTopHint, false);
    }
    show();
    raise();
    activateWindow();
}

void TShowInfoDlg::ShowMatch(int index)
{
    if (index < 0 || index >= Matches.size())
        return;
    const bool wasFilling = Filling_;
    Filling_ = true;
    const QStringList &texts = Matches.at(index).ItemTexts;
    for (int i = 0; i < texts.size() && 3 + i < GridRowCount(); ++i)
        SetCell(3 + i, 1, texts.at(i));
    Filling_ = wasFilling;
}

void TShowInfoDlg::onPreviousMatch()
{
    if (!Source().LooksUp())
        return;
    --MatchIndex;
    previousButton->setEnabled(MatchIndex > 0);
    nextButton->setEnabled(MatchIndex < Matches.size() - 1);
    ShowMatch(MatchIndex);
}

void TShowInfoDlg::onNextMatch()
{
    if (!Source().LooksUp())
        return;
    ++MatchIndex;
    previousButton->setEnabled(MatchIndex > 0);
    nextButton->setEnabled(MatchIndex < Matches.size() - 1);
    ShowMatch(MatchIndex);
}

void TShowInfoDlg::onDial()
{
    if (CallControl_)
        CallControl_->DialNumber(CallerNumber);
}

void TShowInfoDlg::onPickUp()
{
    if (CallControl_)
        CallControl_->PickUp();
}

void TShowInfoDlg::onHangUp()
{
    if (CallControl_)
        CallControl_->HangUp();
}

void TShowInfoDlg::onHistory() { Q_EMIT historyRequested(); }

void TShowInfoDlg::onShowContact()
{
    if (!Source().HasContacts())
        return;
    if (MatchIndex >= 0 && MatchIndex < Matches.size())
        Source().ShowContact(Matches.at(MatchIndex).EntryId);
    else
        ShowInfoBox(QStringLiteral("无详细信息!"));
}

void TShowInfoDlg::onNewContact()
{
    if (!Source().HasContacts())
        return;
    // Only text is replaced, so a picture the user copied is not lost.
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QMimeData *data = clipboard->mimeData();
    if (data && data->hasText())
        clipboard->setText(CallerNumber);
    QString error;
    if (!Source().NewContact(&error))
        showMessage(error, kErrorCaption, MsgIcon::Error);
}

void TShowInfoDlg::NewPrintForm()
{
    InfoPrtForm_.reset();
    InfoPrtForm_ = std::make_unique<TInfoPrtForm>(detailGrid);
}

void TShowInfoDlg::onPrint()
{
    NewPrintForm();
    InfoPrtForm_->Print();
}

void TShowInfoDlg::onPrintPreview()
{
    NewPrintForm();
    InfoPrtForm_->Preview();
}

void TShowInfoDlg::onPrinterSetup()
{
    if (!InfoPrtForm_)
        InfoPrtForm_ = std::make_unique<TInfoPrtForm>(detailGrid);
    InfoPrtForm_->PrinterSetup();
}

void TShowInfoDlg::onToggleBusinessRecords()
{
    if (!IsTall()) {
        QString error;
        if (Lookup().FindBusinessRecords(CallerNumber, &error)) {
            SetHeight(TallHeight);
            businessButton->setText(QStringLiteral("↑"));
        } else {
            ShowInfoBox(error);
        }
    } else {
        SetHeight(ShortHeight);
        businessButton->setText(QStringLiteral("↓"));
    }
}

void TShowInfoDlg::onHelp() { ShowHelpTopic(HelpFile() + QStringLiteral("::/ShowCallInfo_index.htm")); }

void TShowInfoDlg::onDetailCellSelected(int row, int column)
{
    if (Filling_ || row < 1 || column < 0)
        return;
    const QString text = CellText(row, column);
    // Cell texts come from the customer data: documents are opened, programs and scripts never.
    if (IsOpenableDocument(text))
        DocumentOpenerOrDesktop().Open(text);
}

void TShowInfoDlg::closeEvent(QCloseEvent *event)
{
    Source().ReleaseResults();
    QDialog::closeEvent(event);
}

TShowInfoDlg *ShowInfoDlg() { return FormInstance<TShowInfoDlg>::get(); }

void DestroyShowInfoDlg() { FormInstance<TShowInfoDlg>::destroy(); }

void ShowCallerProblem(const CallerProblem &problem)
{
    switch (problem.Kind) {
    case ProblemKind::StatementFailed:
        ShowInfoBox(problem.Text);
        return;
    case ProblemKind::SourceProblem:
        showMessage(problem.Text, kErrorCaption, MsgIcon::None, MsgButtons::Ok);
        return;
    case ProblemKind::Failure:
        // The application's error report.
        showMessage(problem.Text, QString(), MsgIcon::Error, MsgButtons::Ok);
        return;
    }
}

void FollowCallerInfo(CCallerInfo &info, ICallControl *callControl, std::function<void(TShowInfoDlg &window)> made)
{
    // Made when the first number is shown, so the source is open by then.
    auto window = [&info, callControl, made] {
        return FormInstance<TShowInfoDlg>::ensure([&info, callControl, &made] {
            auto w = std::make_unique<TShowInfoDlg>(info, callControl);
            if (made)
                made(*w);
            return w;
        });
    };
    QObject::connect(&info, &CCallerInfo::presented, &info,
                     [window](const CallerPresentation &p) { window()->FormShow(p); });
    QObject::connect(&info, &CCallerInfo::shown, &info,
                     [window](const QString &, ShowReason reason) { window()->BringForward(reason); });
    QObject::connect(&info, &CCallerInfo::problem, &info, &ShowCallerProblem);
}

} // namespace quorix
