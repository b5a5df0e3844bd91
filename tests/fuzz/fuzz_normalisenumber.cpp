// The number a line reports, read once where the call enters.
#include "FuzzInput.h"
#include "callid/PhoneNumber.h"

#include <cstdlib>

using namespace quorix;

namespace {

bool digitsOnly(const QString &s)
{
    for (const QChar c : s) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray number = fuzz::bytes(data, size);
    for (const bool drop : {false, true}) {
        const PhoneNumber n = NormaliseNumber(number, drop);
        if (n.National.size() > 255 || !digitsOnly(n.National) || !digitsOnly(n.Extension))
            std::abort();
        if (n.Received.size() > 255)
            std::abort();
        // A placeholder stands only where no digit was.
        if (n.Placeholder != CallerPlaceholder::None && n.Kind != NumberKind::Empty)
            std::abort();
        if (n.IsCallable() && !SameSubscriber(n, ParsePhoneNumber(n.Dialled())))
            std::abort();
    }
    return 0;
}
