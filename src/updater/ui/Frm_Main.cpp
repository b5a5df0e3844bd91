/*
 * Shows the update window and is the view that CUpdater reports to. The update runs synchronously
 * inside onUpdate, on the window's own thread, so clicks are handled only when Work processes
 * events. A disabled updateButton marks a running update: closeEvent and onLeaveOrStop both go by
 * it. A stop request travels through CancelRequested_, which Work returns to the transfer as
 * false.
 */
#include "updater/ui/Frm_Main.h"

#include "platform/MessageBox.h"

#include <QApplication>
#include <QCloseEvent>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>

#include <algorithm>
#include <limits>

namespace quorix {
namespace {

const QString kWelcome = QStringLiteral("欢迎使用升级程序");
const QString kLeave = QStringLiteral("退出程序");
const QString kStop = QStringLiteral("中断升级");

// The progress bar counts in int, so byte counts are limited to its range: 3221225472 bytes become
// 2147483647, and a negative count becomes 0.
int progressValue(qint64 bytes) { return int(std::clamp<qint64>(bytes, 0, std::numeric_limits<int>::max())); }

QPixmap decoration(int width, int height)
{
    QPixmap pixmap(width, height);
    QPainter painter(&pixmap);
    QLinearGradient gradient(0, 0, 0, height);
    gradient.setColorAt(0, QColor(0x1f, 0x4e, 0x9a));
    gradient.setColorAt(1, QColor(0x8f, 0xb8, 0xe8));
    painter.fillRect(pixmap.rect(), gradient);
    painter.setPen(Qt::white);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(18);
    font.setBold(true);
    painter.setFont(font);
    // The lower third is left out of the text area, so the word sits above the middle: of 229
    // pixels, 76 are cut and the text is centred in the upper 153.
    painter.drawText(pixmap.rect().adjusted(0, 0, 0, -height / 3), Qt::AlignCenter, QStringLiteral("Quorix"));
    return pixmap;
}

QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, const QRect &geometry)
{
    // The parent owns the label and deletes it.
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(geometry);
    return label;
}

} // namespace

// The updater receives *this while the labels and bars do not exist yet, so it may only keep the
// reference; calls to the view have to wait until the body has run.
TFrm_Main::TFrm_Main(UpdaterSettings settings, std::function<QString()> askPassword, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      Updater_(std::make_unique<CUpdater>(std::move(settings), *this)), AskPassword_(std::move(askPassword))
{
    setObjectName(QStringLiteral("Frm_Main"));
    setWindowTitle(QStringLiteral("在线智能升级程序"));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);
    setGeometry(276, 177, 434, 273);
    setFixedSize(434, 273);

    picture = makeLabel(this, "Image1", QString(), QRect(0, 3, 115, 229));
    picture->setPixmap(decoration(115, 229));

    captionLabel = makeLabel(this, "Panel1", kWelcome, QRect(119, 11, 300, 33));
    captionLabel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    captionLabel->setAlignment(Qt::AlignCenter);
    QFont bold = font;
    bold.setPixelSize(13);
    bold.setBold(true);
    captionLabel->setFont(bold);

    statusLabel = makeLabel(this, "Label3", QString(), QRect(126, 64, 297, 13));
    currentProgressLabel = makeLabel(this, "Label1", QStringLiteral("当前进度"), QRect(118, 106, 55, 13));
    currentProgress = new QProgressBar(this);
    currentProgress->setObjectName(QStringLiteral("PB_Cur"));
    currentProgress->setGeometry(177, 102, 242, 17);
    currentProgress->setTextVisible(false);
    currentProgress->setRange(0, 100);
    currentProgress->setValue(0);
    wholeProgressLabel = makeLabel(this, "Label2", QStringLiteral("整体进度"), QRect(119, 144, 55, 13));
    wholeProgress = new QProgressBar(this);
    wholeProgress->setObjectName(QStringLiteral("PB_Whole"));
    wholeProgress->setGeometry(179, 143, 240, 18);
    wholeProgress->setTextVisible(false);
    wholeProgress->setRange(0, 100);
    wholeProgress->setValue(0);

    updateButton = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload), QStringLiteral("升级程序"), this);
    updateButton->setObjectName(QStringLiteral("btn_Update"));
    updateButton->setGeometry(125, 181, 117, 41);
    leaveButton = new QPushButton(style()->standardIcon(QStyle::SP_DialogCloseButton), kLeave, this);
    leaveButton->setObjectName(QStringLiteral("Btn_Cancel"));
    leaveButton->setGeometry(295, 182, 111, 41);
    setTabOrder(updateButton, leaveButton);

    connect(updateButton, &QPushButton::clicked, this, &TFrm_Main::onUpdate);
    connect(leaveButton, &QPushButton::clicked, this, &TFrm_Main::onLeaveOrStop);
}

TFrm_Main::~TFrm_Main() = default;

void TFrm_Main::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window can be shown more than once, for example after being minimised; the settings are
    // read only the first time.
    if (!Shown_) {
        Shown_ = true;
        greetAndReadSettings();
    }
}

void TFrm_Main::greetAndReadSettings()
{
    captionLabel->setText(kWelcome);
    Updater_->ReadSettings();
}

void TFrm_Main::closeEvent(QCloseEvent *event)
{
    // The update runs inside the button's handler; closing now would pull the
    // window away under it, so the close box asks to stop instead.
    if (!updateButton->isEnabled()) {
        event->ignore();
        onLeaveOrStop();
        return;
    }
    event->accept();
}

