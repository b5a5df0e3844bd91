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
    // What the monitored device can do now; the caller window offers only that.
    virtual bool CanDial() const { return true; }
    virtual bool CanHangUp() const { return true; }
    virtual bool CanPickUp() const { return true; }
    // Dialling back and hanging up on the line device a call came in on
    // (-1: not a line device); by default where the others go.
    virtual void DialBack(const QString &number, int device)
    {
        Q_UNUSED(device);
        DialNumber(number);
    }
    virtual void HangUpOn(int device)
    {
        Q_UNUSED(device);
        HangUp();
    }
    virtual bool CanDialBack(int device) const
    {
        Q_UNUSED(device);
        return CanDial();
    }
    virtual bool CanHangUpOn(int device) const
    {
        Q_UNUSED(device);
        return CanHangUp();
    }
};

} // namespace quorix
