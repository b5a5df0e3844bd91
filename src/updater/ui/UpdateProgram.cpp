/*
 * Runs the updater from start to end: an interrupted update is dealt with before the window
 * exists, the event loop runs inside an inner scope, and the main program is started again after
 * that scope has destroyed the window and its updater.
 */
#include "updater/ui/UpdateProgram.h"

#include "platform/MessageBox.h"
#include "platform/ProcessStarter.h"
#include "platform/UpdateFolder.h"
#include "updater/ui/Frm_Main.h"

#include <QApplication>

namespace quorix {

int RunUpdateProgram(const UpdaterSettings &settings, const QStringList &arguments)
{
    const UpdateRestoreResult restored = FinishInterruptedUpdate(settings.ProgramDir);
    int rc = 0;
    {
        TFrm_Main window(settings);
        if (!restored.Problem.isEmpty())
            showMessage(restored.Problem, kSystemCaption, MsgIcon::Error);
        else if (restored.Restored)
            window.SetStatus(QStringLiteral("上次的升级没有完成，已恢复升级前的版本"));
        window.show();
        rc = QApplication::exec();
    }
    const bool monitoring = arguments.contains(kRestartMonitoringArgument);
    // Either argument is enough for a restart; when both are given, the monitoring one decides
    // what is passed on.
    if (!monitoring && !arguments.contains(kRestartArgument))
        return rc;
    // The calls go on being shown, by the new version or the old one.
    const QString quorix = settings.ProgramDir + kMainProgramName;
    if (!processStarter().StartDetached(quorix, monitoring ? QStringList{kMonitorArgument} : QStringList{}))
        showMessage(QStringLiteral("无法重新启动 %1，请手动启动它").arg(quorix), kSystemCaption, MsgIcon::Error);
    return rc;
}

} // namespace quorix
