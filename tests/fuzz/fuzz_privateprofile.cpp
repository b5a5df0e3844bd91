// Settings files: the first line names the section, the second the key, the
// rest is the file.
#include "FuzzInput.h"
#include "platform/Gbk.h"
#include "platform/PrivateProfile.h"

#include <QRegularExpression>

#include <cstdlib>

using namespace quorix;
namespace PP = quorix::PrivateProfile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QByteArray content = fuzz::bytes(data, size);
    const QString section = fromGbk(fuzz::takeLine(content));
    const QString key = fromGbk(fuzz::takeLine(content));

    if (const std::optional<QByteArray> value = PP::findValue(content, section, key))
        PP::intValue(*value);

    const QString value = QStringLiteral("v 1");
    const QByteArray written = PP::withValue(content, section, key, value);
    // Plain names are found again with the value just written.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9]+$"));
    if (plain.match(section).hasMatch() && plain.match(key).hasMatch() &&
        PP::findValue(written, section, key) != toGbk(value))
        std::abort();
    return 0;
}
