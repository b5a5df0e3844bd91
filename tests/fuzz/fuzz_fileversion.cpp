// The version note of a program file, read from the file's bytes.
#include "FuzzInput.h"
#include "platform/FileVersion.h"

using namespace quorix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    VersionNoteOf(fuzz::bytes(data, size));
    return 0;
}
