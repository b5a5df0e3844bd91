#include "shell/ui/MainForm.h"

#include "attribution/ui/PhoneQryForm.h"
#include "attribution/ui/ShowMsg.h"
#include "callerinfo/WinAddrBook.h"
#include "callerinfo/ui/ShowInfoDlg.h"
#include "calllog/ui/HistoryForm.h"
#include "datasource/ui/DatabaseDlg.h"
#include "platform/Error.h"
#include "platform/MessageBox.h"
#include "platform/ProcessStarter.h"
#include "platform/ProgramDir.h"
#include "platform/Sound.h"
#include "platform/ui/DesktopDocumentOpener.h"
#include "platform/ui/HelpViewer.h"
#include "shell/AddrBookProgram.h"
#include "shell/AutoStart.h"
#include "shell/ProductInfo.h"
#include "shell/ui/AboutxDlg.h"
#include "shell/ui/MainFormImages.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

namespace quorix {

namespace {

const QString kCaption = QStringLiteral("Quorix系列－来电显示V3.0");
const QString kTrailingBlanks = QString(17, QLatin1Char(' '));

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
    connect(chkDelHeader, &QCheckBox::toggled, session, &CCallSession::SetDeleteHeader);

    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(1000);
    connect(Timer2, &QTimer::timeout, this, &TMainForm::Timer2Timer);

    // The caller window dials, picks up and hangs up through the monitor and
    // opens the history through this window.
    FollowCallerInfo(session->CallerInfo(), Monitor_, [this](TShowInfoDlg &window) {
        connect(&window, &TShowInfoDlg::historyRequested, this, &TMainForm::onHistory);
    });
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
    setWindowIcon(ProgramIcon());
    setFont(formFont());
    setFixedSize(431, 506);

    Label1 = makeLabel(this, "Label1", QStringLiteral("请选择电话设备    "), QRect(12, 10, 200, 18));
    Label1->setFont(boldFont());
    Label4 = makeLabel(this, "Label4", QString(), QRect(12, 32, 410, 18));
    Label4->setFont(boldFont());
    QPalette red = Label4->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    Label4->setPalette(red);

    Image2 = makeLabel(this, "Image2", QString(), QRect(8, 54, 415, 48));
    Image2->setPixmap(BannerPixmap(415, 48));
    Image2->setCursor(Qt::PointingHandCursor);
    Image2->installEventFilter(this);

    // Modem.
    GroupBox3 = new TClickGroupBox(QStringLiteral("    来电Modem"), this);
    GroupBox3->setObjectName(QStringLiteral("GroupBox3"));
    GroupBox3->setGeometry(8, 108, 415, 116);
    connect(GroupBox3, &TClickGroupBox::clicked, this, &TMainForm::onModemGroupClicked);
    RadioButton4 = new QRadioButton(GroupBox3);
    RadioButton4->setObjectName(QStringLiteral("RadioButton4"));
    RadioButton4->setGeometry(1, 0, 16, 16);
    RadioButton4->setAutoExclusive(false);
    connect(RadioButton4, &QRadioButton::clicked, this, [this] {
        // A click on the checked button leaves it checked.
        RadioButton4->setChecked(true);
        onModemChosen();
    });
    Label7 = makeLabel(GroupBox3, "Label7", QStringLiteral("连接端口："), QRect(16, 28, 72, 20));
    QStringList ports;
    for (int n = 1; n <= 8; ++n)
        ports << QStringLiteral("COM%1").arg(n);
    ComboBox4 = makeCombo(GroupBox3, "ComboBox4", ports, true, QRect(92, 26, 120, 22));
    connect(ComboBox4, &QComboBox::currentTextChanged, this, &TMainForm::onModemPortChanged);
    Label5 = makeLabel(GroupBox3, "Label5", QStringLiteral("初始化AT："), QRect(16, 56, 72, 20));
    ComboBox6 = makeCombo(GroupBox3, "ComboBox6",
                          {QStringLiteral("ATZ"), QStringLiteral("AT&FE1"), QStringLiteral("AT&F&C1&D2")}, true,
                          QRect(92, 54, 200, 22));
    Label6 = makeLabel(GroupBox3, "Label6", QStringLiteral("来电开AT："), QRect(16, 84, 72, 20));
    ComboBox5 = makeCombo(GroupBox3, "ComboBox5",
                          {QStringLiteral("AT#CID=1"), QStringLiteral("AT+VCID=1"), QStringLiteral("AT#CLS=8#CID=1"),
                           QStringLiteral("AT#CLS=8#CID=1")},
                          true, QRect(92, 82, 200, 22));
    btnTestModem = new QPushButton(QStringLiteral("测试Modem"), GroupBox3);
    btnTestModem->setObjectName(QStringLiteral("btnTestModem"));
    btnTestModem->setGeometry(304, 80, 96, 26);
    connect(btnTestModem, &QPushButton::clicked, this, &TMainForm::onTestModem);

