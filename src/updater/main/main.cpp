#include "platform/FileVersion.h"
#include "platform/Installed.h"
#include "platform/ProgramDir.h"
#include "platform/ui/QtTranslations.h"
#include "platform/ui/WidgetMessageBoxes.h"
#include "updater/ui/Frm_Main.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    if (quorix::PrintVersionIfAsked(argc, argv, "Update"))
        return 0;
    QApplication app(argc, argv);
    quorix::InstallChineseQtTranslations();
    quorix::WidgetMessageBoxes boxes;
    const quorix::ScopedInstall<quorix::IMessageBoxes> boxesInstalled(&boxes);
    int rc = 0;
    {
        quorix::TFrm_Main window(quorix::UpdaterSettings{quorix::ProgramDir(), quorix::DefaultCacheDir(), {}});
        window.show();
        rc = QApplication::exec();
    }
    return rc;
}
