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
    StringGrid1->setRowCount(std::max<int>(int(captions.size()) - 1, 0));
    for (int row = 1; row < captions.size(); ++row)
        SetCell(row, 0, captions.at(row));

    if (!Source().HasBusinessRecords())
        sbtnMoreInfo->setEnabled(false);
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

    auto *panel2 = new QWidget(this);
    panel2->setObjectName(QStringLiteral("Panel2"));
    panel2->setGeometry(0, 41, 597, 320);
    StringGrid1 = new QTableWidget(0, 2, panel2);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    StringGrid1->setGeometry(8, 15, 580, 290);
    StringGrid1->setHorizontalHeaderLabels({CCallerLookup::kItemHeader, CCallerLookup::kValueHeader});
    StringGrid1->verticalHeader()->hide();
    StringGrid1->horizontalHeader()->setSectionsClickable(false);
    StringGrid1->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    StringGrid1->setColumnWidth(0, 80);
    StringGrid1->setColumnWidth(1, 450);
    StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    StringGrid1->setWordWrap(false);
    // A cell is selected by a click (also on the current cell) or by moving with the keyboard.
    connect(StringGrid1, &QTableWidget::currentCellChanged, this, [this](int row, int column, int, int) {
        if (QGuiApplication::mouseButtons() == Qt::NoButton)
            StringGrid1SelectCell(row + 1, column);
    });
    connect(StringGrid1, &QTableWidget::cellClicked, this,
            [this](int row, int column) { StringGrid1SelectCell(row + 1, column); });

    auto *coolBar = new QFrame(this);
    coolBar->setObjectName(QStringLiteral("CoolBar1"));
    coolBar->setGeometry(0, 361, 597, 30);
    coolBar->setFrameShape(QFrame::StyledPanel);
    ToolBar1 = new QToolBar(coolBar);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setGeometry(2, 1, 593, 28);
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    ToolBar1->setIconSize(QSize(16, 16));
    ToolBar1->setStyleSheet(QStringLiteral("QToolButton { padding: 0px; }"));

    QStyle *st = style();
    auto button = [this, st](const char *name, const QString &caption, const QString &hint, QStyle::StandardPixmap pic,
                             void (TShowInfoDlg::*handler)(), int width) {
        auto *b = new QToolButton(ToolBar1);
        b->setFixedWidth(width);
        b->setObjectName(QLatin1String(name));
        b->setAutoRaise(true);
        b->setText(caption);
        b->setToolTip(hint);
        b->setIcon(st->standardIcon(pic));
        b->setToolButtonStyle(caption.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
        connect(b, &QToolButton::clicked, this, handler);
        ToolBar1->addWidget(b);
        return b;
    };
    auto separator = [this](const char *name) { ToolBar1->addSeparator()->setObjectName(QLatin1String(name)); };

    sbtnPrev = button("sbtnPrev", QStringLiteral("上一条"), QStringLiteral("上一条记录 "), QStyle::SP_ArrowBack,
                      &TShowInfoDlg::sbtnPrevClick, 65);
    sbtnNext = button("sbtnNext", QString(), QStringLiteral("下一条(&N)"), QStyle::SP_ArrowForward,
                      &TShowInfoDlg::sbtnNextClick, 23);
    separator("ToolButton1");
    sbtnDial = button("sbtnDial", QStringLiteral("回拨"), QStringLiteral("回拨(&R)"), QStyle::SP_DialogYesButton,
                      &TShowInfoDlg::sbtnDialClick, 52);
    sbtnPickUp = button("sbtnPickUp", QStringLiteral("接听"), QStringLiteral("接听电话"), QStyle::SP_DialogApplyButton,
                        &TShowInfoDlg::sbtnPickUpClick, 54);
    sbtnHangUp = button("sbtnHangUp", QString(), QStringLiteral("挂断电话"), QStyle::SP_DialogCancelButton,
                        &TShowInfoDlg::sbtnHangUpClick, 23);
    separator("ToolButton2");
    sbtnHestory = button("sbtnHestory", QStringLiteral("历史记录"), QStringLiteral("历史来电(&H)"),
                         QStyle::SP_FileDialogDetailedView, &TShowInfoDlg::sbtnHestoryClick, 72);
    separator("ToolButton3");
    sbtnDetailInfo = button("sbtnDetailInfo", QStringLiteral("详细资料"), QStringLiteral("详细信息(&M)"),
                            QStyle::SP_FileDialogInfoView, &TShowInfoDlg::sbtnDetailInfoClick, 77);
    sbtnNewCust = button("sbtnNewCust", QStringLiteral("添加"), QStringLiteral("添加新客户资料"),
                         QStyle::SP_FileDialogNewFolder, &TShowInfoDlg::sbtnNewCustClick, 52);
    separator("ToolButton4");

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    QAction *n1 = PopupMenu1->addAction(QStringLiteral("直接打印(&P)"), this, &TShowInfoDlg::N1Click);
    n1->setObjectName(QStringLiteral("N1"));
    QAction *n2 = PopupMenu1->addAction(QStringLiteral("打印预览(&U)"), this, &TShowInfoDlg::N2Click);
    n2->setObjectName(QStringLiteral("N2"));
    QAction *s1 = PopupMenu1->addAction(QStringLiteral("打印设置(&S)"), this, &TShowInfoDlg::S1Click);
    s1->setObjectName(QStringLiteral("S1"));
    tbtnPrinter = button("tbtnPrinter", QStringLiteral("打印"), QStringLiteral("打  印(&P)"), QStyle::SP_DriveFDIcon,
                         &TShowInfoDlg::tbtnPrinterClick, 64);
    tbtnPrinter->setMenu(PopupMenu1);
    tbtnPrinter->setPopupMode(QToolButton::MenuButtonPopup);
    separator("ToolButton5");

    sbtnMoreInfo = button("sbtnMoreInfo", QStringLiteral("↓"), QStringLiteral("更多信息..."), QStyle::SP_ArrowDown,
                          &TShowInfoDlg::sbtnMoreInfoClick, 23);
    sbtnMoreInfo->setIcon(QIcon());
    sbtnMoreInfo->setToolButtonStyle(Qt::ToolButtonTextOnly);
    QFont arrow = songFont(14, true);
    arrow.setUnderline(true);
    sbtnMoreInfo->setFont(arrow);
    separator("ToolButton7");
    sbtnHelp = button("sbtnHelp", QString(), QStringLiteral("帮助"), QStyle::SP_MessageBoxQuestion,
                      &TShowInfoDlg::sbtnHelpClick, 23);

    Panel3 = new QWidget(this);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->setGeometry(0, 391, 597, 573 - 391);
    DBGrid1 = new QTableView(Panel3);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setGeometry(8, 17, 582, 161);
    DBGrid1->horizontalHeader()->setFont(songFont(12));
    DBGrid1->setModel(Lookup().BusinessModel());
}

