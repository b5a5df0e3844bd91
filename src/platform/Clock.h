#pragma once

#include <QDateTime>

namespace quorix {

// The local clock, replaceable so that tests can fix the time.
class IClock {
public:
    virtual ~IClock() = default;
    virtual QDateTime now() const = 0;
};

// The installed clock's time (Installed<IClock>), else the system clock's.
QDateTime currentDateTime();

} // namespace quorix
