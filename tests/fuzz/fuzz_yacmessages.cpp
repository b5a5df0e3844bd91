// What a YAC sender writes, read in chunks cut where the input's first bytes say.
#include "FuzzInput.h"
#include "NumberAsSent.h"
#include "callid/line/yac/YacMessages.h"

#include <cstdlib>

using namespace quorix;

namespace {

void check(const QByteArray &message) { fuzz::checkNumberAsSent(parseYacMessage(message).number); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    YacMessageReader reader;
    QList<QByteArray> pieces = fuzz::chunks(data, size);
    const QByteArray unread = pieces.isEmpty() ? QByteArray() : pieces.takeLast();
    for (const QByteArray &piece : std::as_const(pieces)) {
        // The reader is given no more than it asks for.
        if (reader.room() <= 0)
            std::abort();
        const YacMessageReader::Fed fed = reader.feed(piece.left(reader.room()));
        for (const QByteArray &m : fed.messages) {
            if (m.size() > YacMessageReader::kMaxMessageBytes || m.contains('\0'))
                std::abort();
            check(m);
        }
        if (fed.overlong)
            return 0;
    }
    const YacMessageReader::Fed fed = reader.feed(unread.left(reader.room()));
    for (const QByteArray &m : fed.messages)
        check(m);
    if (!fed.overlong)
        check(reader.finish());
    return 0;
}
