/*
 * Decides whether a path may be handed to the desktop as a document. The first refusal ends the
 * checks: blank text, a missing file, a target that is not a regular file, an execute bit, and
 * last a MIME type from the runnable table. True therefore means that none of these matched.
 */
#include "platform/DocumentOpener.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>

namespace quorix {
namespace {

// Types that run code when "opened", whatever their permission bits say.
const char *const kRunnableTypes[] = {
    "application/x-executable",
    "application/x-pie-executable",
    "application/x-sharedlib",
    "application/x-shellscript",
    "application/x-desktop",
    "application/x-ms-dos-executable",
    "application/x-msdownload",
    "application/x-msi",
    "application/x-ms-shortcut",
    "application/x-java-archive",
    "application/x-java",
    "application/x-python-bytecode",
    "text/x-python",
    "text/x-python3",
    "application/x-perl",
    "text/x-perl",
    "application/x-ruby",
    "text/x-ruby",
    "application/x-php",
    "text/x-php",
    "application/javascript",
    "text/javascript",
    "application/x-csh",
    "text/x-csh",
    "application/x-bat",
    "text/x-tcl",
    "application/x-tcl",
    "application/x-awk",
    "text/x-lua",
    "application/x-appimage",
    "application/x-flatpak",
    "application/vnd.flatpak.ref",
    "application/x-deb",
    "application/vnd.debian.binary-package",
    "application/x-rpm",
    "application/x-executable-script",
};

// inherits makes a listed type cover its descendants, so a type missing from the table is still
// refused when one of its ancestors is there.
bool isRunnable(const QMimeType &type)
{
    for (const char *name : kRunnableTypes) {
        const QString n = QLatin1String(name);
        if (type.name() == n || type.inherits(n))
            return true;
    }
    return false;
}

} // namespace

bool IsOpenableDocument(const QString &path)
{
    if (path.trimmed().isEmpty())
        return false;
    const QFileInfo info(path);
    if (!info.exists())
        return false;
    // Follow a link to what it names; that is what would be opened.
    const QFileInfo target(info.canonicalFilePath());
    if (!target.isFile())
        return false;
    constexpr QFile::Permissions anyExecute = QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther | QFile::ExeUser;
    // One bit is enough, whoever it is for: mode 0654 is refused for the group's bit alone.
    if (target.permissions() & anyExecute)
        return false;
    const QMimeDatabase db;
    // The three matches can disagree, and one runnable answer refuses the file: a shell script
    // named notes.txt shows in its content, an empty run.sh only in its name.
    if (isRunnable(db.mimeTypeForFile(target, QMimeDatabase::MatchContent)) ||
        isRunnable(db.mimeTypeForFile(target, QMimeDatabase::MatchExtension)) ||
        isRunnable(db.mimeTypeForFile(target, QMimeDatabase::MatchDefault)))
        return false;
    return true;
}

} // namespace quorix
