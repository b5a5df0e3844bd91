#include "callerinfo/ui/ShowInfoDlg.h"

#include "callerinfo/CallerWindowSettings.h"
#include "callerinfo/ui/InfoPrtForm.h"
#include "callid/CallControl.h"
#include "callid/PhoneNumber.h"
#include "database/DbQuery.h"
#include "platform/DocumentOpener.h"
#include "platform/Error.h"
#include "platform/MessageBox.h"
#include "platform/ProgramDir.h"
#include "platform/Sound.h"
#include "platform/ui/Banner.h"
#include "platform/ui/DesktopDocumentOpener.h"
#include "platform/ui/HelpViewer.h"

#include <QAction>
#include <QApplication>
#include <QBackingStore>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPixmap>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QShowEvent>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStyle>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <array>
#include <utility>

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

// Where a stacked window goes, in window widths and heights from the first:
// beside it, then below and above it, then at its corners.
constexpr std::array<QPoint, TShowInfoDlg::kMaxWindows - 1> kStackSteps = {
    QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1), QPoint(1, 1), QPoint(-1, 1), QPoint(1, -1),
};

const QString kCallerWindowCaption = QStringLiteral("客户资料");

} // namespace

TShowInfoDlg::TShowInfoDlg(CCallerInfo &info, ICallControl *callControl, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint),
      Info_(info), CallControl_(callControl)
{
    BuildLayout();
    autoCloseTimer_ = new QTimer(this);
    autoCloseTimer_->setObjectName(QStringLiteral("AutoCloseTimer"));
    autoCloseTimer_->setSingleShot(true);
    connect(autoCloseTimer_, &QTimer::timeout, this, &QDialog::close);
    const int seconds = AutoCloseSeconds();
    {
        const QSignalBlocker blockCheck(autoCloseCheck);
        const QSignalBlocker blockSeconds(autoCloseSeconds);
        autoCloseCheck->setChecked(seconds > 0);
        autoCloseSeconds->setValue(seconds > 0 ? seconds : kDefaultAutoCloseSeconds);
    }

    // Grid header and rows from the lookup's captions.
    const QStringList captions = Lookup().Captions();
    detailGrid->setRowCount(std::max<int>(int(captions.size()) - 1, 0));
    for (int row = 1; row < captions.size(); ++row)
        SetCell(row, 0, captions.at(row));

    if (!Source().HasBusinessRecords())
        businessButton->setEnabled(false);
    // A mark set here or elsewhere (the history) shows at once on the number on show.
    connect(&Info_, &CCallerInfo::markChanged, this, [this](const QString &number, CallerMark mark) {
        if (!NumberText_.isEmpty() && DialledNumber(number) == DialledNumber(CallerNumber))
            ShowMark(mark);
    });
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
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    resize(597, ShortHeight);
    // Top to bottom: the banner, the caller's grid (which takes what the window
    // grows by), the tool bar, the business records and the closing option.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QFrame *panel5 = makeBannerPanel(this, QStringLiteral("如果有多条相关记录，可以用<上一条><下一条>查看。    "), 416);
    panel5->setFixedHeight(41);
    layout->addWidget(panel5);
    moreCallsLabel = new QLabel(panel5);
    moreCallsLabel->setObjectName(QStringLiteral("MoreCallsLabel"));
    moreCallsLabel->setGeometry(452, 12, 78, 18);
    QPalette red = moreCallsLabel->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    moreCallsLabel->setPalette(red);
    moreCallsLabel->hide();
    // Marking the caller: the tool bar is full, the banner has room.
    markButton = new QToolButton(panel5);
    markButton->setObjectName(QStringLiteral("tbtnMark"));
    markButton->setText(QStringLiteral("标记"));
    markButton->setToolTip(QStringLiteral("标记来电号码"));
    markButton->setGeometry(534, 9, 56, 23);
    markButton->setPopupMode(QToolButton::InstantPopup);
    auto *markMenu = new QMenu(markButton);
    markMenu->setObjectName(QStringLiteral("MarkMenu"));
    for (const CallerMark mark : AllMarks())
        markMenu->addAction(MarkText(mark), this, [this, mark] { onMark(mark); });
    markMenu->addSeparator();
    markMenu->addAction(QStringLiteral("取消标记"), this, [this] { onMark(CallerMark::None); });
    markButton->setMenu(markMenu);

    auto *panel2 = new QWidget(this);
    panel2->setObjectName(QStringLiteral("Panel2"));
    auto *panel2Layout = new QVBoxLayout(panel2);
    panel2Layout->setContentsMargins(8, 15, 9, 15);
    // How often the number called this month and its latest note, above the grid.
    callHistoryLabel = new QLabel(panel2);
    callHistoryLabel->setObjectName(QStringLiteral("lblCallHistory"));
    callHistoryLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    panel2Layout->addWidget(callHistoryLabel);
    layout->addWidget(panel2, 1);
    detailGrid = new QTableWidget(0, 2, panel2);
    detailGrid->setObjectName(QStringLiteral("StringGrid1"));
    panel2Layout->addWidget(detailGrid);
    detailGrid->setHorizontalHeaderLabels({CCallerLookup::kItemHeader, CCallerLookup::kValueHeader});
    detailGrid->verticalHeader()->hide();
    detailGrid->horizontalHeader()->setSectionsClickable(false);
    detailGrid->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    detailGrid->setColumnWidth(0, 80);
    detailGrid->setColumnWidth(1, 450);
    detailGrid->horizontalHeader()->setStretchLastSection(true);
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
    coolBar->setFixedHeight(30);
    coolBar->setFrameShape(QFrame::StyledPanel);
    layout->addWidget(coolBar);
    auto *coolBarLayout = new QHBoxLayout(coolBar);
    coolBarLayout->setContentsMargins(2, 1, 2, 1);
    toolBar = new QToolBar(coolBar);
    toolBar->setObjectName(QStringLiteral("ToolBar1"));
    coolBarLayout->addWidget(toolBar);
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
        // A hint's "(&X)" is the button's Alt+X: the key works, the hint shows no marker.
        static const QRegularExpression marker(QStringLiteral("\\(&(\\w)\\)"));
        const QRegularExpressionMatch shortcut = marker.match(hint);
        if (shortcut.hasMatch()) {
            b->setShortcut(QKeySequence(QStringLiteral("Alt+") + shortcut.captured(1)));
            b->setToolTip(QString(hint).remove(shortcut.capturedStart(), shortcut.capturedLength()).trimmed());
        }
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
    auto *businessLayout = new QVBoxLayout(businessPanel);
    businessLayout->setContentsMargins(8, 17, 7, 4);
    layout->addWidget(businessPanel, 1);
    businessGrid = new QTableView(businessPanel);
    businessGrid->setObjectName(QStringLiteral("DBGrid1"));
    businessGrid->horizontalHeader()->setFont(songFont(12));
    businessGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    businessModel_ = new QStandardItemModel(this);
    businessGrid->setModel(businessModel_);
    businessLayout->addWidget(businessGrid);
    businessPanel->hide();

    auto *options = new QWidget(this);
    options->setObjectName(QStringLiteral("AutoClosePanel"));
    auto *optionsLayout = new QHBoxLayout(options);
    optionsLayout->setContentsMargins(8, 4, 9, 6);
    optionsLayout->addStretch(1);
    autoCloseCheck = new QCheckBox(QStringLiteral("通话结束后自动关闭本窗口："), options);
    autoCloseCheck->setObjectName(QStringLiteral("chkAutoClose"));
    autoCloseSeconds = new QSpinBox(options);
    autoCloseSeconds->setObjectName(QStringLiteral("spnAutoClose"));
    autoCloseSeconds->setRange(1, 3600);
    autoCloseSeconds->setSuffix(QStringLiteral(" 秒"));
    optionsLayout->addWidget(autoCloseCheck);
    optionsLayout->addWidget(autoCloseSeconds);
    layout->addWidget(options);
    connect(autoCloseCheck, &QCheckBox::toggled, this, &TShowInfoDlg::onAutoCloseChanged);
    connect(autoCloseSeconds, &QSpinBox::valueChanged, this, &TShowInfoDlg::onAutoCloseChanged);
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

bool TShowInfoDlg::IsTall() const { return Tall_; }

void TShowInfoDlg::SetTall(bool tall)
{
    if (tall == Tall_)
        return;
    // The short window ends at the tool bar: no strip of an earlier caller's
    // business records shows below it. The business records add their own
    // height; the caller's grid keeps what the user made of it.
    Tall_ = tall;
    Sizing_ = true;
    businessPanel->setVisible(tall);
    if (!isMaximized() && !isFullScreen())
        resize(width(), tall ? ShortHeight_ + TallExtra_ : ShortHeight_);
    Sizing_ = false;
}

void TShowInfoDlg::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    if (Sizing_ || isMaximized() || isFullScreen() || !isVisible())
        return;
    // The user's size, kept for the state it was made in.
    if (Tall_)
        TallExtra_ = std::max(kMinimumTallExtra, height() - ShortHeight_);
    else
        ShortHeight_ = height();
}

