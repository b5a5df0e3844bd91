/*
 * Holds one program-wide dialogs pointer without owning it; the setter returns the previous
 * pointer so it can be restored.
 */
#include "callid/line/LineConfigDialogs.h"

namespace quorix {

namespace {
ILineConfigDialogs *installed = nullptr;
}

ILineConfigDialogs *lineConfigDialogs() { return installed; }

ILineConfigDialogs *setLineConfigDialogs(ILineConfigDialogs *dialogs)
{
    ILineConfigDialogs *previous = installed;
    installed = dialogs;
    return previous;
}

} // namespace quorix