void TShowInfoDlg::SetCell(int row, int column, const QString &text)
{
    if (row < 1 || row > StringGrid1->rowCount())
        return;
    QTableWidgetItem *item = StringGrid1->item(row - 1, column);
    if (!item) {
        item = new QTableWidgetItem;
        StringGrid1->setItem(row - 1, column, item);
    }
    item->setText(text);
}

QString TShowInfoDlg::CellText(int row, int column) const
{
    if (row == 0)
        return StringGrid1->horizontalHeaderItem(column) ? StringGrid1->horizontalHeaderItem(column)->text()
                                                         : QString();
    const QTableWidgetItem *item = StringGrid1->item(row - 1, column);
    return item ? item->text() : QString();
}

int TShowInfoDlg::GridRowCount() const { return StringGrid1->rowCount() + 1; }

bool TShowInfoDlg::IsTall() const { return !(height() >= 400 && height() <= 499); }

void TShowInfoDlg::SetHeight(int h)
{
    setFixedSize(597, h);
    // The short window ends at the tool bar: no strip of an earlier caller's
    // business records shows below it.
    Panel3->setVisible(IsTall());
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
    sbtnDetailInfo->setEnabled(contacts);
    sbtnNewCust->setEnabled(contacts);
    // Only what the monitored device can do is offered.
    sbtnDial->setEnabled(CallControl_ && CallControl_->CanDial());
    sbtnPickUp->setEnabled(CallControl_ && CallControl_->CanPickUp());
    sbtnHangUp->setEnabled(CallControl_ && CallControl_->CanHangUp());
    SetHeight(ShortHeight);
    sbtnMoreInfo->setText(QStringLiteral("↓"));
    // A new caller starts with nothing selected.
    StringGrid1->setCurrentItem(nullptr);
    StringGrid1->clearSelection();

    if (p.LookedUp) {
        SetCell(1, 1, p.NumberText);
        SetCell(2, 1, p.TimeText);
        Matches = p.Matches;
        MatchIndex = 0;
        if (p.Status == LookupStatus::Found && !Matches.isEmpty())
            ShowMatch(0);
        else if (p.Status == LookupStatus::NoneFound)
            SetCell(3, 1, p.NoMatchText);
        sbtnPrev->setEnabled(false);
        sbtnNext->setEnabled(Matches.size() >= 2);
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

void TShowInfoDlg::sbtnPrevClick()
{
    if (!Source().LooksUp())
        return;
    --MatchIndex;
    sbtnPrev->setEnabled(MatchIndex > 0);
    sbtnNext->setEnabled(MatchIndex < Matches.size() - 1);
    ShowMatch(MatchIndex);
}

void TShowInfoDlg::sbtnNextClick()
{
    if (!Source().LooksUp())
        return;
    ++MatchIndex;
    sbtnPrev->setEnabled(MatchIndex > 0);
    sbtnNext->setEnabled(MatchIndex < Matches.size() - 1);
    ShowMatch(MatchIndex);
}

void TShowInfoDlg::sbtnDialClick()
{
    if (CallControl_)
        CallControl_->DialNumber(CallerNumber);
}

void TShowInfoDlg::sbtnPickUpClick()
{
    if (CallControl_)
        CallControl_->PickUp();
}

void TShowInfoDlg::sbtnHangUpClick()
{
    if (CallControl_)
        CallControl_->HangUp();
}

void TShowInfoDlg::sbtnHestoryClick() { Q_EMIT historyRequested(); }

void TShowInfoDlg::sbtnDetailInfoClick()
{
    if (!Source().HasContacts())
        return;
    if (MatchIndex >= 0 && MatchIndex < Matches.size())
        Source().ShowContact(Matches.at(MatchIndex).EntryId);
    else
        ShowInfoBox(QStringLiteral("无详细信息!"));
}

void TShowInfoDlg::sbtnNewCustClick()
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
    InfoPrtForm_ = std::make_unique<TInfoPrtForm>(StringGrid1);
}

void TShowInfoDlg::tbtnPrinterClick()
{
    NewPrintForm();
    InfoPrtForm_->Print();
}

void TShowInfoDlg::N2Click()
{
    NewPrintForm();
    InfoPrtForm_->Preview();
}

void TShowInfoDlg::S1Click()
{
    if (!InfoPrtForm_)
        InfoPrtForm_ = std::make_unique<TInfoPrtForm>(StringGrid1);
    InfoPrtForm_->PrinterSetup();
}

void TShowInfoDlg::sbtnMoreInfoClick()
{
    if (!IsTall()) {
        QString error;
        if (Lookup().FindBusinessRecords(CallerNumber, &error)) {
            SetHeight(TallHeight);
            sbtnMoreInfo->setText(QStringLiteral("↑"));
        } else {
            ShowInfoBox(error);
        }
    } else {
        SetHeight(ShortHeight);
        sbtnMoreInfo->setText(QStringLiteral("↓"));
    }
}

void TShowInfoDlg::sbtnHelpClick() { ShowHelpTopic(HelpFile() + QStringLiteral("::/ShowCallInfo_index.htm")); }

void TShowInfoDlg::StringGrid1SelectCell(int row, int column)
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