std::optional<CallerWindowPlace> TShowInfoDlg::SavedPlaceOnScreen()
{
    const std::optional<CallerWindowPlace> place = ReadCallerWindowPlace(DeskName());
    if (!place)
        return std::nullopt;
    const QRect wanted(place->X, place->Y, place->Width, place->ShortHeight);
    for (const QScreen *screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().intersects(wanted))
            return place;
    }
    return std::nullopt;
}

void TShowInfoDlg::TakeSavedSize(const CallerWindowPlace &place)
{
    ShortHeight_ = std::max(kMinimumHeight, place.ShortHeight);
    TallExtra_ = std::max(kMinimumTallExtra, place.TallExtra);
    Sizing_ = true;
    resize(std::max(kMinimumWidth, place.Width), Tall_ ? ShortHeight_ + TallExtra_ : ShortHeight_);
    Sizing_ = false;
}

void TShowInfoDlg::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (event->spontaneous() || Centred_)
        return;
    Centred_ = true;
    const QScreen *primary = QGuiApplication::primaryScreen();
    if (StackPosition_ > 0 && primary) {
        // Beside the first window as far as the screen allows, so that none hides another.
        const QRect area = primary->availableGeometry();
        const QPoint step = kStackSteps[size_t((StackPosition_ - 1) % kStackSteps.size())];
        QPoint at = area.center() - QPoint(width() / 2, ShortHeight_ / 2);
        if (const std::optional<CallerWindowPlace> place = ReadCallerWindowPlace(DeskName()))
            at = QPoint(place->X, place->Y);
        at += QPoint(step.x() * (width() + 4), step.y() * (ShortHeight_ + 4));
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width())));
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - ShortHeight_)));
        move(at);
        return;
    }
    // Where the user left it on this desk, else in the middle of the screen.
    if (const std::optional<CallerWindowPlace> place = SavedPlaceOnScreen()) {
        TakeSavedSize(*place);
        move(place->X, place->Y);
        return;
    }
    if (primary)
        move(primary->availableGeometry().center() - QPoint(width() / 2, ShortHeight / 2));
}

