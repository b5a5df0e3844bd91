#include "shell/ui/MainForm.h"

#include "attribution/ui/PhoneQryForm.h"
#include "attribution/ui/ShowMsg.h"
#include "callerinfo/VCardAddressBook.h"
#include "callerinfo/ui/ShowInfoDlg.h"
#include "callid/PhoneNumber.h"
#include "calllog/ui/HistoryForm.h"
#include "calllog/ui/MarksForm.h"
#include "datasource/ui/DatabaseDlg.h"
#include "platform/Error.h"
#include "platform/MessageBox.h"
#include "platform/ProcessStarter.h"
#include "platform/ProgramDir.h"
#include "platform/Sound.h"
#include "platform/UpdateFolder.h"
#include "platform/ui/DesktopDocumentOpener.h"
#include "platform/ui/HelpViewer.h"
#include "shell/AddrBookProgram.h"
#include "shell/AutoStart.h"
#include "shell/ProductInfo.h"
#include "shell/ui/AboutxDlg.h"
#include "shell/ui/MainFormImages.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace quorix {

namespace {

const QString kCaption = QStringLiteral("Quorix系列－来电显示V3.0");
// The entry of the list of devices monitored together that stands for the modem.
constexpr int kModemEntry = -1;
const QString kTrailingBlanks = QString(17, QLatin1Char(' '));
const QString kQuitQuestion = QStringLiteral("退出后将不再显示来电。确定退出吗？");
const QString kNoDistrictsNote = QStringLiteral("\n\n来电监控照常进行，号码暂不显示归属地。");

QFont formFont() { return QFont(QStringLiteral("宋体"), 9); }

QFont boldFont()
{
    QFont f = formFont();
    f.setBold(true);
    return f;
}

QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, const QRect &geometry)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(geometry);
    return label;
}

QComboBox *makeCombo(QWidget *parent, const char *name, const QStringList &items, bool editable, const QRect &geometry)
{
    auto *combo = new QComboBox(parent);
    combo->setObjectName(QLatin1String(name));
    combo->setEditable(editable);
    // A command typed by hand is used as typed, never added to the list.
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->addItems(items);
    combo->setGeometry(geometry);
    return combo;
}

} // namespace

