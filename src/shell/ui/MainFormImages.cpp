#include "shell/ui/MainFormImages.h"

#include <QApplication>
#include <QFile>
#include <QIconEngine>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>

#include <algorithm>
#include <map>
#include <utility>

// The icon's resource lives in a static library; nothing else would pull it in.
static void initProgramIconResource() { Q_INIT_RESOURCE(ProgramIcon); }

namespace quorix {
namespace {

constexpr int kSize = 16;

QPixmap blank(int size = kSize)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    return pm;
}

// A telephone handset lying across the square, scaled to `size`.
void drawHandset(QPainter &p, int size, const QColor &colour)
{
    const qreal s = size / 16.0;
    QPainterPath path;
    path.moveTo(2 * s, 5 * s);
    path.cubicTo(2 * s, 2 * s, 14 * s, 2 * s, 14 * s, 5 * s);
    path.lineTo(14 * s, 7 * s);
    path.lineTo(11 * s, 7 * s);
    path.lineTo(10.5 * s, 5.5 * s);
    path.cubicTo(9 * s, 5 * s, 7 * s, 5 * s, 5.5 * s, 5.5 * s);
    path.lineTo(5 * s, 7 * s);
    path.lineTo(2 * s, 7 * s);
    path.closeSubpath();
    p.setPen(QPen(colour.darker(160), 0.8 * s));
    p.setBrush(colour);
    p.drawPath(path);
    // The cradle.
    QPainterPath base;
    base.moveTo(4 * s, 9 * s);
    base.lineTo(12 * s, 9 * s);
    base.lineTo(14 * s, 14.5 * s);
    base.lineTo(2 * s, 14.5 * s);
    base.closeSubpath();
    p.drawPath(base);
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(8 * s, 11.8 * s), 1.6 * s, 1.6 * s);
}

enum class IconLook { Resting, Ringing, LineDown };

constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// The program's icon drawn from its SVG at the sizes asked for, each once.
// Drawing every size up front cost the start more than anything else the
// main window made, while the window and the notification area ask for a
// few of them, and only once the window is on the screen.
class SvgIconEngine final : public QIconEngine {
public:
    explicit SvgIconEngine(QByteArray svg) : svg_(std::move(svg)) {}

    QIconEngine *clone() const override { return new SvgIconEngine(*this); }
    QString key() const override { return QStringLiteral("QuorixSvgIcon"); }
    bool isNull() override { return svg_.isEmpty(); }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (int size : kIconSizes)
            sizes.append(QSize(size, size));
        return sizes;
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min(size.width(), size.height());
        return QSize(side, side);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State) override
    {
        const int side = std::min(size.width(), size.height());
        if (side <= 0 || svg_.isEmpty())
            return QPixmap();
        auto drawn = drawn_.find(side);
        if (drawn == drawn_.end())
            drawn = drawn_.emplace(side, render(side)).first;
        if (mode == QIcon::Normal || mode == QIcon::Active)
            return drawn->second;
        // Disabled and selected looks as the style makes them for any icon.
        QStyleOption option;
        option.palette = QGuiApplication::palette();
        return QApplication::style()->generatedIconPixmap(mode, drawn->second, &option);
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }

private:
    QPixmap render(int size) const
    {
        QSvgRenderer renderer(svg_);
        QPixmap pm = blank(size);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(0, 0, size, size));
        p.end();
        return pm;
    }

    QByteArray svg_;
    std::map<int, QPixmap> drawn_; // by side
};

// While a call rings the tile turns red; while the line's server is away, grey.
QIcon programIcon(IconLook look)
{
    initProgramIconResource();
    QByteArray svg;
    QFile file(QStringLiteral(":/quorix/quorix.svg"));
    if (file.open(QIODevice::ReadOnly))
        svg = file.readAll();
    if (look == IconLook::Ringing)
        svg.replace("#3a8ee6", "#f05050").replace("#1e6ec8", "#d01e1e").replace("#0f4a8c", "#7a1010");
    else if (look == IconLook::LineDown)
        svg.replace("#3a8ee6", "#a0a0a0").replace("#1e6ec8", "#808080").replace("#0f4a8c", "#505050");
    return QIcon(new SvgIconEngine(std::move(svg)));
}

