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
            // The call carries its number read; the exchange's extra digit reads it again.
            if (call->Caller.IsCallable() && call->Caller.Kind == NumberKind::Empty)
                std::abort();
            NormaliseNumber(call->Number, true);
        }
    }
    return 0;
}