int SelectedIndex(const QComboBox *combo)
{
    const int index = combo->currentIndex();
    if (index >= 0 && combo->currentText() == combo->itemText(index))
        return index;
    if (!combo->isEditable())
        return index;
    // Text typed by hand names an entry only when it is that entry's text.
    return combo->findText(combo->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
}

void TClickGroupBox::mouseReleaseEvent(QMouseEvent *event)
{
    QGroupBox::mouseReleaseEvent(event);
    if (rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}

TMainForm::TMainForm(MainFormParts parts, QWidget *parent) : QWidget(parent), Parts_(std::move(parts))
{
    if (!Parts_.TrayAvailable)
        Parts_.TrayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    if (!Parts_.LoadingNotice)
        Parts_.LoadingNotice = std::make_unique<TFShowMsgNotice>();

    Monitor_ = new DeviceMonitor(std::move(static_cast<DeviceMonitorParts &>(Parts_)), &AreaCode_, this);
    CCallSession *session = &Monitor_->session();
    connect(Monitor_, &DeviceMonitor::deviceNotOpened, this, &TMainForm::TellLineNotOpened);
    connect(Monitor_, &DeviceMonitor::deviceFailed, this, &TMainForm::TellDeviceFailed);

    BuildLayout();
    BuildTray();
    connect(Monitor_, &DeviceMonitor::ringingStarted, this, &TMainForm::StartIconAnimation);
    connect(Monitor_, &DeviceMonitor::ringingStopped, this, &TMainForm::StopIconAnimation);
    connect(Monitor_, &DeviceMonitor::lineServiceChanged, this, &TMainForm::LineServiceChanged);
    // The description follows the line's state (registered, refused and why).
    connect(Monitor_, &DeviceMonitor::lineCapsChanged, this, &TMainForm::RefreshLineDescription);
    connect(session, &CCallSession::ringingLinesChanged, this, [this](const QStringList &lines) {
        RingingLines_ = lines;
        ShowTrayToolTip();
    });
    connect(chkDelHeader, &QCheckBox::toggled, session, &CCallSession::SetDeleteHeader);
    // A caller shown before the window's first picture still gets its district.
    session->SetBeforeShowing([this] { LoadAttribution(); });
    ShowTrayToolTip();

    autoStartTimer = new QTimer(this);
    autoStartTimer->setObjectName(QStringLiteral("Timer2"));
    autoStartTimer->setInterval(1000);
    connect(autoStartTimer, &QTimer::timeout, this, &TMainForm::onAutoStartTimeout);

    // The caller window dials, picks up and hangs up through the monitor and
    // opens the history through this window.
    FollowCallerInfo(session->CallerInfo(), Monitor_, [this](TShowInfoDlg &window) {
        connect(&window, &TShowInfoDlg::historyRequested, this, &TMainForm::onHistory);
    });
    // A blocked caller pops up nothing: a quiet note at the tray icon only.
    connect(&session->CallerInfo(), &CCallerInfo::blocked, this, [this](const QString &number) {
        if (trayIcon->isVisible())
            trayIcon->showMessage(QStringLiteral("已屏蔽来电"), DialledNumber(number), QSystemTrayIcon::NoIcon, 3000);
    });
    connect(Monitor_, &DeviceMonitor::modemProbed, this, &TMainForm::onModemProbed);
    FormCreate();
}

TMainForm::~TMainForm()
{
    if (!Closed_)
        FormClose();
    // The caller window shows the session's caller information.
    DestroyShowInfoDlg();
}

void TMainForm::BuildLayout()
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(kCaption);
    setFont(formFont());
    setFixedSize(431, 606);

    chooseDeviceLabel = makeLabel(this, "Label1", QStringLiteral("请选择电话设备    "), QRect(12, 10, 200, 18));
    chooseDeviceLabel->setFont(boldFont());
    deviceStatusLabel = makeLabel(this, "Label4", QString(), QRect(12, 32, 410, 18));
    deviceStatusLabel->setFont(boldFont());
    QPalette red = deviceStatusLabel->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    deviceStatusLabel->setPalette(red);

    homePageBanner = makeLabel(this, "Image2", QString(), QRect(8, 54, 415, 48));
    homePageBanner->setPixmap(BannerPixmap(415, 48));
    homePageBanner->setCursor(Qt::PointingHandCursor);
    homePageBanner->installEventFilter(this);

    // Modem.
    modemGroup = new TClickGroupBox(QStringLiteral("    来电Modem"), this);
    modemGroup->setObjectName(QStringLiteral("GroupBox3"));
    modemGroup->setGeometry(8, 108, 415, 116);
    connect(modemGroup, &TClickGroupBox::clicked, this, &TMainForm::onModemGroupClicked);
    modemRadio = new QRadioButton(modemGroup);
    modemRadio->setObjectName(QStringLiteral("RadioButton4"));
    modemRadio->setGeometry(1, 0, 16, 16);
    modemRadio->setAutoExclusive(false);
    connect(modemRadio, &QRadioButton::clicked, this, [this] {
        // A click on the checked button leaves it checked.
        modemRadio->setChecked(true);
        onModemChosen();
    });
    modemPortLabel = makeLabel(modemGroup, "Label7", QStringLiteral("连接端口："), QRect(16, 28, 72, 20));
    QStringList ports;
    for (int n = 1; n <= 8; ++n)
        ports << QStringLiteral("COM%1").arg(n);
    modemPortCombo = makeCombo(modemGroup, "ComboBox4", ports, true, QRect(92, 26, 120, 22));
    connect(modemPortCombo, &QComboBox::currentTextChanged, this, &TMainForm::onModemPortChanged);
    connect(modemPortCombo, &QComboBox::activated, this, [this] { ModemPortChosen_ = true; });
    connect(modemPortCombo->lineEdit(), &QLineEdit::textEdited, this, [this] { ModemPortChosen_ = true; });
    modemInitLabel = makeLabel(modemGroup, "Label5", QStringLiteral("初始化AT："), QRect(16, 56, 72, 20));
    modemInitCombo = makeCombo(modemGroup, "ComboBox6",
                               {QStringLiteral("ATZ"), QStringLiteral("AT&FE1"), QStringLiteral("AT&F&C1&D2")}, true,
                               QRect(92, 54, 200, 22));
    callerIdCommandLabel = makeLabel(modemGroup, "Label6", QStringLiteral("来电开AT："), QRect(16, 84, 72, 20));
    callerIdCommandCombo = makeCombo(modemGroup, "ComboBox5",
                                     {QStringLiteral("AT#CID=1"), QStringLiteral("AT+VCID=1"),
                                      QStringLiteral("AT#CLS=8#CID=1"), QStringLiteral("AT#CLS=8#CID=1")},
                                     true, QRect(92, 82, 200, 22));
    btnTestModem = new QPushButton(QStringLiteral("测试Modem"), modemGroup);
    btnTestModem->setObjectName(QStringLiteral("btnTestModem"));
    btnTestModem->setGeometry(304, 80, 96, 26);
    connect(btnTestModem, &QPushButton::clicked, this, &TMainForm::onTestModem);

    // Telephony line.
    lineGroup = new TClickGroupBox(QStringLiteral("    TAPI来电设备"), this);
    lineGroup->setObjectName(QStringLiteral("GroupBox2"));
    lineGroup->setGeometry(8, 230, 415, 178);
    connect(lineGroup, &TClickGroupBox::clicked, this, &TMainForm::onLineGroupClicked);
    lineRadio = new QRadioButton(lineGroup);
    lineRadio->setObjectName(QStringLiteral("RadioButton3"));
    lineRadio->setGeometry(1, 0, 16, 16);
    lineRadio->setAutoExclusive(false);
    connect(lineRadio, &QRadioButton::clicked, this, [this] {
        lineRadio->setChecked(true);
        onLineChosen();
    });
    lineIconLabel = makeLabel(lineGroup, "Image1", QString(), QRect(14, 22, 36, 36));
    lineIconLabel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    lineIconLabel->setLineWidth(2);
    lineIconLabel->setAlignment(Qt::AlignCenter);
    lineCombo = makeCombo(lineGroup, "ComboBox1", {}, false, QRect(58, 28, 300, 22));
    connect(lineCombo, &QComboBox::activated, this, [this] { onLineSelected(); });
    btnLineCfg = new QPushButton(lineGroup);
    btnLineCfg->setObjectName(QStringLiteral("btnLineCfg"));
    btnLineCfg->setIcon(LineConfigIcon());
    btnLineCfg->setToolTip(QStringLiteral("线路配置"));
    btnLineCfg->setGeometry(366, 26, 34, 26);
    connect(btnLineCfg, &QPushButton::clicked, this, &TMainForm::onConfigureLine);
    lineDescription = new QListWidget(lineGroup);
    lineDescription->setObjectName(QStringLiteral("ListBox1"));
    lineDescription->setGeometry(14, 64, 388, 104);
    QPalette console = lineDescription->palette();
    console.setColor(QPalette::Base, Qt::black);
    console.setColor(QPalette::Text, QColor(0, 255, 0));
    lineDescription->setPalette(console);

    // Devices monitored together with the chosen one.
    moreDevicesGroup = new QGroupBox(QStringLiteral("同时监控的其他设备"), this);
    moreDevicesGroup->setObjectName(QStringLiteral("GroupMoreDevices"));
    moreDevicesGroup->setGeometry(8, 412, 415, 96);
    moreDevicesList = new QListWidget(moreDevicesGroup);
    moreDevicesList->setObjectName(QStringLiteral("ListMoreDevices"));
    moreDevicesList->setGeometry(14, 20, 388, 68);
    connect(moreDevicesList, &QListWidget::itemChanged, this, [this] { UpdateModemControls(); });

    // Switches.
    chkBoot = new QCheckBox(QStringLiteral("下次自动启动"), this);
    chkBoot->setObjectName(QStringLiteral("chkBoot"));
    chkBoot->setGeometry(14, 518, 120, 20);
    connect(chkBoot, &QCheckBox::clicked, this, &TMainForm::onAutoStartToggled);
    chkDelHeader = new QCheckBox(QStringLiteral("汇线通,去来电首位     "), this);
    chkDelHeader->setObjectName(QStringLiteral("chkDelHeader"));
    chkDelHeader->setGeometry(138, 518, 176, 20);
    connect(chkDelHeader, &QCheckBox::clicked, this, &TMainForm::onDeleteHeaderToggled);
    chkFskDTMF = new QCheckBox(QStringLiteral("转为DTMF制式"), this);
    chkFskDTMF->setObjectName(QStringLiteral("chkFskDTMF"));
    chkFskDTMF->setGeometry(316, 518, 110, 20);
    connect(chkFskDTMF, &QCheckBox::clicked, this, &TMainForm::onDtmfToggled);

    btnMonitor = new QPushButton(QStringLiteral("监控(&S)"), this);
    btnMonitor->setObjectName(QStringLiteral("btnMonitor"));
    btnMonitor->setGeometry(226, 562, 92, 28);
    btnMonitor->setDefault(true);
    connect(btnMonitor, &QPushButton::clicked, this, &TMainForm::onMonitor);
    exitButton = new QPushButton(QStringLiteral("退出(&X)"), this);
    exitButton->setObjectName(QStringLiteral("btnStart"));
    exitButton->setGeometry(328, 562, 92, 28);
    connect(exitButton, &QPushButton::clicked, this, &TMainForm::onExit);
}

void TMainForm::BuildTray()
{
    menuIcons = MenuImages();
    trayIconFrames = TrayImages();
    LineDownIcon_ = LineDownTrayIcon();

    trayMenu = new QMenu(this);
    trayMenu->setObjectName(QStringLiteral("PopupMenu1"));
    struct Item {
        const char *name;
        QString caption;
        int image;
        void (TMainForm::*handler)();
    };
    const Item items[] = {
        {"A2", QStringLiteral("关于(&A)"), -1, &TMainForm::onAbout},
        {"H1", QStringLiteral("帮助(&H)"), 0, &TMainForm::onHelp},
        {"U1", QStringLiteral("在线升级(&U)"), -1, &TMainForm::onUpdate},
        {"N4", QStringLiteral("-"), -1, nullptr},
        {"L1", QStringLiteral("历史记录(&L)"), 5, &TMainForm::onHistory},
        {"A1", QStringLiteral("通讯簿(&A)"), 1, &TMainForm::onAddressBook},
        {"N5", QStringLiteral("号码归属查询(&P)"), -1, &TMainForm::onNumberLookup},
        {"M1", QStringLiteral("号码标记(&K)"), -1, &TMainForm::onMarks},
        {"N3", QStringLiteral("-"), -1, nullptr},
        {"S1", QStringLiteral("选择设备(&S)"), 2, &TMainForm::onChooseDevice},
        {"N2", QStringLiteral("设置数据源(&D)"), 3, &TMainForm::onDataSource},
        {"N1", QStringLiteral("-"), -1, nullptr},
        {"X1", QStringLiteral("退出(&X)"), 4, &TMainForm::onQuit},
    };
    for (const Item &item : items) {
        QAction *action = nullptr;
        if (!item.handler) {
            action = trayMenu->addSeparator();
        } else {
            action = trayMenu->addAction(item.caption);
            if (item.image >= 0)
                action->setIcon(menuIcons.value(item.image));
            connect(action, &QAction::triggered, this, item.handler);
        }
        action->setObjectName(QLatin1String(item.name));
    }

    // The same menu on the window itself, for desktops without a notification area.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { trayMenu->popup(mapToGlobal(at)); });

    trayIcon = new QSystemTrayIcon(this);
    trayIcon->setObjectName(QStringLiteral("TrayIcon1"));
    trayIcon->setToolTip(ProgramTitle());
    trayIcon->setIcon(trayIconFrames.value(0));
    trayIcon->setContextMenu(trayMenu);
    // Any button opens the menu; none brings the window back by itself.
    connect(trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::MiddleClick)
            trayMenu->popup(QCursor::pos());
    });

    IconAnimation_ = new QTimer(this);
    IconAnimation_->setObjectName(QStringLiteral("IconAnimation"));
    IconAnimation_->setInterval(200);
    connect(IconAnimation_, &QTimer::timeout, this, &TMainForm::AdvanceIconAnimation);
}

