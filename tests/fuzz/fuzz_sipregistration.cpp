// A registrar's reply to REGISTER as it comes from the network.
#include "FuzzInput.h"
#include "callid/line/sip/SipRegistrationReply.h"

#include <cstdlib>

using namespace quorix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (const std::optional<qint64> granted = grantedSecondsOfMessage(fuzz::bytes(data, size), "8001", 600)) {
        if (*granted < 0 || *granted > kLongestGrantSeconds)
            std::abort();
    }
    return 0;
}
