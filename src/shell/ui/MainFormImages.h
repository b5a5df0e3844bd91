#pragma once

#include <QIcon>
#include <QList>
#include <QPixmap>

namespace quorix {

// The main window's pictures, drawn at run time so no image file can go missing.
QList<QIcon> MenuImages(); // ImageList1: help, address book, device, data source, close, history
QList<QIcon> TrayImages(); // ImageList2: the program icon resting, and ringing (red)
QIcon LineDownTrayIcon();  // the program icon while the telephony line's server is away (grey)
QPixmap BannerPixmap(int width, int height);
QIcon LineConfigIcon();
QIcon ProgramIcon();

} // namespace quorix