void TShowInfoDlg::AddMoreCall()
{
    ++MoreCalls_;
    moreCallsLabel->setText(MoreCallsText());
    moreCallsLabel->show();
}

QString TShowInfoDlg::MoreCallsText() const
{
    return MoreCalls_ > 0 ? QStringLiteral("另有 %1 个来电").arg(MoreCalls_) : QString();
}

QString TShowInfoDlg::DeskName()
{
    // The arrangement of the screens: a laptop on and off its dock keeps two places.
    QRect desk;
    for (const QScreen *screen : QGuiApplication::screens())
        desk = desk.united(screen->geometry());
    return QStringLiteral("%1x%2").arg(desk.width()).arg(desk.height());
}

void TShowInfoDlg::SavePlace()
{
    // Windows stacked beside the first keep the first one's place.
    if (!Centred_ || isMaximized() || isFullScreen() || StackPosition_ > 0)
        return;
    // The frame's corner, as move() takes it back.
    WriteCallerWindowPlace(DeskName(), CallerWindowPlace{x(), y(), width(), ShortHeight_, TallExtra_});
}

int TShowInfoDlg::AutoCloseSeconds() { return ReadCallerWindowAutoClose(); }

void TShowInfoDlg::onAutoCloseChanged()
{
    WriteCallerWindowAutoClose(autoCloseCheck->isChecked() ? autoCloseSeconds->value() : 0);
    if (!autoCloseCheck->isChecked())
        autoCloseTimer_->stop();
}

void TShowInfoDlg::CallEnded()
{
    if (autoCloseCheck->isChecked() && isVisible())
        autoCloseTimer_->start(autoCloseSeconds->value() * 1000);
}