// ---- start-up and closing ----------------------------------------------------------------

void TMainForm::FormCreate()
{
    // The attribution table is read once the window is on the screen
    // (AfterFirstPaint), ahead of anything that shows a caller.
    InitTelephonyLine();
    ProbeModem();

    const DeviceSettingsValues values = Monitor_->settings().ReadAll();
    chkBoot->setChecked(values.AutoStart != 0);
    chkDelHeader->setChecked(values.DelHeader != 0);
    chkFskDTMF->setChecked(values.IsDtmf != 0);

    if (chkBoot->isChecked())
        autoStartTimer->start();

    SelectStoredDevice(values);

    // The menu is there from the start, not only once monitoring runs.
    if (Parts_.TrayAvailable())
        trayIcon->show();
    FillMoreDevices();
    SelectStoredMoreDevices(values);
}

void TMainForm::AfterFirstPaint()
{
    if (Closed_)
        return;
    // The desktop's copy of the icon is made from every size of it: not on
    // the way to the window's first picture.
    setWindowIcon(ProgramIcon());
    LoadAttribution(true);
    // Opens the journal of the calls.
    Missed();
    Q_EMIT firstShown();
    // What the first call needs is made ready.
    Monitor_->session().CallerInfo().Prepare();
}

void TMainForm::LoadAttribution(bool withNotice)
{
    if (std::exchange(AttributionLoaded_, true) || Closed_)
        return;
    // A damaged or unreadable table costs districts, not calls: the user is
    // told, the entries read before the damage stay, and start-up goes on.
    QString problem;
    try {
        LoadAreaFile(AreaCode_, withNotice ? Parts_.LoadingNotice.get() : nullptr);
    } catch (const Error &e) {
        problem = e.message();
    } catch (const std::exception &e) {
        problem = QString::fromLocal8Bit(e.what());
    }
    if (problem.isEmpty())
        return;
    // Told without waiting for a click: a desk that starts monitoring by
    // itself must take calls whether or not anyone is there to read it.
    delete AttributionNotice_.data();
    auto *notice = new QMessageBox(QMessageBox::Warning, kSystemCaption, problem + kNoDistrictsNote, QMessageBox::Ok);
    notice->setObjectName(QStringLiteral("attributionNotice"));
    notice->setWindowModality(Qt::NonModal);
    notice->setAttribute(Qt::WA_DeleteOnClose);
    notice->show();
    AttributionNotice_ = notice;
}

