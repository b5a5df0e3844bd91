#include "callerinfo/ui/CallerWindow.h"
namespace quorix {
void ShowIncomingCall(const QString &) {}
void ShowCallerDetails(const QString &) {}
void SetCallerWindowServices(ICallControl *, const TAreaCode *) {}
}
