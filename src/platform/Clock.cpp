#include "platform/Clock.h"

namespace quorix {
namespace {
IClock *&current()
{
    static IClock *clock = nullptr;
    return clock;
}
} // namespace

QDateTime currentDateTime() { return current() ? current()->now() : QDateTime::currentDateTime(); }

IClock *setClock(IClock *clock)
{
    IClock *previous = current();
    current() = clock;
    return previous;
}

} // namespace quorix
