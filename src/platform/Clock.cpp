/*
 * Looks up the installed clock on every call instead of caching it.
 */
#include "platform/Clock.h"

#include "platform/Installed.h"

namespace quorix {

QDateTime currentDateTime()
{
    const IClock *clock = Installed<IClock>::get();
    return clock ? clock->now() : QDateTime::currentDateTime();
}

} // namespace quorix
