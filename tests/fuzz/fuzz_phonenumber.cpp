// Any text as a phone number: reduced, its extension split off, dialled back, compared.
#include "FuzzInput.h"
#include "callid/PhoneNumber.h"

#include <cstdlib>

using namespace quorix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    const PhoneNumber n = ParsePhoneNumber(text);
    for (const QChar c : n.National) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            std::abort();
    }
    for (const QChar c : n.Extension) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            std::abort();
    }
    if ((n.Kind == NumberKind::Empty) != n.National.isEmpty())
        std::abort();
    if (n.AreaCodeLength < 0 || n.AreaCodeLength > n.National.size())
        std::abort();
    // The dialled form is a fixed point: reading it back gives the same number.
    const PhoneNumber again = ParsePhoneNumber(n.Dialled());
    if (again.Kind != n.Kind || again.National != n.National || again.Dialled() != n.Dialled())
        std::abort();
    if (n.Kind != NumberKind::Empty && !SameSubscriber(n, again))
        std::abort();
    return 0;
}
