/*
 * Starts the updater: it answers a version request, sets up Qt and the message boxes, and turns
 * away an installation that the system's package manager updates before handing over to
 * RunUpdateProgram.
 */
#include "platform/FileVersion.h"
#include "platform/Installed.h"
#include "platform/MessageBox.h"
#include "platform/ProgramDir.h"
#include "platform/ui/QtTranslations.h"
#include "platform/ui/WidgetMessageBoxes.h"
#include "updater/ui/UpdateProgram.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Comes before QApplication, so the version can be printed without a display.
    if (quorix::PrintVersionIfAsked(argc, argv, "Update"))
        return 0;
    QApplication app(argc, argv);
    quorix::InstallChineseQtTranslations();
    // Declared before its registration, so it is destroyed after it.
    quorix::WidgetMessageBoxes boxes;
    const quorix::ScopedInstall<quorix::IMessageBoxes> boxesInstalled(&boxes);
    // The files of an installed package are the package manager's.
    const QString systemUpdates = quorix::SystemUpdateNotice(quorix::CurrentLayout());
    if (!systemUpdates.isEmpty()) {
        quorix::showMessage(systemUpdates, QString(), quorix::MsgIcon::Information);
        return 1;
    }
    return quorix::RunUpdateProgram(quorix::UpdaterSettings{quorix::ProgramDir(), quorix::DefaultCacheDir(), {}},
                                    QCoreApplication::arguments());
}
