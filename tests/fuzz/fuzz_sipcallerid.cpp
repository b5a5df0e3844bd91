// The caller of a SIP request as it comes from the network.
#include "FuzzInput.h"
#include "NumberAsSent.h"
#include "callid/line/sip/SipCallerId.h"

#include <cstdlib>

using namespace quorix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (const std::optional<SipCaller> caller = sipCallerOfMessage(fuzz::bytes(data, size)))
        fuzz::checkNumberAsSent(caller->number);
    return 0;
}
