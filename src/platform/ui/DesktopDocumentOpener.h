#pragma once

#include "platform/DocumentOpener.h"

namespace quorix {

// Opens documents through the desktop's file associations (xdg-open).
class DesktopDocumentOpener final : public IDocumentOpener {
public:
    bool Open(const QString &path) override;
    bool OpenAddress(const QUrl &address) override;
};

// The installed opener, or the desktop's when none is installed.
IDocumentOpener &DocumentOpenerOrDesktop();

} // namespace quorix
