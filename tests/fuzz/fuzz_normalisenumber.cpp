// The number a line reports, as shown and looked up.
#include "FuzzInput.h"
#include "callid/CallerIdDecoder.h"

#include <cstdlib>

using namespace quorix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray number = fuzz::bytes(data, size);
    for (const bool drop : {false, true}) {
        const std::optional<QByteArray> digits = NormaliseNumber(number, drop);
        if (!digits)
            continue;
        if (digits->size() > 255)
            std::abort();
        for (const char c : *digits) {
            if (c < '0' || c > '9')
                std::abort();
        }
        if (!drop && (digits->isEmpty() || digits->front() == '0'))
            std::abort();
    }
    return 0;
}