void TFrm_Main::onUpdate()
{
    // Covers an update started before the window was shown; without it DownloadBase would still be
    // empty.
    if (!Shown_) {
        Shown_ = true;
        greetAndReadSettings();
    }
    ProgressFormat = QStringLiteral("正在下载新版本文件%S,请稍候...");
    // A stop request left from an earlier run would end this one at its first progress report.
    CancelRequested_ = false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // From here until it is enabled again, the disabled button tells closeEvent and onLeaveOrStop
    // that an update is running, and keeps a second one from starting inside the first.
    updateButton->setEnabled(false);
    leaveButton->setText(kStop);
    QString error;
    const bool completed = Updater_->RunUpdate(ProgressFormat, &error);
    if (completed)
        showMessage(QStringLiteral("恭喜，程序已经升级到最新版本"), kSystemCaption, MsgIcon::Information);
    else if (!error.isEmpty())
        showMessage(error, QString(), MsgIcon::Error);
    updateButton->setEnabled(true);
    // Nothing runs that could be stopped: the button leaves again.
    leaveButton->setText(kLeave);
    QApplication::restoreOverrideCursor();
    currentProgress->setValue(0);
    wholeProgress->setValue(0);
    // Works only after the button has been enabled again above, since closeEvent would otherwise
    // refuse and ask about stopping.
    if (completed)
        close();
}

void TFrm_Main::onLeaveOrStop()
{
    // Leaving needs a clear Yes, while stopping a running update below goes ahead on any answer
    // but No.
    if (updateButton->isEnabled()) {
        if (showMessage(QStringLiteral("确认要退出程序吗？"), kSystemCaption, MsgIcon::Question, MsgButtons::YesNo) ==
            MsgResult::Yes)
            close();
        return;
    }
    if (showMessage(QStringLiteral("文件还没有下载完毕，确认要中断吗？"), kSystemCaption, MsgIcon::Question,
                    MsgButtons::YesNo) != MsgResult::No) {
        // The transfer stops at its next progress report (a stop asked for
        // between transfers, at the next one's first); the update then says so.
        CancelRequested_ = true;
        statusLabel->setText(QStringLiteral("正在中断升级..."));
    }
}

void TFrm_Main::WorkBegin(qint64 expected)
{
    // An unknown length falls back to the size the FTP server gave. The maximum is at least 1,
    // because a range of 0 to 0 turns a QProgressBar into a busy indicator.
    const qint64 maximum = expected > 0 ? expected : Updater_->FtpFileSize;
    currentProgress->setRange(0, progressValue(std::max<qint64>(maximum, 1)));
    currentProgress->setValue(0);
}

bool TFrm_Main::Work(qint64 done, qint64 total)
{
    // Catches a stop asked for before this report, so no further bytes are counted.
    if (CancelRequested_)
        return false;
    if (total > 0 && currentProgress->maximum() != progressValue(total))
        currentProgress->setMaximum(progressValue(total));
    // Held to the maximum, because QProgressBar ignores a value outside its range and the bar
    // would stand still.
    currentProgress->setValue(std::min(progressValue(done), currentProgress->maximum()));
    // Lets the stop button and the close box react during the transfer. Their handlers may set
    // CancelRequested_, which is why it is read again afterwards.
    QCoreApplication::processEvents();
    return !CancelRequested_;
}

void TFrm_Main::WorkEnd() { currentProgress->setValue(0); }

void TFrm_Main::SetStatus(const QString &text)
{
    statusLabel->setText(text);
    // Painted at once, because the next step may block for a while without returning to the event
    // loop.
    repaint();
}

void TFrm_Main::SetCaption(const QString &text) { captionLabel->setText(text); }

void TFrm_Main::SetWholeRange(int maximum)
{
    wholeProgress->setRange(0, maximum);
    wholeProgress->setValue(0);
}

void TFrm_Main::StepWhole()
{
    // Limited to the maximum, so an extra step leaves a full bar as it is. The repaint also brings
    // out a caption set just before.
    wholeProgress->setValue(std::min(wholeProgress->value() + 1, wholeProgress->maximum()));
    repaint();
}

QString TFrm_Main::AskFtpPassword()
{
    // A supplied function takes the place of the dialog, so the password can come from elsewhere
    // without a question on screen.
    if (AskPassword_)
        return AskPassword_();
    bool ok = false;
    const QString password = QInputDialog::getText(this, QStringLiteral("输入框"), QStringLiteral("请输入登陆ftp密码"),
                                                   QLineEdit::Password, QString(), &ok);
    return ok ? password : QString();
}

bool TFrm_Main::AskFetchSameVersion()
{
    return showMessage(QStringLiteral("系统已经是最新版本了，是否还要升级？"), kSystemCaption, MsgIcon::Question,
                       MsgButtons::YesNo) == MsgResult::Yes;
}

HalfFetchedChoice TFrm_Main::AskHalfFetched()
{
    switch (showMessage(QStringLiteral("系统检查到原先文件未下载完毕，是否续传？"), kSystemCaption, MsgIcon::Question,
                        MsgButtons::YesNoCancel)) {
    case MsgResult::Yes:
        return HalfFetchedChoice::Continue;
    case MsgResult::No:
        return HalfFetchedChoice::StartAgain;
    // Cancel, or a box closed without an answer, leaves the installed file untouched.
    default:
        return HalfFetchedChoice::Leave;
    }
}

// Returns only after the message box is answered, so the update waits here before it writes its
// log line.
void TFrm_Main::ReportFailure(const QString &message) { showMessage(message, kSystemCaption, MsgIcon::Error); }

} // namespace quorix