MissedCalls &TMainForm::Missed()
{
    if (!MissedCalls_) {
        MissedCalls_ = new MissedCalls(Monitor_->callLog(), SystemSettingsFile(), this);
        connect(MissedCalls_, &MissedCalls::changed, this, &TMainForm::ShowTrayToolTip);
        ShowTrayToolTip();
    }
    return *MissedCalls_;
}

TAreaCode &TMainForm::AreaCode()
{
    LoadAttribution();
    return AreaCode_;
}

void TMainForm::InitTelephonyLine()
{
    QStringList messages;
    const bool listed = Monitor_->registerLines(&messages);
    for (const QString &message : std::as_const(messages))
        showMessage(message, QString(), MsgIcon::None, MsgButtons::Ok);
    if (!listed)
        return;
    for (const TapiLineEntry &entry : Monitor_->lines())
        lineCombo->addItem(entry.Name, entry.Device);
    lineCombo->setCurrentIndex(lineCombo->count() > 0 ? 0 : -1);
    onLineSelected();
}

void TMainForm::ProbeModem()
{
    // The ports are asked from the event loop, so the window shows meanwhile;
    // the port found is shown when the probe is over (onModemProbed).
    modemPortCombo->setCurrentIndex(0);
    callerIdCommandCombo->setCurrentIndex(0);
    modemInitCombo->setCurrentIndex(0);
    Monitor_->startModemProbe();
}

void TMainForm::onModemProbed(int port)
{
    if (Closed_)
        return;
    // The port the settings or the user chose stays.
    if (!ModemPortChosen_ && port >= kFirstCommPort && port <= kLastCommPort)
        modemPortCombo->setCurrentIndex(port - 1);
    if (std::exchange(MonitorAfterProbe_, false))
        onMonitor();
    if (std::exchange(TestAfterProbe_, false))
        onTestModem();
}

