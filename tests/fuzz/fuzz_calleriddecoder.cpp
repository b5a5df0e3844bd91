// The modem's caller-ID text, in chunks cut where the input's first bytes say.
#include "FuzzInput.h"
#include "callid/CallerIdDecoder.h"

#include <cstdlib>

using namespace quorix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    CCallerIdDecoder decoder;
    for (const QByteArray &chunk : fuzz::chunks(data, size)) {
        const std::optional<IncomingCall> call = decoder.Feed(chunk);
        if (call) {
            NormaliseNumber(call->Number, false);
            NormaliseNumber(call->Number, true);
        }
    }
    return 0;
}
