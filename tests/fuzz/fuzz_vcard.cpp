// Address book files in vCard form.
#include "FuzzInput.h"
#include "callerinfo/VCard.h"

#include <cstdlib>

using namespace quorix;

// Reads the input as cards and calls the accessors on each property; most results are dropped,
// since reaching the end without a crash is the test.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    for (const vcard::Card &card : vcard::parse(fuzz::bytes(data, size))) {
        card.first(QStringLiteral("TEL"));
        for (const vcard::Property &p : card.properties) {
            p.types();
            p.param(QStringLiteral("CHARSET"));
            p.components();
            const QString text = p.text();
            // Written back, no folded line is longer than 75 octets.
            const QByteArray folded = vcard::foldLine(vcard::escapeText(text));
            for (const QByteArray &line : folded.split('\n')) {
                // Splitting at LF leaves the CR of a CR LF ending on the piece, so 75 octets may
                // count as 76.
                if (line.size() > 76)
                    std::abort();
            }
        }
    }
    return 0;
}