void TShowInfoDlg::FormShow(const CallerPresentation &p)
{
    CallerNumber = p.Number;
    // A number from the history belongs to no call: the window keeps its line.
    if (!p.Origin.Line.isEmpty() || p.Origin.Device >= 0)
        Origin_ = p.Origin;
    Origin_.SentName = p.Origin.SentName;
    setWindowTitle(Origin_.Line.isEmpty() ? kCallerWindowCaption : QStringLiteral("来电 — 线路 ") + Origin_.Line);
    Filling_ = true;
    for (int row = 1; row < GridRowCount(); ++row)
        SetCell(row, 1, QString());

    const bool contacts = Source().HasContacts();
    contactButton->setEnabled(contacts);
    newContactButton->setEnabled(contacts);
    // Only what the monitored device can do is offered.
    dialButton->setEnabled(CallControl_ && CallControl_->CanDialBack(Origin_.Device));
    pickUpButton->setEnabled(CallControl_ && CallControl_->CanPickUp());
    hangUpButton->setEnabled(CallControl_ && CallControl_->CanHangUpOn(Origin_.Device));
    autoCloseTimer_->stop();
    SetTall(false);
    businessButton->setText(QStringLiteral("↓"));
    // A new caller starts with nothing selected.
    detailGrid->setCurrentItem(nullptr);
    detailGrid->clearSelection();

    NumberText_ = p.LookedUp ? p.NumberText : QString();
    ShowCallHistory(p);

    if (p.LookedUp) {
        ShowMark(p.Mark);
        SetCell(2, 1, p.TimeText);
        Matches = p.Matches;
        MatchIndex = 0;
        if (p.Status == LookupStatus::Found && !Matches.isEmpty())
            ShowMatch(0);
        else if (!p.SentNameText.isEmpty())
            SetCell(3, 1, p.SentNameText);
        else if (p.Status == LookupStatus::NoneFound)
            SetCell(3, 1, p.NoMatchText);
        previousButton->setEnabled(false);
        nextButton->setEnabled(Matches.size() >= 2);
    }
    Filling_ = false;
}

void TShowInfoDlg::ShowCallAgain(const CallerPresentation &p)
{
    if (p.Number != CallerNumber)
        return;
    if (!p.Origin.Line.isEmpty() || p.Origin.Device >= 0)
        Origin_ = p.Origin;
    Filling_ = true;
    ShowCallHistory(p);
    if (p.LookedUp) {
        ShowMark(p.Mark);
        SetCell(2, 1, p.TimeText);
    }
    Filling_ = false;
}

void TShowInfoDlg::ShowCallHistory(const CallerPresentation &p)
{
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
}

void TShowInfoDlg::ShowMark(CallerMark mark)
{
    SetCell(1, 1,
            mark == CallerMark::None ? NumberText_
                                     : QStringLiteral("【") + MarkText(mark) + QStringLiteral("】") + NumberText_);
    QTableWidgetItem *item = detailGrid->item(0, 1);
    if (!item)
        return;
    QColor colour;
    switch (mark) {
    case CallerMark::Nuisance:
    case CallerMark::Blocked:
        colour = Qt::red;
        break;
    case CallerMark::Sales:
        colour = QColor(0xD0, 0x70, 0x00);
        break;
    case CallerMark::Delivery:
        colour = Qt::blue;
        break;
    case CallerMark::None:
        break;
    }
    item->setForeground(colour.isValid() ? QBrush(colour) : QBrush());
    QFont font = item->font();
    font.setBold(mark != CallerMark::None);
    item->setFont(font);
}

void TShowInfoDlg::onMark(CallerMark mark)
{
    QString error;
    if (!Info_.SetMark(CallerNumber, mark, &error))
        showMessage(error, kErrorCaption, MsgIcon::Error);
}

void TShowInfoDlg::BringForward(ShowReason reason)
{
    const bool wasHidden = !isVisible();
    if (reason == ShowReason::IncomingCall) {
        // In front of everything while the phone rings, an ordinary window
        // afterwards. The hint goes to the native window only: changing the
        // widget's flags would hide the window and show it again, painted twice.
        create();
        QWindow *native = windowHandle();
        native->setFlag(Qt::WindowStaysOnTopHint, true);
        show();
        native->setFlag(Qt::WindowStaysOnTopHint, false);
    }
    show();
    if (wasHidden) {
        // Showing asks every part of the window to paint itself again later;
        // handled now, before the window is on the screen, they join its
        // first paint instead of painting the whole window a second time.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
    }
    raise();
    activateWindow();
}

