// Settings read once per use: the first line names the section, the second
// the key, the rest is the file. The snapshot must answer as the single-key
// reader does.
#include "FuzzInput.h"
#include "platform/Gbk.h"
#include "platform/PrivateProfile.h"

#include <cstdlib>

using namespace quorix;
namespace PP = quorix::PrivateProfile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QByteArray content = fuzz::bytes(data, size);
    const QString section = fromGbk(fuzz::takeLine(content));
    const QString key = fromGbk(fuzz::takeLine(content));

    const PP::Snapshot snapshot = PP::Snapshot::fromContent(content);
    const std::optional<QByteArray> value = PP::findValue(content, section, key);
    const QString fallback = QStringLiteral("缺省");
    for (const int room : {1, 2, 8, 256}) {
        const QString expected = fromGbk(truncateGbk(value ? *value : toGbk(fallback), room - 1));
        if (snapshot.readString(section, key, fallback, room) != expected)
            std::abort();
    }
    if (snapshot.readInt(section, key, -7) != (value ? PP::intValue(*value) : -7))
        std::abort();
    return 0;
}