    // Telephony line.
    GroupBox2 = new TClickGroupBox(QStringLiteral("    TAPI来电设备"), this);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setGeometry(8, 230, 415, 178);
    connect(GroupBox2, &TClickGroupBox::clicked, this, &TMainForm::onLineGroupClicked);
    RadioButton3 = new QRadioButton(GroupBox2);
    RadioButton3->setObjectName(QStringLiteral("RadioButton3"));
    RadioButton3->setGeometry(1, 0, 16, 16);
    RadioButton3->setAutoExclusive(false);
    connect(RadioButton3, &QRadioButton::clicked, this, [this] {
        RadioButton3->setChecked(true);
        onLineChosen();
    });
    Image1 = makeLabel(GroupBox2, "Image1", QString(), QRect(14, 22, 36, 36));
    Image1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Image1->setLineWidth(2);
    Image1->setAlignment(Qt::AlignCenter);
    ComboBox1 = makeCombo(GroupBox2, "ComboBox1", {}, false, QRect(58, 28, 300, 22));
    connect(ComboBox1, &QComboBox::activated, this, [this] { onLineSelected(); });
    btnLineCfg = new QPushButton(GroupBox2);
    btnLineCfg->setObjectName(QStringLiteral("btnLineCfg"));
    btnLineCfg->setIcon(LineConfigIcon());
    btnLineCfg->setToolTip(QStringLiteral("线路配置"));
    btnLineCfg->setGeometry(366, 26, 34, 26);
    connect(btnLineCfg, &QPushButton::clicked, this, &TMainForm::onConfigureLine);
    ListBox1 = new QListWidget(GroupBox2);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setGeometry(14, 64, 388, 104);
    QPalette console = ListBox1->palette();
    console.setColor(QPalette::Base, Qt::black);
    console.setColor(QPalette::Text, QColor(0, 255, 0));
    ListBox1->setPalette(console);

    // Switches.
    chkBoot = new QCheckBox(QStringLiteral("下次自动启动"), this);
    chkBoot->setObjectName(QStringLiteral("chkBoot"));
    chkBoot->setGeometry(14, 418, 120, 20);
    connect(chkBoot, &QCheckBox::clicked, this, &TMainForm::onAutoStartToggled);
    chkDelHeader = new QCheckBox(QStringLiteral("汇线通,去来电首位     "), this);
    chkDelHeader->setObjectName(QStringLiteral("chkDelHeader"));
    chkDelHeader->setGeometry(138, 418, 176, 20);
    connect(chkDelHeader, &QCheckBox::clicked, this, &TMainForm::onDeleteHeaderToggled);
    chkFskDTMF = new QCheckBox(QStringLiteral("转为DTMF制式"), this);
    chkFskDTMF->setObjectName(QStringLiteral("chkFskDTMF"));
    chkFskDTMF->setGeometry(316, 418, 110, 20);
    connect(chkFskDTMF, &QCheckBox::clicked, this, &TMainForm::onDtmfToggled);

