/*
 * Builds fixed-height dialog decorations from plain Qt widgets, placed at pixel positions without
 * a layout; each belongs to its Qt parent, so the panel's parts are freed with the panel.
 */
#include "platform/ui/Banner.h"

#include <QLabel>
#include <QStyle>

namespace quorix {

QFrame *makeBevelLine(QWidget *parent, const QString &objectName)
{
    auto *line = new QFrame(parent);
    line->setObjectName(objectName);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setFixedHeight(2);
    return line;
}

QFrame *makeBannerPanel(QWidget *parent, const QString &text, int pictureLeft)
{
    auto *panel = new QFrame(parent);
    panel->setObjectName(QStringLiteral("Panel5"));
    panel->setFixedHeight(41);
    // Without this the child frame would not paint the white Window colour set below.
    panel->setAutoFillBackground(true);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, Qt::white);
    panel->setPalette(pal);

    auto *label = new QLabel(text, panel);
    label->setObjectName(QStringLiteral("Label4"));
    label->move(24, 14);
    label->adjustSize();

    auto *picture = new QLabel(panel);
    picture->setObjectName(QStringLiteral("Image2"));
    picture->setGeometry(pictureLeft, 8, 33, 33);
    picture->setPixmap(panel->style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));

    QFrame *bevel = makeBevelLine(panel, QStringLiteral("Bevel2"));
    // 39 + 2 = 41 puts the line on the panel's last two rows; the panel clips the width it does
    // not need.
    bevel->setGeometry(0, 39, 2000, 2);
    return panel;
}

} // namespace quorix
