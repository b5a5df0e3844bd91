/*
 * Shows a small loading notice with a running animation while a long load holds the thread.
 * ShowNotice creates the window on demand and forces it onto the screen, and CloseNotice destroys
 * it. Both work through the global loadingNoticeWindow, which the window's destructor also clears,
 * so the pointer does not dangle however the window goes away.
 */
#include "attribution/ui/ShowMsg.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace quorix {

TFShowMsg *loadingNoticeWindow = nullptr;

namespace {

// A 16 by 16 running animation: a magnifier circling, as while searching files.
class SearchAnimation : public QWidget {
public:
    explicit SearchAnimation(QWidget *parent) : QWidget(parent), timer_(this)
    {
        setFixedSize(16, 16);
        timer_.setInterval(100);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            // Eight steps of 100 ms make one circle in 0.8 s. The timer needs the event loop, so
            // the picture stands still while a load blocks it.
            step_ = (step_ + 1) % 8;
            update();
        });
        timer_.start();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Offsets from the centre (6, 6), clockwise from the top: step 0 gives (6, 3), step 2
        // gives (9, 6). Both tables need as many entries as the step counter's modulus.
        static constexpr int dx[8] = {0, 2, 3, 2, 0, -2, -3, -2};
        static constexpr int dy[8] = {-3, -2, 0, 2, 3, 2, 0, -2};
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette().color(QPalette::WindowText), 1.5));
        const QPointF c(6 + dx[step_], 6 + dy[step_]);
        p.drawEllipse(c, 3.5, 3.5);
        p.drawLine(c + QPointF(2.5, 2.5), c + QPointF(5.5, 5.5));
    }

private:
    QTimer timer_;
    int step_ = 0;
};

} // namespace

TFShowMsg::TFShowMsg(QWidget *parent) : QWidget(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool)
{
    setObjectName(QStringLiteral("FShowMsg"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(268, 47);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    outer->addWidget(panel);

    auto *row = new QHBoxLayout(panel);
    row->setContentsMargins(12, 4, 12, 4);
    auto *animation = new SearchAnimation(panel);
    animation->setObjectName(QStringLiteral("Animate1"));
    row->addWidget(animation);
    textLabel = new QLabel(QStringLiteral("正在加载参数..."), panel);
    textLabel->setObjectName(QStringLiteral("Label1"));
    row->addWidget(textLabel, 1);

    // Without a primary screen the window keeps its default position.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect desktop = screen->availableGeometry();
        move(desktop.center() - QPoint(width() / 2, height() / 2));
    }
}

TFShowMsg::~TFShowMsg()
{
    // The comparison keeps a second instance from clearing the pointer to the shared one.
    if (loadingNoticeWindow == this)
        loadingNoticeWindow = nullptr;
}

void TFShowMsgNotice::ShowNotice()
{
    if (!loadingNoticeWindow)
        loadingNoticeWindow = new TFShowMsg;
    loadingNoticeWindow->show();
    loadingNoticeWindow->raise();
    // The load blocks the event loop: paint now so the notice is seen.
    loadingNoticeWindow->repaint();
    // Lets pending window system events through, but holds back clicks and keys, so the user can't
    // start another action in the middle of the load.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TFShowMsgNotice::CloseNotice()
{
    if (!loadingNoticeWindow)
        return;
    TFShowMsg *notice = loadingNoticeWindow;
    // Cleared before the window goes, so code run by closing it already finds no notice.
    loadingNoticeWindow = nullptr;
    // Destroyed at once, not at the next event loop turn.
    notice->close();
    // WA_DeleteOnClose has only queued a deletion on close; deleting here drops that queued event,
    // so the window is not destroyed twice.
    delete notice;
}

} // namespace quorix
