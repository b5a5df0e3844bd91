#pragma once

#include <QString>
#include <QUrl>

namespace quorix {

// Hands a document to the desktop to open with the user's chosen application.
// Replaceable so that tests can see what would open without starting anything.
class IDocumentOpener {
public:
    virtual ~IDocumentOpener() = default;
    virtual bool Open(const QString &path) = 0;
    // Hands an address (a web page, a mail address) to the desktop's handler
    // for its scheme. An opener that only knows files opens local ones.
    virtual bool OpenAddress(const QUrl &address) { return address.isLocalFile() && Open(address.toLocalFile()); }
};

// Installed<IDocumentOpener> replaces the desktop's opener (tests).

// Whether a text names an existing document that may be handed to the desktop:
// a regular file that is not executable and is neither a program nor a script
// nor a launcher by its content or name. Database content decides the text, so
// nothing that could run code passes.
bool IsOpenableDocument(const QString &path);

} // namespace quorix
