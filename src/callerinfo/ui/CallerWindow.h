#pragma once

#include <QString>

namespace quorix {

class ICallControl;
class TAreaCode;

// The caller information window as the rest of the program reaches it. The
// window is made on first use; a failed making is reported and leaves no window.

// An incoming call: shows the window in front of all others with the number.
void ShowIncomingCall(const QString &number);

// A past or typed number (history, attribution query): shows the window without
// the incoming-call sound.
void ShowCallerDetails(const QString &number);

// What the window needs from the main window; set once before the first call.
void SetCallerWindowServices(ICallControl *callControl, const TAreaCode *areaCodes);

} // namespace quorix