void TShowInfoDlg::Prepare()
{
    // What the first show would do: take the user's size, polish, lay out and
    // make the native window.
    if (StackPosition_ == 0) {
        if (const std::optional<CallerWindowPlace> place = SavedPlaceOnScreen())
            TakeSavedSize(*place);
    }
    ensurePolished();
    layout()->activate();
    create();
    // A first paint into the window's own store loads the fonts and the
    // style's pictures and makes the store's memory, shared with the display.
    QBackingStore *store = backingStore();
    if (!store) {
        QPixmap offScreen(size());
        render(&offScreen);
        return;
    }
    store->resize(size());
    const QRegion all(rect());
    store->beginPaint(all);
    render(store->paintDevice(), QPoint(), all, RenderFlag::DrawWindowBackground | RenderFlag::DrawChildren);
    store->endPaint();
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
        CallControl_->DialBack(CallerNumber, Origin_.Device);
}

void TShowInfoDlg::onPickUp()
{
    if (CallControl_)
        CallControl_->PickUp();
}

void TShowInfoDlg::onHangUp()
{
    if (CallControl_)
        CallControl_->HangUpOn(Origin_.Device);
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
    // The business records go on the sheet as they are shown.
    if (Tall_)
        InfoPrtForm_->SetBusinessRecords(Business_.Headers, Business_.Rows);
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
        NewPrintForm();
    InfoPrtForm_->PrinterSetup();
}

void TShowInfoDlg::onToggleBusinessRecords()
{
    if (!IsTall()) {
        QString error;
        if (Lookup().FindBusinessRecords(CallerNumber, &error)) {
            ShowBusinessRecords();
            SetTall(true);
            businessButton->setText(QStringLiteral("↑"));
        } else {
            ShowInfoBox(error);
        }
    } else {
        SetTall(false);
        businessButton->setText(QStringLiteral("↓"));
    }
}