    btnMonitor = new QPushButton(QStringLiteral("监控(&S)"), this);
    btnMonitor->setObjectName(QStringLiteral("btnMonitor"));
    btnMonitor->setGeometry(226, 462, 92, 28);
    btnMonitor->setDefault(true);
    connect(btnMonitor, &QPushButton::clicked, this, &TMainForm::onMonitor);
    btnStart = new QPushButton(QStringLiteral("退出(&X)"), this);
    btnStart->setObjectName(QStringLiteral("btnStart"));
    btnStart->setGeometry(328, 462, 92, 28);
    connect(btnStart, &QPushButton::clicked, this, &TMainForm::onExit);
}

void TMainForm::BuildTray()
{
    ImageList1 = MenuImages();
    ImageList2 = TrayImages();
    LineDownIcon_ = LineDownTrayIcon();

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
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
        {"A1", QStringLiteral("通讯薄(&A)"), 1, &TMainForm::onAddressBook},
        {"N5", QStringLiteral("号码归属查询(&P)"), -1, &TMainForm::onNumberLookup},
        {"N3", QStringLiteral("-"), -1, nullptr},
        {"S1", QStringLiteral("选择设备(&S)"), 2, &TMainForm::onChooseDevice},
        {"N2", QStringLiteral("设置数据源(&D)"), 3, &TMainForm::onDataSource},
        {"N1", QStringLiteral("-"), -1, nullptr},
        {"X1", QStringLiteral("关闭(&X)"), 4, &TMainForm::onQuit},
    };
    for (const Item &item : items) {
        QAction *action = nullptr;
        if (!item.handler) {
            action = PopupMenu1->addSeparator();
        } else {
            action = PopupMenu1->addAction(item.caption);
            if (item.image >= 0)
                action->setIcon(ImageList1.value(item.image));
            connect(action, &QAction::triggered, this, item.handler);
        }
        action->setObjectName(QLatin1String(item.name));
    }

    TrayIcon1 = new QSystemTrayIcon(this);
    TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
    TrayIcon1->setToolTip(ProgramTitle());
    TrayIcon1->setIcon(ImageList2.value(0));
    TrayIcon1->setContextMenu(PopupMenu1);
    // Any button opens the menu; none brings the window back by itself.
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::MiddleClick)
            PopupMenu1->popup(QCursor::pos());
    });

    IconAnimation_ = new QTimer(this);
    IconAnimation_->setObjectName(QStringLiteral("IconAnimation"));
    IconAnimation_->setInterval(200);
    connect(IconAnimation_, &QTimer::timeout, this, &TMainForm::AdvanceIconAnimation);
}

// ---- start-up and closing ----------------------------------------------------------------

void TMainForm::FormCreate()
{
    // A damaged or unreadable table costs districts, not calls: the user is
    // told, the entries read before the damage stay, and start-up goes on.
    try {
        LoadAreaFile(AreaCode_, Parts_.LoadingNotice.get());
    } catch (const Error &e) {
        showMessage(e.message(), QString(), MsgIcon::Error);
    } catch (const std::exception &e) {
        showMessage(QString::fromLocal8Bit(e.what()), QString(), MsgIcon::Error);
    }

    InitTelephonyLine();
    ProbeModem();

    const DeviceSettingsValues values = Monitor_->settings().ReadAll();
    chkBoot->setChecked(values.AutoStart != 0);
    chkDelHeader->setChecked(values.DelHeader != 0);
    chkFskDTMF->setChecked(values.IsDtmf != 0);

    if (chkBoot->isChecked())
        Timer2->start();

    SelectStoredDevice(values);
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
        ComboBox1->addItem(entry.Name, entry.Device);
    ComboBox1->setCurrentIndex(ComboBox1->count() > 0 ? 0 : -1);
    onLineSelected();
}

void TMainForm::ProbeModem()
{
    const int port = Monitor_->findModemPort();
    ComboBox4->setCurrentIndex(port >= kFirstCommPort && port <= kLastCommPort ? port - 1 : 0);
    ComboBox5->setCurrentIndex(0);
    ComboBox6->setCurrentIndex(0);
}

void TMainForm::SelectStoredDevice(const DeviceSettingsValues &values)
{
    if (values.DevType == DeviceTelephonyLine) {
        ComboBox1->setCurrentIndex(values.DevNum);
        RadioButton3->setChecked(true);
        onLineChosen();
        onLineSelected();
    } else {
        RadioButton4->setChecked(true);
        onModemChosen();
        ComboBox4->setCurrentIndex(values.DevNum);
        ComboBox5->setCurrentIndex(values.ModemSet1);
        ComboBox6->setCurrentIndex(values.ModemSet2);
    }
}

void TMainForm::FormClose()
{
    Closed_ = true;
    Timer2->stop();
    Monitor_->close();
    AreaCode_.Clear();
    TrayIcon1->hide();
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    if (!Closed_)
        FormClose();
    if (TShowInfoDlg *caller = ShowInfoDlg())
        caller->close();
    event->accept();
    Q_EMIT formClosed();
}

// ---- device choice ---------------------------------------------------------------------------

void TMainForm::SetLabel4Modem()
{
    Label4->setText(QStringLiteral("Modem: ") + ComboBox4->currentText() + kTrailingBlanks);
}

