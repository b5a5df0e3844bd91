#include "platform/ui/WidgetMessageBoxes.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    quorix::WidgetMessageBoxes boxes;
    quorix::setMessageBoxes(&boxes);
    QLabel window(QStringLiteral("Quorix系列－来电显示V3.0"));
    window.setWindowTitle(QStringLiteral("Quorix系列－来电显示V3.0"));
    window.show();
    return app.exec();
}
