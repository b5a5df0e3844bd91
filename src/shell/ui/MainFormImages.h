#pragma once

#include <QIcon>
#include <QList>
#include <QPixmap>

namespace quorix {

// The main window's pictures, drawn at run time so no image file can go missing.
QList<QIcon> MenuImages(); // the menu: help, address book, device, data source, close, history
QList<QIcon> TrayImages(); // the notification area: the program icon resting, and ringing (red)
QIcon LineDownTrayIcon();  // the program icon while the telephony line's server is away (grey)
QPixmap BannerPixmap(int width, int height);
QIcon LineConfigIcon();
QIcon ProgramIcon();

} // namespace quorix
