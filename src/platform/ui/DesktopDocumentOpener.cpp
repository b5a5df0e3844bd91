/*
 * Hands local paths and addresses to Qt's desktop services, and picks the opener that callers use.
 */
#include "platform/ui/DesktopDocumentOpener.h"

#include "platform/Installed.h"

#include <QDesktopServices>
#include <QUrl>

namespace quorix {

bool DesktopDocumentOpener::Open(const QString &path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

bool DesktopDocumentOpener::OpenAddress(const QUrl &address) { return QDesktopServices::openUrl(address); }

IDocumentOpener &DocumentOpenerOrDesktop()
{
    static DesktopDocumentOpener desktop;
    // Looked up on every call, so an opener installed after the first call is still used.
    IDocumentOpener *opener = Installed<IDocumentOpener>::get();
    return opener ? *opener : desktop;
}

} // namespace quorix