void TMainForm::SelectStoredDevice(const DeviceSettingsValues &values)
{
    if (values.DevType == DeviceTelephonyLine) {
        lineCombo->setCurrentIndex(values.DevNum);
        lineRadio->setChecked(true);
        onLineChosen();
        onLineSelected();
    } else {
        modemRadio->setChecked(true);
        onModemChosen();
        ModemPortChosen_ = true;
        modemPortCombo->setCurrentIndex(values.DevNum);
        callerIdCommandCombo->setCurrentIndex(values.ModemSet1);
        modemInitCombo->setCurrentIndex(values.ModemSet2);
    }
}

void TMainForm::FormClose()
{
    Closed_ = true;
    delete AttributionNotice_.data();
    autoStartTimer->stop();
    Monitor_->close();
    AreaCode_.Clear();
    trayIcon->hide();
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    // While a device is monitored, closing the window keeps caller ID going in
    // the notification area; only "退出" ends the program.
    // (The desktop's logout closes it for good: it is not kept from ending.)
    if (!Closed_ && !Quitting_ && !qApp->isSavingSession() && Monitor_->activeDevice() != DeviceNone) {
        if (Parts_.TrayAvailable()) {
            event->ignore();
            GoToNotificationArea();
            return;
        }
        // Nowhere to keep it: ending caller ID is asked for.
        if (showMessage(kQuitQuestion, kSystemCaption, MsgIcon::Question, MsgButtons::YesNo) != MsgResult::Yes) {
            event->ignore();
            return;
        }
    }
    if (!Closed_)
        FormClose();
    CloseShowInfoDlgs();
    event->accept();
    Q_EMIT formClosed();
}

// ---- device choice ---------------------------------------------------------------------------

void TMainForm::ShowChosenModem()
{
    deviceStatusLabel->setText(QStringLiteral("Modem: ") + modemPortCombo->currentText() + kTrailingBlanks);
}

void TMainForm::ShowChosenLine()
{
    const QString down = LineDown_ ? QStringLiteral(" (连接中断)") : QString();
    deviceStatusLabel->setText(QStringLiteral("TAPI来电设备: ") + lineCombo->currentText() + down + kTrailingBlanks);
}

void TMainForm::onLineChosen()
{
    modemPortCombo->setEnabled(false);
    callerIdCommandCombo->setEnabled(false);
    modemInitCombo->setEnabled(false);
    btnTestModem->setEnabled(false);
    if (lineRadio->isChecked()) {
        modemRadio->setChecked(false);
        lineCombo->setEnabled(true);
        btnLineCfg->setEnabled(true);
        lineDescription->setEnabled(true);
        ShowChosenLine();
    }
    UpdateModemControls();
}

void TMainForm::onModemChosen()
{
    lineCombo->setEnabled(false);
    btnLineCfg->setEnabled(false);
    lineDescription->setEnabled(false);
    if (modemRadio->isChecked()) {
        lineRadio->setChecked(false);
        modemPortCombo->setEnabled(true);
        callerIdCommandCombo->setEnabled(true);
        modemInitCombo->setEnabled(true);
        btnTestModem->setEnabled(true);
        ShowChosenModem();
    }
}

void TMainForm::onLineGroupClicked()
{
    lineRadio->setChecked(true);
    onLineChosen();
}

void TMainForm::onModemGroupClicked()
{
    modemRadio->setChecked(true);
    onModemChosen();
}

void TMainForm::onModemPortChanged()
{
    if (modemRadio && modemRadio->isChecked())
        ShowChosenModem();
}

void TMainForm::onLineSelected()
{
    RefreshLineDescription();
    const QString icon = Monitor_->lineIcon();
    if (!icon.isEmpty()) {
        const QPixmap pixmap = QIcon(icon).pixmap(32, 32);
        if (!pixmap.isNull())
            lineIconLabel->setPixmap(pixmap);
    }
    if (lineRadio->isChecked())
        ShowChosenLine();
}

void TMainForm::RefreshLineDescription()
{
    lineDescription->clear();
    std::optional<quint32> device;
    if (lineCombo->currentIndex() >= 0)
        device = lineCombo->currentData().toUInt();
    lineDescription->addItems(Monitor_->describeLine(device));
}

void TMainForm::onConfigureLine()
{
    if (!Monitor_->hasLineObject())
        return;
    std::optional<quint32> device;
    if (lineCombo->currentIndex() >= 0)
        device = lineCombo->currentData().toUInt();
    QString error;
    if (!Monitor_->configureLine(device, &error))
        showMessage(error, kErrorCaption);
    // New settings (a server, a port) rename the line at once, not at the next start.
    RefreshLineEntry();
}

void TMainForm::RefreshLineEntry()
{
    const int index = lineCombo->currentIndex();
    if (!Monitor_->hasLineObject() || index < 0)
        return;
    if (const std::optional<QString> name = Monitor_->lineName(lineCombo->itemData(index).toUInt())) {
        lineCombo->setItemText(index, *name);
        if (QListWidgetItem *item = moreDevicesList->item(index + 1))
            item->setText(*name);
    }
    onLineSelected();
    ShowLineService();
}