void TMainForm::SetLabel4Line()
{
    const QString down = LineDown_ ? QStringLiteral(" (连接中断)") : QString();
    Label4->setText(QStringLiteral("TAPI来电设备: ") + ComboBox1->currentText() + down + kTrailingBlanks);
}

void TMainForm::onLineChosen()
{
    ComboBox4->setEnabled(false);
    ComboBox5->setEnabled(false);
    ComboBox6->setEnabled(false);
    btnTestModem->setEnabled(false);
    if (RadioButton3->isChecked()) {
        RadioButton4->setChecked(false);
        ComboBox1->setEnabled(true);
        btnLineCfg->setEnabled(true);
        ListBox1->setEnabled(true);
        SetLabel4Line();
    }
}

void TMainForm::onModemChosen()
{
    ComboBox1->setEnabled(false);
    btnLineCfg->setEnabled(false);
    ListBox1->setEnabled(false);
    if (RadioButton4->isChecked()) {
        RadioButton3->setChecked(false);
        ComboBox4->setEnabled(true);
        ComboBox5->setEnabled(true);
        ComboBox6->setEnabled(true);
        btnTestModem->setEnabled(true);
        SetLabel4Modem();
    }
}

void TMainForm::onLineGroupClicked()
{
    RadioButton3->setChecked(true);
    onLineChosen();
}

void TMainForm::onModemGroupClicked()
{
    RadioButton4->setChecked(true);
    onModemChosen();
}

void TMainForm::onModemPortChanged()
{
    if (RadioButton4 && RadioButton4->isChecked())
        SetLabel4Modem();
}

void TMainForm::onLineSelected()
{
    ListBox1->clear();
    std::optional<quint32> device;
    if (ComboBox1->currentIndex() >= 0)
        device = ComboBox1->currentData().toUInt();
    ListBox1->addItems(Monitor_->describeLine(device));
    const QString icon = Monitor_->lineIcon();
    if (!icon.isEmpty()) {
        const QPixmap pixmap = QIcon(icon).pixmap(32, 32);
        if (!pixmap.isNull())
            Image1->setPixmap(pixmap);
    }
    if (RadioButton3->isChecked())
        SetLabel4Line();
}

void TMainForm::onConfigureLine()
{
    if (!Monitor_->hasLineObject())
        return;
    std::optional<quint32> device;
    if (ComboBox1->currentIndex() >= 0)
        device = ComboBox1->currentData().toUInt();
    QString error;
    if (!Monitor_->configureLine(device, &error))
        showMessage(error, kErrorCaption);
    // New settings (a server, a port) rename the line at once, not at the next start.
    RefreshLineEntry();
}

void TMainForm::RefreshLineEntry()
{
    const int index = ComboBox1->currentIndex();
    if (!Monitor_->hasLineObject() || index < 0)
        return;
    if (const std::optional<QString> name = Monitor_->lineName(ComboBox1->itemData(index).toUInt()))
        ComboBox1->setItemText(index, *name);
    onLineSelected();
    ShowLineService();
}

// ---- monitoring ------------------------------------------------------------------------------

DeviceChoice TMainForm::ChosenModem() const
{
    DeviceChoice modem;
    modem.Kind = DeviceModem;
    modem.Name = ComboBox4->currentText();
    modem.PortIndex = SelectedIndex(ComboBox4);
    modem.CallerIdCommand = ComboBox5->currentText();
    modem.InitCommand = ComboBox6->currentText();
    modem.CallerIdCommandIndex = SelectedIndex(ComboBox5);
    modem.InitCommandIndex = SelectedIndex(ComboBox6);
    return modem;
}

QList<DeviceChoice> TMainForm::ChosenDevices() const
{
    if (RadioButton3->isChecked()) {
        DeviceChoice line;
        line.Kind = DeviceTelephonyLine;
        line.Name = ComboBox1->currentText();
        line.LineIndex = ComboBox1->currentIndex();
        if (line.LineIndex >= 0)
            line.LineDevice = ComboBox1->currentData().toUInt();
        return {line};
    }
    if (RadioButton4->isChecked())
        return {ChosenModem()};
    return {};
}

void TMainForm::onMonitor()
{
    const QList<DeviceChoice> devices = ChosenDevices();
    // A monitored line starts in service; its device tells when its server is away.
    LineDown_ = false;
    // Nothing monitored (the line did not open): the window stays and says so
    // instead of going to the notification area as if it monitored.
    if (!devices.isEmpty() && !Monitor_->start(devices))
        return;
    ShowLineService();
    GoToNotificationArea();
}

