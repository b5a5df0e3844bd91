// The update manifest NetUpdate.ini as the update server sends it, the names
// and addresses it carries, and the digest list beside it.
#include "FuzzInput.h"
#include "platform/Gbk.h"
#include "platform/UpdateFolder.h"
#include "updater/UpdateManifest.h"
#include "updater/UpdateSignature.h"

#include <cstdlib>

using namespace quorix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray ini = fuzz::bytes(data, size);
    const Manifest manifest = ParseManifest(ini);
    VersionNumber(manifest.NewVersion);
    IsUnknownVersion(manifest.NewVersion);
    // Versions order both ways alike.
    const QString other = fromGbk(ini.left(20));
    const std::optional<int> order = CompareVersionTexts(manifest.NewVersion, other);
    const std::optional<int> back = CompareVersionTexts(other, manifest.NewVersion);
    if (order.has_value() != back.has_value() || (order && *order != -*back))
        std::abort();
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
        // Nor takes a name the update keeps for itself.
        if (!UpdateOwnNameProblem(entry->RelativePath()).isEmpty())
            std::abort();
    }
    const QString address = fromGbk(ini);
    GetUrlKind(address);
    ParseFtpUrl(address, QStringLiteral("guest@"));
    AddressWithoutPassword(address);
    qint64 published = 0;
    if (UpdateSignature::ParseDigestList(ini, nullptr, &published) && published < -1)
        std::abort();
    return 0;
}