// ---- monitoring ------------------------------------------------------------------------------

DeviceChoice TMainForm::ChosenModem() const
{
    DeviceChoice modem;
    modem.Kind = DeviceModem;
    modem.Name = modemPortCombo->currentText();
    modem.PortIndex = SelectedIndex(modemPortCombo);
    modem.CallerIdCommand = callerIdCommandCombo->currentText();
    modem.InitCommand = modemInitCombo->currentText();
    modem.CallerIdCommandIndex = SelectedIndex(callerIdCommandCombo);
    modem.InitCommandIndex = SelectedIndex(modemInitCombo);
    return modem;
}

DeviceChoice TMainForm::ChosenLine(int index) const
{
    DeviceChoice line;
    line.Kind = DeviceTelephonyLine;
    line.LineIndex = index;
    if (index >= 0 && index < lineCombo->count()) {
        line.Name = lineCombo->itemText(index);
        line.LineDevice = lineCombo->itemData(index).toUInt();
    }
    return line;
}

QList<DeviceChoice> TMainForm::ChosenDevices() const
{
    QList<DeviceChoice> devices;
    if (lineRadio->isChecked())
        devices.append(ChosenLine(lineCombo->currentIndex()));
    else if (modemRadio->isChecked())
        devices.append(ChosenModem());
    else
        return {};
    // The others in list order; the chosen device is not monitored twice.
    for (int i = 0; i < moreDevicesList->count(); ++i) {
        const QListWidgetItem *item = moreDevicesList->item(i);
        if (item->checkState() != Qt::Checked)
            continue;
        const int entry = item->data(Qt::UserRole).toInt();
        if (entry == kModemEntry) {
            if (!modemRadio->isChecked())
                devices.append(ChosenModem());
        } else if (!(lineRadio->isChecked() && entry == lineCombo->currentIndex())) {
            devices.append(ChosenLine(entry));
        }
    }
    return devices;
}

void TMainForm::FillMoreDevices()
{
    const QSignalBlocker quiet(moreDevicesList);
    moreDevicesList->clear();
    auto add = [this](const QString &text, int entry) {
        auto *item = new QListWidgetItem(text, moreDevicesList);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        item->setData(Qt::UserRole, entry);
    };
    add(QStringLiteral("来电Modem (端口和指令见上)"), kModemEntry);
    for (int i = 0; i < lineCombo->count(); ++i)
        add(lineCombo->itemText(i), i);
}

void TMainForm::SelectStoredMoreDevices(const DeviceSettingsValues &values)
{
    StoredDevice first;
    first.Kind = values.DevType == DeviceModem ? DeviceModem : DeviceTelephonyLine;
    first.Index = first.Kind == DeviceModem ? values.DevNum : lineCombo->currentIndex();
    QStringList skipped;
    const QList<StoredDevice> more = Monitor_->settings().ReadMoreDevices(first, &skipped);
    for (const StoredDevice &device : more) {
        if (device.Kind == DeviceModem) {
            ModemPortChosen_ = true;
            modemPortCombo->setCurrentIndex(device.Index);
            callerIdCommandCombo->setCurrentIndex(device.ModemSet1);
            modemInitCombo->setCurrentIndex(device.ModemSet2);
            moreDevicesList->item(0)->setCheckState(Qt::Checked);
        } else if (device.Index + 1 < moreDevicesList->count()) {
            moreDevicesList->item(device.Index + 1)->setCheckState(Qt::Checked);
        } else {
            // The line is gone (a line device no longer offered); the others still run.
            skipped.append(QStringLiteral("3,%1").arg(device.Index));
        }
    }
    for (const QString &entry : std::as_const(skipped))
        qWarning("Quorix: sysset.ini: device entry passed over: %s", qPrintable(entry));
    UpdateModemControls();
}

void TMainForm::UpdateModemControls()
{
    // The modem's controls set it up whenever it is monitored, first or with the others.
    const bool modem = modemRadio->isChecked() ||
                       (moreDevicesList->count() > 0 && moreDevicesList->item(0)->checkState() == Qt::Checked);
    modemPortCombo->setEnabled(modem);
    callerIdCommandCombo->setEnabled(modem);
    modemInitCombo->setEnabled(modem);
    btnTestModem->setEnabled(modem);
}

void TMainForm::onMonitor()
{
    // The calls are shown with their districts from the first one on.
    LoadAttribution();
    const QList<DeviceChoice> devices = ChosenDevices();
    // The modem's port is not known (nor free) before the probe is over.
    if (Monitor_->probingModem() &&
        std::any_of(devices.begin(), devices.end(), [](const DeviceChoice &d) { return d.Kind == DeviceModem; })) {
        MonitorAfterProbe_ = true;
        return;
    }
    // A monitored line starts in service; its device tells when its server is away.
    LineDown_ = false;
    LinesDown_.clear();
    // Nothing monitored (the line did not open): the window stays and says so
    // instead of going to the notification area as if it monitored.
    const bool started = devices.isEmpty() || Monitor_->start(devices);
    // Opened (or not), a line tells another state.
    RefreshLineDescription();
    if (!started)
        return;
    ShowLineService();
    GoToNotificationArea();
}

