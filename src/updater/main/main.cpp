#include "platform/Installed.h"
#include "platform/ui/WidgetMessageBoxes.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    quorix::WidgetMessageBoxes boxes;
    const quorix::ScopedInstall<quorix::IMessageBoxes> boxesInstalled(&boxes);
    QLabel window(QStringLiteral("在线升级"));
    window.setWindowTitle(QStringLiteral("在线升级"));
    window.resize(400, 200);
    window.show();
    return app.exec();
}