void TShowInfoDlg::ShowBusinessRecords()
{
    DbQuery &query = Lookup().BusinessQuery();
    QList<QStringList> rows;
    for (query.First(); !query.Eof(); query.Next())
        rows.append(query.RowTexts());
    query.First();
    Business_ = ArrangeBusinessRecords(query.FieldNames(), rows, Lookup().BusinessColumns());
    businessModel_->clear();
    businessModel_->setColumnCount(int(Business_.Headers.size()));
    businessModel_->setHorizontalHeaderLabels(Business_.Headers);
    for (const QStringList &row : std::as_const(Business_.Rows)) {
        QList<QStandardItem *> items;
        for (const QString &cell : row)
            items.append(new QStandardItem(cell));
        businessModel_->appendRow(items);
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
    autoCloseTimer_->stop();
    SavePlace();
    Source().ReleaseResults();
    // The calls counted here have been seen.
    MoreCalls_ = 0;
    moreCallsLabel->hide();
    QDialog::closeEvent(event);
}

namespace {

// The caller windows, in the order they were made, and the one that showed a number last.
struct CallerWindows {
    QList<QPointer<TShowInfoDlg>> all;
    QPointer<TShowInfoDlg> last;
    // Made ahead of the first number, hidden and in none of the lists until it is used.
    QPointer<TShowInfoDlg> spare;

    void prune()
    {
        all.removeIf([](const QPointer<TShowInfoDlg> &w) { return w.isNull(); });
    }
};

CallerWindows &callerWindows()
{
    static CallerWindows windows;
    return windows;
}

} // namespace

TShowInfoDlg *ShowInfoDlg()
{
    CallerWindows &windows = callerWindows();
    windows.prune();
    if (windows.last)
        return windows.last.data();
    return windows.all.isEmpty() ? nullptr : windows.all.first().data();
}

QList<TShowInfoDlg *> ShowInfoDlgs()
{
    CallerWindows &windows = callerWindows();
    windows.prune();
    QList<TShowInfoDlg *> out;
    for (const auto &w : std::as_const(windows.all))
        out.append(w.data());
    return out;
}

void CloseShowInfoDlgs()
{
    for (TShowInfoDlg *w : ShowInfoDlgs())
        w->close();
}

void DestroyShowInfoDlg()
{
    CallerWindows &windows = callerWindows();
    const QList<QPointer<TShowInfoDlg>> all = std::exchange(windows.all, {});
    windows.last = nullptr;
    for (const auto &w : all)
        delete w.data();
    delete windows.spare.data();
}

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
    // Made once the source is open (the window's rows come from it).
    auto create = [&info, callControl, made](int position) -> TShowInfoDlg * {
        auto *w = new TShowInfoDlg(info, callControl);
        w->SetStackPosition(position);
        if (made)
            made(*w);
        return w;
    };
    auto make = [create]() -> TShowInfoDlg * {
        CallerWindows &windows = callerWindows();
        TShowInfoDlg *w = windows.all.isEmpty() && windows.spare ? windows.spare.data() : nullptr;
        windows.spare = nullptr;
        if (!w)
            w = create(int(windows.all.size()));
        windows.all.append(w);
        if (qApp && windows.all.size() == 1)
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, w, [] { DestroyShowInfoDlg(); });
        return w;
    };
    // The first call's window is made as soon as the source opens, ready to show.
    QObject::connect(&info, &CCallerInfo::sourceOpened, &info, [create] {
        CallerWindows &windows = callerWindows();
        windows.prune();
        if (!windows.all.isEmpty() || windows.spare)
            return;
        windows.spare = create(0);
        // Made ready from the event loop: a source opened by a call's own
        // lookup hands the window to that call at once, which shows it anyway.
        QTimer::singleShot(0, windows.spare.data(), [] {
            if (TShowInfoDlg *spare = callerWindows().spare.data())
                spare->Prepare();
        });
    });
    // An unused one goes with what it would show.
    QObject::connect(&info, &QObject::destroyed, [] { delete callerWindows().spare.data(); });
    // The window for a call on `line`; null when every window is taken.
    auto windowFor = [make](const QString &line, bool mayMake) -> TShowInfoDlg * {
        CallerWindows &windows = callerWindows();
        windows.prune();
        if (line.isEmpty())
            return ShowInfoDlg() ? ShowInfoDlg() : (mayMake ? make() : nullptr);
        for (const auto &w : std::as_const(windows.all)) {
            if (w->Origin().Line == line)
                return w.data();
        }
        if (!mayMake)
            return nullptr;
        // A window the user has closed is free for another line.
        for (const auto &w : std::as_const(windows.all)) {
            if (!w->isVisible())
                return w.data();
        }
        if (windows.all.size() < TShowInfoDlg::kMaxWindows)
            return make();
        return nullptr;
    };
    QObject::connect(&info, &CCallerInfo::presented, &info, [windowFor](const CallerPresentation &p) {
        CallerWindows &windows = callerWindows();
        TShowInfoDlg *w = windowFor(p.Origin.Line, true);
        if (!w) {
            // Logged all the same; the window that showed a number last counts it.
            if (TShowInfoDlg *newest = ShowInfoDlg())
                newest->AddMoreCall();
            return;
        }
        w->FormShow(p);
        windows.last = w;
    });
    QObject::connect(&info, &CCallerInfo::calledAgain, &info, [windowFor](const CallerPresentation &p) {
        if (TShowInfoDlg *w = windowFor(p.Origin.Line, false))
            w->ShowCallAgain(p);
    });
    QObject::connect(&info, &CCallerInfo::shown, &info,
                     [windowFor](const QString &, ShowReason reason, const QString &line) {
                         TShowInfoDlg *w = windowFor(line, false);
                         if (!w)
                             return;
                         callerWindows().last = w;
                         w->BringForward(reason);
                     });
    QObject::connect(&info, &CCallerInfo::problem, &info, &ShowCallerProblem);
    QObject::connect(&info, &CCallerInfo::callEnded, &info, [windowFor](const QString &line) {
        if (TShowInfoDlg *w = line.isEmpty() ? ShowInfoDlg() : windowFor(line, false))
            w->CallEnded();
    });
    // A new source may have other rows and business records: the next number
    // makes the windows again over it.
    QObject::connect(&info, &CCallerInfo::sourceClosing, &info, [] {
        CloseShowInfoDlgs(); // the first one's place is kept
        DestroyShowInfoDlg();
    });
}

} // namespace quorix