void TMainForm::TellLineNotOpened(const DeviceChoice &device, const QString &message)
{
    deviceStatusLabel->setText(QStringLiteral("TAPI来电设备未能打开: ") + device.Name + kTrailingBlanks);
    showMessage(message, kErrorCaption, MsgIcon::Error);
}

void TMainForm::TellDeviceFailed(const DeviceChoice &, const QString &message) { showMessage(message, kErrorCaption); }

void TMainForm::onTestModem()
{
    if (Monitor_->probingModem()) {
        TestAfterProbe_ = true;
        return;
    }
    // A monitored modem is not tested; the button only closes its port.
    if (!Monitor_->modemPortOpen()) {
        QString error;
        if (Monitor_->testModem(ChosenModem(), &error))
            showMessage(QStringLiteral("测试成功！"), QStringLiteral("提示"));
        else
            showMessage(error, kErrorCaption);
    }
    Monitor_->closeModemPort();
}

void TMainForm::onExit() { onQuit(); }

void TMainForm::GoToNotificationArea()
{
    if (Parts_.TrayAvailable()) {
        trayIcon->setIcon(trayIconFrames.value(TrayIconIndex_));
        trayIcon->show();
        TrayResident_ = true;
        hide();
        // Monitoring at once (restarted by the updater) puts the window away
        // before its first picture: what waited for it comes all the same.
        ScheduleAfterFirstPaint();
    } else {
        // Without a notification area a hidden window could never be reached again.
        showMinimized();
    }
}

void TMainForm::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && TrayResident_) {
        // While the icon is there, minimising hides the taskbar button too.
        QTimer::singleShot(0, this, [this] {
            if (isMinimized() && TrayResident_)
                hide();
        });
    }
}

bool TMainForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == homePageBanner && event->type() == QEvent::MouseButtonRelease)
        onOpenHomePage();
    return QWidget::eventFilter(watched, event);
}

void TMainForm::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    // Once the window is on the screen, what waited for it follows.
    ScheduleAfterFirstPaint();
}

void TMainForm::ScheduleAfterFirstPaint()
{
    if (!std::exchange(FirstPainted_, true))
        QTimer::singleShot(0, this, &TMainForm::AfterFirstPaint);
}

