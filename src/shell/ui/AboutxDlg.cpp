/*
 * Builds the about box, a dialog of fixed size laid out by hand, with texts from the product
 * information and two labels that open an address when clicked. Callers reach it through instance,
 * which supplies a way to create it, or through AboutxDlg, which only looks it up. It is placed
 * anew on each show event.
 */
#include "shell/ui/AboutxDlg.h"

#include "platform/ui/Banner.h"
#include "platform/ui/DesktopDocumentOpener.h"
#include "platform/ui/FormInstance.h"
#include "shell/ProductInfo.h"
#include "shell/ui/MainFormImages.h"

#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>

namespace quorix {
namespace {

// The parent owns the label, so callers keep the pointer without deleting it.
QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, const QRect &geometry)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(geometry);
    return label;
}

} // namespace

// Text and address are separate because the mail label shows the bare address but opens a mailto:
// one.
TLinkLabel::TLinkLabel(const QString &text, const QUrl &address, QWidget *parent)
    : QLabel(text, parent), Address_(address)
{
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    QPalette blue = palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    setPalette(blue);
    setCursor(Qt::PointingHandCursor);
    setToolTip(address.toString());
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent *event)
{
    QLabel::mouseReleaseEvent(event);
    // The label keeps the mouse while the button is down, so a release can arrive from outside it;
    // dragging away thus cancels the click.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    if (!DocumentOpenerOrDesktop().OpenAddress(Address_))
        qWarning("Quorix: the desktop could not open %s", qPrintable(Address_.toString()));
}

TAboutxDlg::TAboutxDlg(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutxDlg"));
    setWindowTitle(QStringLiteral("关于"));
    // The child widgets inherit this font, and the product line's bold 11 point font is derived
    // from it.
    setFont(QFont(QStringLiteral("宋体"), 9));
    setFixedSize(401, 303);

    imgIcon = makeLabel(this, "imgIcon", QString(), QRect(24, 24, 48, 48));
    imgIcon->setPixmap(ProgramIcon().pixmap(48, 48));

    lblProduct =
        makeLabel(this, "lblProduct", QStringLiteral("Quorix系列之来电显示") + VersionSuffix(), QRect(92, 26, 290, 20));
    QFont bold = font();
    bold.setBold(true);
    bold.setPointSize(11);
    lblProduct->setFont(bold);
    // All lines share one label of fixed height, which does not grow when a line is added.
    lblRights = makeLabel(this, "lblRights", RightsHolderLines().join(QLatin1Char('\n')), QRect(92, 54, 290, 40));
    lblRights->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    makeBevelLine(this, QStringLiteral("Bevel1"))->setGeometry(16, 108, 369, 2);

    lblHomeHeading = makeLabel(this, "lblHomeHeading", QStringLiteral("Quorix系列软件主页"), QRect(92, 124, 290, 18));
    lblHomePage = new TLinkLabel(ProductHomePage(), QUrl(ProductHomePage()), this);
    lblHomePage->setObjectName(QStringLiteral("lblHomePage"));
    lblHomePage->setGeometry(108, 146, 274, 18);
    lblSupportHeading = makeLabel(this, "lblSupportHeading", QStringLiteral("技术支持"), QRect(92, 178, 290, 18));
    lblSupportMail = new TLinkLabel(SupportMailAddress(), QUrl(QStringLiteral("mailto:") + SupportMailAddress()), this);
    lblSupportMail->setObjectName(QStringLiteral("lblSupportMail"));
    lblSupportMail->setGeometry(108, 200, 274, 18);

    btnOK = new QPushButton(QStringLiteral("确定"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    // (401 - 81) / 2 = 160 centres the button.
    btnOK->setGeometry(160, 256, 81, 27);
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
}

TAboutxDlg *TAboutxDlg::instance(QWidget *owner)
{
    return FormInstance<TAboutxDlg>::ensure([owner] { return std::make_unique<TAboutxDlg>(owner); });
}

void TAboutxDlg::showEvent(QShowEvent *event)
{
    // move places the frame's top left corner, so half the frame is taken off the centre: a frame
    // 400 wide on a screen spanning 0 to 1919 gets x = 959 - 200 = 759.
    QDialog::showEvent(event);
    // Centred on the screen, not over the (often hidden) main window.
    if (QScreen *s = screen())
        move(s->availableGeometry().center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
}

// Passes no maker, so unlike instance it does not ask for a dialog to be created.
TAboutxDlg *AboutxDlg() { return FormInstance<TAboutxDlg>::get(); }

} // namespace quorix