void TMainForm::TellLineNotOpened(const DeviceChoice &device, const QString &message)
{
    Label4->setText(QStringLiteral("TAPI来电设备未能打开: ") + device.Name + kTrailingBlanks);
    showMessage(message, kErrorCaption, MsgIcon::Error);
}

void TMainForm::TellDeviceFailed(const DeviceChoice &, const QString &message) { showMessage(message, kErrorCaption); }

void TMainForm::onTestModem()
{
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

void TMainForm::onExit() { close(); }

void TMainForm::GoToNotificationArea()
{
    if (Parts_.TrayAvailable()) {
        TrayIcon1->setIcon(ImageList2.value(TrayIconIndex_));
        TrayIcon1->show();
        hide();
    } else {
        // Without a notification area a hidden window could never be reached again.
        showMinimized();
    }
}

void TMainForm::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && TrayIcon1 && TrayIcon1->isVisible()) {
        // While the icon is there, minimising hides the taskbar button too.
        QTimer::singleShot(0, this, [this] {
            if (isMinimized() && TrayIcon1->isVisible())
                hide();
        });
    }
}

bool TMainForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Image2 && event->type() == QEvent::MouseButtonRelease)
        onOpenHomePage();
    return QWidget::eventFilter(watched, event);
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
    SetAutoStart(QStringLiteral("Quorix"), QCoreApplication::applicationFilePath(), on);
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

void TMainForm::Timer2Timer()
{
    Timer2->stop();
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
    TrayIcon1->setIcon(LineDown_ ? LineDownIcon_ : ImageList2.value(0));
}

void TMainForm::LineServiceChanged(const DeviceChoice &, bool inService)
{
    // The monitor speaks only of the lines it monitors; the window has one.
    LineDown_ = !inService;
    ShowLineService();
}

void TMainForm::ShowLineService()
{
    if (RadioButton3->isChecked())
        SetLabel4Line();
    TrayIcon1->setToolTip(LineDown_ ? ProgramTitle() + QStringLiteral("\n线路连接中断: ") + ComboBox1->currentText()
                                    : ProgramTitle());
    if (!IconAnimation_->isActive())
        TrayIcon1->setIcon(LineDown_ ? LineDownIcon_ : ImageList2.value(0));
}

void TMainForm::AdvanceIconAnimation()
{
    TrayIconIndex_ = (TrayIconIndex_ + 1) % int(ImageList2.size());
    TrayIcon1->setIcon(ImageList2.value(TrayIconIndex_));
}

// ---- menu ------------------------------------------------------------------------------------

void TMainForm::onAbout() { TAboutxDlg::instance(this)->exec(); }
void TMainForm::onHelp() { ShowHelpTopic(HelpFile() + QStringLiteral("::/abstract_index.htm")); }
void TMainForm::onUpdate()
{
    // The updater replaces this program's file, so the program ends at once;
    // a missing updater is not reported.
    processStarter().StartDetached(ProgramDir() + QStringLiteral("Update"), {});
    QCoreApplication::exit(0);
}
void TMainForm::onHistory()
{
    connect(THistoryForm::showHistory(Monitor_->callLog()), &THistoryForm::callerDetailsRequested, &Monitor_->session(),
            &CCallSession::ShowCallerDetails, Qt::UniqueConnection);
}
void TMainForm::onAddressBook()
{
    if (!StartAddressBook(AddressBookProgramSetting(), CWinAddrBook().Location(), processStarter(),
                          DocumentOpenerOrDesktop()))
        showMessage(QStringLiteral("通讯薄安装错误，请重新安装！"), kSystemCaption);
}
void TMainForm::onNumberLookup()
{
    connect(TPhoneQryForm::showQuery(&AreaCode_), &TPhoneQryForm::callerDetailsRequested, &Monitor_->session(),
            &CCallSession::ShowCallerDetails, Qt::UniqueConnection);
}
void TMainForm::onDataSource() { TDatabaseDlg::instance()->exec(); }

// The window comes back so another device can be chosen.
void TMainForm::onChooseDevice()
{
    showNormal();
    raise();
    activateWindow();
    TrayIcon1->hide();
}

void TMainForm::onQuit() { close(); }

} // namespace quorix
