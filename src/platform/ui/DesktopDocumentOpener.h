#pragma once

#include "platform/DocumentOpener.h"

namespace quorix {

// Opens documents through the desktop's file associations (xdg-open).
class DesktopDocumentOpener final : public IDocumentOpener {
public:
    bool Open(const QString &path) override;
};

// The installed opener, or the desktop's when none is installed.
IDocumentOpener &DocumentOpenerOrDesktop();

} // namespace quorix
