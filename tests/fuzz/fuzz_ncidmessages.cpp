// What an NCID server sends, read in chunks cut where the input's first bytes say.
#include "FuzzInput.h"
#include "NumberAsSent.h"
#include "callid/line/ncid/NcidMessages.h"

#include <cstdlib>

using namespace quorix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    NcidMessageReader reader;
    for (const QByteArray &chunk : fuzz::chunks(data, size)) {
        for (const NcidEvent &e : reader.feed(chunk))
            fuzz::checkNumberAsSent(e.number);
    }
    // One line on its own, as after start-up.
    parseNcidLine(fuzz::bytes(data, size));
    return 0;
}
