#pragma once

#include <QString>

namespace quorix {

// Dial back, hang up and pick up, as the main window offers them to the caller
// information window: each goes to the telephony line or the modem, whichever
// is being monitored.
class ICallControl {
public:
    virtual ~ICallControl() = default;
    virtual void DialNumber(const QString &number) = 0;
    virtual void HangUp() = 0;
    virtual void PickUp() = 0;
};

} // namespace quorix
