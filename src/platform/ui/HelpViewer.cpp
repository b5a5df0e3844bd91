/*
 * Shows pages of a help folder in one reused browser window. ShowHelpTopic splits the address into
 * folder and page and checks both before it touches the window, so a bad address leaves an open
 * topic as it was. The window comes from FormInstance, which makes it on first use.
 */
#include "platform/ui/HelpViewer.h"

#include "platform/MessageBox.h"
#include "platform/ProgramDir.h"
#include "platform/ui/FormInstance.h"

#include <QFileInfo>
#include <QUrl>

namespace quorix {
namespace {

void reportHelpError()
{
    showMessage(QStringLiteral("对不起，打开帮助文件出错！"), kErrorCaption, MsgIcon::None, MsgButtons::Ok);
}

} // namespace

QString HelpFile() { return ShippedDir() + QStringLiteral("Quoria.CHM"); }

THelpViewer::THelpViewer(QWidget *parent) : QTextBrowser(parent)
{
    setObjectName(QStringLiteral("HelpViewer"));
    setWindowTitle(QStringLiteral("Quorix 帮助"));
    // Closing only hides the window, so the next topic reuses it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Pages link only to each other; nothing leaves the bundle.
    setOpenExternalLinks(false);
    setOpenLinks(true);
    resize(640, 520);
}

THelpViewer *THelpViewer::instance(bool create)
{
    if (!create)
        return FormInstance<THelpViewer>::get();
    return FormInstance<THelpViewer>::ensure([] { return std::make_unique<THelpViewer>(); });
}

bool ShowHelpTopic(const QString &address)
{
    // "/q/Quoria.CHM::/a.htm" gives the folder "/q/Quoria.CHM" and the page "a.htm" (3 skips
    // "::/"). Without the separator the whole address is the folder; with nothing after it the
    // page is empty and is refused below.
    const qsizetype sep = address.indexOf(QStringLiteral("::/"));
    const QString bundle = sep < 0 ? address : address.left(sep);
    const QString page = sep < 0 ? QStringLiteral("abstract_index.htm") : address.mid(sep + 3);
    const QFileInfo bundleInfo(bundle);
    const QFileInfo pageInfo(bundle + QLatin1Char('/') + page);
    // The page must lie inside the bundle and exist.
    if (!bundleInfo.isDir() || page.isEmpty() || page.contains(QStringLiteral("..")) || !pageInfo.isFile()) {
        reportHelpError();
        return false;
    }
    THelpViewer *viewer = THelpViewer::instance();
    // Set before the source, because loading the page already looks up relative names here.
    viewer->setSearchPaths({bundleInfo.absoluteFilePath()});
    viewer->setSource(QUrl::fromLocalFile(pageInfo.absoluteFilePath()));
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
    return true;
}

} // namespace quorix
