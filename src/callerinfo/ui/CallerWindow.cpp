/*
 * Brings up the caller information window for a number, making it on first use from the services
 * handed over beforehand. Both ways of showing it set the number before show(), and an Error
 * thrown on the way ends in a message box instead of reaching the caller.
 */
#include "callerinfo/ui/CallerWindow.h"

#include "callerinfo/ui/ShowInfoDlg.h"
#include "platform/Error.h"
#include "platform/MessageBox.h"

namespace quorix {
namespace {

struct Services {
    ICallControl *CallControl = nullptr;
    const TAreaCode *AreaCodes = nullptr;
};

Services &services()
{
    static Services s;
    return s;
}

// A failure nobody handles goes to the application's error report.
void reportError(const QString &text) { showMessage(text, QString(), MsgIcon::Error, MsgButtons::Ok); }

} // namespace

void SetCallerWindowServices(ICallControl *callControl, const TAreaCode *areaCodes)
{
    // Read only when the window is made; a later change does not reach a window that already
    // exists.
    services().CallControl = callControl;
    services().AreaCodes = areaCodes;
}

void ShowIncomingCall(const QString &number)
{
    try {
        TShowInfoDlg *window = EnsureShowInfoDlg();
        // In front of everything while the phone rings, an ordinary window afterwards.
        window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        window->CallerNumber = number;
        window->hide();
        window->show();
        // Changing a window flag hides the widget, hence the second show().
        window->setWindowFlag(Qt::WindowStaysOnTopHint, false);
        window->show();
        window->raise();
        window->activateWindow();
    } catch (const Error &e) {
        reportError(e.message());
    }
}

void ShowCallerDetails(const QString &number)
{
    try {
        TShowInfoDlg *window = EnsureShowInfoDlg();
        window->hide();
        window->CallerNumber = number;
        // Off before show() and on again after it, so the next incoming call is not silenced.
        window->SoundOn = false;
        window->show();
        window->SoundOn = true;
        window->raise();
        window->activateWindow();
    } catch (const Error &e) {
        reportError(e.message());
    }
}

TShowInfoDlg *EnsureShowInfoDlg()
{
    if (!ShowInfoDlg())
        SetShowInfoDlg(TShowInfoDlg::Create(services().CallControl, services().AreaCodes));
    return ShowInfoDlg();
}

} // namespace quorix