QIcon menuImage(int index)
{
    QPixmap pm = blank();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    switch (index) {
    case 0: // help: a blue disc with a question mark
        p.setBrush(QColor(40, 100, 210));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(1, 1, 14, 14));
        p.setPen(Qt::white);
        p.setFont(QFont(QStringLiteral("Sans"), 8, QFont::Bold));
        p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QStringLiteral("?"));
        break;
    case 1: // address book: a bound book
        p.setPen(QColor(90, 60, 20));
        p.setBrush(QColor(200, 150, 70));
        p.drawRect(QRectF(3.5, 1.5, 10, 13));
        p.setBrush(QColor(120, 80, 30));
        p.drawRect(QRectF(2.5, 1.5, 2, 13));
        p.setPen(Qt::white);
        p.drawLine(QPointF(7, 5), QPointF(12, 5));
        p.drawLine(QPointF(7, 8), QPointF(12, 8));
        break;
    case 2: // device choice: a handset
        drawHandset(p, kSize, QColor(30, 110, 200));
        break;
    case 3: // data source: a cylinder
        p.setPen(QColor(20, 90, 40));
        p.setBrush(QColor(70, 170, 90));
        p.drawRect(QRectF(3, 4, 10, 9));
        p.drawEllipse(QRectF(3, 11, 10, 4));
        p.setBrush(QColor(120, 210, 140));
        p.drawEllipse(QRectF(3, 2, 10, 4));
        break;
    case 4: // close: a red cross
        p.setPen(QPen(QColor(200, 30, 30), 2.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4, 4), QPointF(12, 12));
        p.drawLine(QPointF(12, 4), QPointF(4, 12));
        break;
    case 5: // history: a clock
        p.setPen(QColor(60, 60, 60));
        p.setBrush(QColor(250, 240, 200));
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.drawLine(QPointF(8, 8), QPointF(8, 4));
        p.drawLine(QPointF(8, 8), QPointF(11, 9.5));
        break;
    default:
        break;
    }
    p.end();
    return QIcon(pm);
}

} // namespace

QList<QIcon> MenuImages()
{
    QList<QIcon> images;
    for (int i = 0; i < 6; ++i)
        images.append(menuImage(i));
    return images;
}

QList<QIcon> TrayImages() { return {programIcon(IconLook::Resting), programIcon(IconLook::Ringing)}; }

QIcon LineDownTrayIcon() { return programIcon(IconLook::LineDown); }

QPixmap BannerPixmap(int width, int height)
{
    QPixmap pm(width, height);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, width, 0);
    g.setColorAt(0, QColor(20, 70, 150));
    g.setColorAt(1, QColor(90, 170, 230));
    p.fillRect(pm.rect(), g);
    p.save();
    p.translate(6, (height - 36) / 2.0);
    drawHandset(p, 36, QColor(250, 250, 250));
    p.restore();
    p.setPen(Qt::white);
    QFont f(QStringLiteral("宋体"), 14, QFont::Bold);
    p.setFont(f);
    p.drawText(QRect(52, 0, width - 56, height), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Quorix 来电显示"));
    p.end();
    return pm;
}

QIcon LineConfigIcon()
{
    QPixmap pm = blank();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // A spanner over a small handset.
    drawHandset(p, kSize, QColor(120, 120, 120));
    p.setPen(QPen(QColor(40, 40, 40), 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5, 12), QPointF(12, 5));
    p.setBrush(QColor(40, 40, 40));
    p.drawEllipse(QPointF(12.5, 4.5), 2.2, 2.2);
    p.end();
    return QIcon(pm);
}

QIcon ProgramIcon() { return programIcon(IconLook::Resting); }

} // namespace quorix
