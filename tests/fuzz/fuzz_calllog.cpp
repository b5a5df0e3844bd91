// The call log Phone.Log, read from its bytes.
#include "FuzzInput.h"
#include "calllog/CallLog.h"

using namespace quorix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    CCallLog::ParseRecords(fuzz::bytes(data, size));
    return 0;
}
