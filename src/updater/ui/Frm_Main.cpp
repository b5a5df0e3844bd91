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
    painter.drawText(pixmap.rect().adjusted(0, 0, 0, -height / 3), Qt::AlignCenter, QStringLiteral("Quorix"));
    return pixmap;
}

QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, const QRect &geometry)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(geometry);
    return label;
}

} // namespace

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

    Image1 = makeLabel(this, "Image1", QString(), QRect(0, 3, 115, 229));
    Image1->setPixmap(decoration(115, 229));

    Panel1 = makeLabel(this, "Panel1", kWelcome, QRect(119, 11, 300, 33));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setAlignment(Qt::AlignCenter);
    QFont bold = font;
    bold.setPixelSize(13);
    bold.setBold(true);
    Panel1->setFont(bold);

    Label3 = makeLabel(this, "Label3", QString(), QRect(126, 64, 297, 13));
    Label1 = makeLabel(this, "Label1", QStringLiteral("当前进度"), QRect(118, 106, 55, 13));
    PB_Cur = new QProgressBar(this);
    PB_Cur->setObjectName(QStringLiteral("PB_Cur"));
    PB_Cur->setGeometry(177, 102, 242, 17);
    PB_Cur->setTextVisible(false);
    PB_Cur->setRange(0, 100);
    PB_Cur->setValue(0);
    Label2 = makeLabel(this, "Label2", QStringLiteral("整体进度"), QRect(119, 144, 55, 13));
    PB_Whole = new QProgressBar(this);
    PB_Whole->setObjectName(QStringLiteral("PB_Whole"));
    PB_Whole->setGeometry(179, 143, 240, 18);
    PB_Whole->setTextVisible(false);
    PB_Whole->setRange(0, 100);
    PB_Whole->setValue(0);

    btn_Update = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload), QStringLiteral("升级程序"), this);
    btn_Update->setObjectName(QStringLiteral("btn_Update"));
    btn_Update->setGeometry(125, 181, 117, 41);
    Btn_Cancel = new QPushButton(style()->standardIcon(QStyle::SP_DialogCloseButton), kLeave, this);
    Btn_Cancel->setObjectName(QStringLiteral("Btn_Cancel"));
    Btn_Cancel->setGeometry(295, 182, 111, 41);
    setTabOrder(btn_Update, Btn_Cancel);

    connect(btn_Update, &QPushButton::clicked, this, &TFrm_Main::btn_UpdateClick);
    connect(Btn_Cancel, &QPushButton::clicked, this, &TFrm_Main::Btn_CancelClick);
}

TFrm_Main::~TFrm_Main() = default;

void TFrm_Main::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!Shown_) {
        Shown_ = true;
        FormShow();
    }
}

void TFrm_Main::FormShow()
{
    Panel1->setText(kWelcome);
    Updater_->ReadSettings();
}

void TFrm_Main::closeEvent(QCloseEvent *event)
{
    // The update runs inside the button's handler; closing now would pull the
    // window away under it, so the close box asks to stop instead.
    if (!btn_Update->isEnabled()) {
        event->ignore();
        Btn_CancelClick();
        return;
    }
    event->accept();
}

void TFrm_Main::btn_UpdateClick()
{
    if (!Shown_) {
        Shown_ = true;
        FormShow();
    }
    ProgressFormat = QStringLiteral("正在下载新版本文件%S,请稍候...");
    QApplication::setOverrideCursor(Qt::WaitCursor);
    btn_Update->setEnabled(false);
    Btn_Cancel->setText(kStop);
    QString error;
    const bool completed = Updater_->RunUpdate(ProgressFormat, &error);
    if (completed)
        showMessage(QStringLiteral("恭喜，程序已经升级到最新版本"), kSystemCaption, MsgIcon::Information);
    else if (!error.isEmpty())
        showMessage(error, QString(), MsgIcon::Error);
    btn_Update->setEnabled(true);
    QApplication::restoreOverrideCursor();
    PB_Cur->setValue(0);
    PB_Whole->setValue(0);
    if (completed)
        close();
}

void TFrm_Main::Btn_CancelClick()
{
    if (btn_Update->isEnabled()) {
        if (showMessage(QStringLiteral("确认要退出程序吗？"), kSystemCaption, MsgIcon::Question, MsgButtons::YesNo) ==
            MsgResult::Yes)
            close();
        return;
    }
    if (showMessage(QStringLiteral("文件还没有下载完毕，确认要中断吗？"), kSystemCaption, MsgIcon::Question,
                    MsgButtons::YesNo) != MsgResult::No)
        CancelRequested_ = true;
}

void TFrm_Main::WorkBegin(qint64 expected)
{
    CancelRequested_ = false;
    const qint64 maximum = expected > 0 ? expected : Updater_->FtpFileSize;
    PB_Cur->setRange(0, progressValue(std::max<qint64>(maximum, 1)));
    PB_Cur->setValue(0);
}

bool TFrm_Main::Work(qint64 done, qint64 total)
{
    if (CancelRequested_)
        return false;
    if (total > 0 && PB_Cur->maximum() != progressValue(total))
        PB_Cur->setMaximum(progressValue(total));
    PB_Cur->setValue(std::min(progressValue(done), PB_Cur->maximum()));
    QCoreApplication::processEvents();
    return !CancelRequested_;
}

void TFrm_Main::WorkEnd() { PB_Cur->setValue(0); }

void TFrm_Main::SetStatus(const QString &text)
{
    Label3->setText(text);
    repaint();
}

void TFrm_Main::SetCaption(const QString &text) { Panel1->setText(text); }

void TFrm_Main::SetWholeRange(int maximum)
{
    PB_Whole->setRange(0, maximum);
    PB_Whole->setValue(0);
}

void TFrm_Main::StepWhole()
{
    PB_Whole->setValue(std::min(PB_Whole->value() + 1, PB_Whole->maximum()));
    repaint();
}

QString TFrm_Main::AskFtpPassword()
{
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
    default:
        return HalfFetchedChoice::Leave;
    }
}

void TFrm_Main::ReportFailure(const QString &message) { showMessage(message, kSystemCaption, MsgIcon::Error); }

} // namespace quorix
