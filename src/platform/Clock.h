#pragma once

#include <QDateTime>

namespace quorix {

// The local clock, replaceable so that tests can fix the time.
class IClock {
public:
    virtual ~IClock() = default;
    virtual QDateTime now() const = 0;
};

QDateTime currentDateTime();
// Installs a clock (not owned); nullptr restores the system clock. Returns the previous one.
IClock *setClock(IClock *clock);

} // namespace quorix
