// The attribution table area.dat, loaded from its bytes and looked up.
#include "FuzzInput.h"
#include "attribution/AreaCode.h"
#include "platform/Error.h"

#include <cstdlib>

using namespace quorix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray content = fuzz::bytes(data, size);
    TAreaCode table;
    try {
        LoadAreaData(table, content);
    } catch (const Error &) {
        // A bad record: the ones before it stay.
    }
    int total = 0;
    for (int length = 1; length <= TAreaCode::MaxCodeLength; ++length)
        total += table.CountOfLength(length);
    if (total != table.Count())
        std::abort();
    // Every entry is found by its own digits, by itself or by an equal code,
    // when all codes begin with the same byte as area.dat's do (codes that
    // do not are searched in an order that can miss).
    bool samePrefix = true;
    for (int i = 0; i < table.Count(); ++i)
        samePrefix = samePrefix && table.Item(i).Code[0] == table.Item(0).Code[0];
    for (int i = 0; samePrefix && i < table.Count(); ++i) {
        // A number is looked up without the prefix byte and must be as long as the code.
        const QByteArray code = table.Item(i).code();
        const std::optional<AreaMatch> found = table.Find(code.mid(1) + '0');
        if (!found || found->code().mid(1) != code.mid(1))
            std::abort();
    }
    table.Find(content.left(32));
    return 0;
}
