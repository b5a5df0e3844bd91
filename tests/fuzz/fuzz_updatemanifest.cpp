// The update manifest NetUpdate.ini as the update server sends it, and the
// names and addresses it carries.
#include "FuzzInput.h"
#include "platform/Gbk.h"
#include "updater/UpdateManifest.h"

#include <cstdlib>

using namespace quorix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray ini = fuzz::bytes(data, size);
    const Manifest manifest = ParseManifest(ini);
    VersionNumber(manifest.NewVersion);
    IsUnknownVersion(manifest.NewVersion);
    for (const QString &line : manifest.UpdateFiles) {
        const std::optional<UpdateEntry> entry = ParseEntryName(EntryValue(line));
        if (!entry)
            continue;
        // An accepted name never leaves the program folder.
        const QStringList parts = entry->RelativePath().split(QLatin1Char('/'));
        if (parts.size() > 2)
            std::abort();
        for (const QString &part : parts) {
            if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..") ||
                part.contains(QLatin1Char(':')))
                std::abort();
        }
    }
    const QString address = fromGbk(ini);
    GetUrlKind(address);
    ParseFtpUrl(address, QStringLiteral("guest@"));
    AddressWithoutPassword(address);
    return 0;
}