void TMainForm::keyPressEvent(QKeyEvent *event)
{
    // Enter presses the button that has the focus, elsewhere the default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        auto *focused = qobject_cast<QPushButton *>(focusWidget());
        QPushButton *target = focused ? focused : btnMonitor;
        if (target->isEnabled()) {
            target->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

// ---- switches --------------------------------------------------------------------------------

void TMainForm::onAutoStartToggled()
{
    const bool on = chkBoot->isChecked();
    // The start-up list is changed first; its failure is not reported.
    SetAutoStart(QStringLiteral("Quorix"),
                 InstalledProgramCommand(CurrentLayout(), QCoreApplication::applicationFilePath()), on);
    Monitor_->settings().WriteSwitch(&DeviceSettingsValues::AutoStart, on);
}

void TMainForm::onDeleteHeaderToggled()
{
    Monitor_->settings().WriteSwitch(&DeviceSettingsValues::DelHeader, chkDelHeader->isChecked());
}

void TMainForm::onDtmfToggled()
{
    Monitor_->settings().WriteSwitch(&DeviceSettingsValues::IsDtmf, chkFskDTMF->isChecked());
}

void TMainForm::onOpenHomePage()
{
    // The browser shows the page; nothing of ours opens.
    if (!DocumentOpenerOrDesktop().OpenAddress(QUrl(ProductHomePage())))
        qWarning("Quorix: the desktop could not open %s", qPrintable(ProductHomePage()));
}

// ---- timers and the icon --------------------------------------------------------------------

void TMainForm::onAutoStartTimeout()
{
    autoStartTimer->stop();
    onMonitor();
}

bool TMainForm::TrayIconAnimating() const { return IconAnimation_->isActive(); }

void TMainForm::StartIconAnimation()
{
    if (!IconAnimation_->isActive())
        IconAnimation_->start();
}

void TMainForm::StopIconAnimation()
{
    IconAnimation_->stop();
    TrayIconIndex_ = 0;
    trayIcon->setIcon(LineDown_ ? LineDownIcon_ : trayIconFrames.value(0));
}

void TMainForm::LineServiceChanged(const DeviceChoice &device, bool inService)
{
    // The monitor speaks only of the lines it monitors, each by its own name.
    const QString name = device.Name.isEmpty() ? lineCombo->currentText() : device.Name;
    if (inService)
        LinesDown_.removeAll(name);
    else if (!LinesDown_.contains(name))
        LinesDown_.append(name);
    LineDown_ = !LinesDown_.isEmpty();
    ShowLineService();
}

void TMainForm::ShowLineService()
{
    if (lineRadio->isChecked())
        ShowChosenLine();
    ShowTrayToolTip();
    if (!IconAnimation_->isActive())
        trayIcon->setIcon(LineDown_ ? LineDownIcon_ : trayIconFrames.value(0));
}

void TMainForm::ShowTrayToolTip()
{
    QString tip = ProgramTitle();
    if (LineDown_)
        tip += QStringLiteral("\n线路连接中断: ") + LinesDown_.join(QStringLiteral("、"));
    if (!RingingLines_.isEmpty())
        tip += QStringLiteral("\n来电: ") + RingingLines_.join(QStringLiteral("、"));
    if (MissedCalls_ && MissedCalls_->count() > 0)
        tip += QStringLiteral("\n未接来电: %1").arg(MissedCalls_->count());
    trayIcon->setToolTip(tip);
}

void TMainForm::AdvanceIconAnimation()
{
    TrayIconIndex_ = (TrayIconIndex_ + 1) % int(trayIconFrames.size());
    trayIcon->setIcon(trayIconFrames.value(TrayIconIndex_));
}

// ---- menu ------------------------------------------------------------------------------------

void TMainForm::onAbout() { TAboutxDlg::instance(this)->exec(); }
void TMainForm::onHelp() { ShowHelpTopic(HelpFile() + QStringLiteral("::/abstract_index.htm")); }
void TMainForm::onUpdate()
{
    // An installed package is updated by the system's package manager.
    const QString systemUpdates = SystemUpdateNotice(CurrentLayout());
    if (!systemUpdates.isEmpty()) {
        showMessage(systemUpdates, kSystemCaption, MsgIcon::Information);
        return;
    }
    // Without a site and a key no update can work: the user is told what to
    // set up and the calls go on being shown.
    const QString notSetUp = UpdateSetupProblem(ProgramDir());
    if (!notSetUp.isEmpty()) {
        showMessage(notSetUp, kSystemCaption, MsgIcon::Information);
        return;
    }
    // The updater replaces this program's file, so the program ends at once;
    // the updater starts it again when it ends, monitoring when it was.
    const QString restart =
        Monitor_->monitored().isEmpty() ? QStringLiteral("--restart") : QStringLiteral("--restart-monitoring");
    if (!processStarter().StartDetached(ProgramDir() + QStringLiteral("Update"), {restart})) {
        showMessage(QStringLiteral("无法启动升级程序 %1").arg(ProgramDir() + QStringLiteral("Update")), kErrorCaption);
        return;
    }
    QCoreApplication::exit(0);
}
void TMainForm::onHistory()
{
    // The missed calls are looked at now; a settings file that cannot keep
    // when is no reason to keep the history shut.
    if (!Missed().historyOpened())
        qWarning("cannot keep when the history was opened in %s", qPrintable(SystemSettingsFile()));
    connect(THistoryForm::showHistory(Monitor_->callLog()), &THistoryForm::callerDetailsRequested, &Monitor_->session(),
            &CCallSession::ShowCallerDetails, Qt::UniqueConnection);
}
void TMainForm::onAddressBook()
{
    const QString program = AddressBookProgramSetting();
    const QString location = VCardAddressBook().Location();
    if (StartAddressBook(program, location, processStarter(), DocumentOpenerOrDesktop()))
        return;
    // Say what is missing and take the user to where it is set.
    if (showMessage(AddressBookNotStartedText(program, location) + QStringLiteral("\n\n现在打开sysset.ini进行设置吗？"),
                    kSystemCaption, MsgIcon::Warning, MsgButtons::YesNo) != MsgResult::Yes)
        return;
    if (!PrepareAddressBookSettings() || !DocumentOpenerOrDesktop().Open(SystemSettingsFile()))
        showMessage(QStringLiteral("无法打开设置文件：") + SystemSettingsFile(), kErrorCaption, MsgIcon::Error);
}
void TMainForm::onNumberLookup()
{
    LoadAttribution();
    connect(TPhoneQryForm::showQuery(&AreaCode_), &TPhoneQryForm::callerDetailsRequested, &Monitor_->session(),
            &CCallSession::ShowCallerDetails, Qt::UniqueConnection);
}
void TMainForm::onMarks() { TMarksForm::showMarks(); }
void TMainForm::onDataSource()
{
    TDatabaseDlg *wizard = TDatabaseDlg::instance();
    // The new source is used from the next call on, without a restart.
    const QMetaObject::Connection applied = connect(wizard, &TDatabaseDlg::sourceChanged, &Monitor_->session(),
                                                    [this] { Monitor_->session().CallerInfo().ReopenSource(); });
    wizard->exec();
    disconnect(applied);
}

// The window comes back so another device can be chosen.
void TMainForm::onChooseDevice() { BringForward(); }

void TMainForm::BringForward()
{
    showNormal();
    raise();
    activateWindow();
    TrayResident_ = false;
}

void TMainForm::EndOnRequest()
{
    // A box waiting for an answer (a question, a failure) is left unanswered.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isModal() && w->isVisible())
            w->close();
    }
    Quitting_ = true;
    close();
    Quitting_ = false;
}

void TMainForm::onQuit()
{
    if (Monitor_->activeDevice() != DeviceNone &&
        showMessage(kQuitQuestion, kSystemCaption, MsgIcon::Question, MsgButtons::YesNo) != MsgResult::Yes)
        return;
    Quitting_ = true;
    close();
    Quitting_ = false;
}

} // namespace quorix
