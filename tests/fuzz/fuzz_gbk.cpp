// GBK text from files and senders: decoding, cutting, encoding back.
#include "FuzzInput.h"
#include "platform/Gbk.h"

#include <cstdlib>

using namespace quorix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray gbk = fuzz::bytes(data, size);
    const QString text = fromGbk(gbk);
    const QByteArray back = toGbk(text);
    // Every valid character comes back as it was.
    if (text.indexOf(QChar(0xFFFD)) < 0 && back != gbk)
        std::abort();
    for (qsizetype i = 0; i < gbk.size(); ++i) {
        const int n = gbkCharLength(gbk.constData() + i, gbk.size() - i);
        if (n < 1 || n > 2 || i + n > gbk.size())
            std::abort();
    }
    const qsizetype limit = size == 0 ? 0 : qsizetype(data[0] % 64);
    const QByteArray cut = truncateGbk(gbk, limit);
    if (cut.size() > limit || !gbk.startsWith(cut))
        std::abort();
    // Never half a character: the cut text decodes to a prefix of the whole.
    if (!text.startsWith(fromGbk(cut)))
        std::abort();
    return 0;
}
