#include "platform/ProgramDir.h"
#include "platform/ui/WidgetMessageBoxes.h"
#include "updater/FileVersion.h"
#include "updater/ui/Frm_Main.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    if (quorix::PrintVersionIfAsked(argc, argv, "Update"))
        return 0;
    QApplication app(argc, argv);
    quorix::WidgetMessageBoxes boxes;
    quorix::setMessageBoxes(&boxes);
    int rc = 0;
    {
        quorix::TFrm_Main window(quorix::UpdaterSettings{quorix::ProgramDir(), quorix::DefaultWindowsDir(), {}});
        window.show();
        rc = QApplication::exec();
    }
    quorix::setMessageBoxes(nullptr);
    return rc;
}
