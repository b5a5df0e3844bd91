#pragma once

#include <QIcon>
#include <QList>
#include <QPixmap>

namespace quorix {

// The main window's pictures, drawn at run time so no image file can go missing.
QList<QIcon> MenuImages();        // ImageList1: help, address book, device, data source, close, history
QList<QIcon> TrayImages();        // ImageList2: resting handset, ringing handset
QPixmap BannerPixmap(int width, int height);
QIcon LineConfigIcon();
QIcon ProgramIcon();

} // namespace quorix
