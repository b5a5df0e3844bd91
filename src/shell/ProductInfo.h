#pragma once

#include <QString>
#include <QStringList>

namespace quorix {

// What the program says about itself: the product's addresses, the rights
// holder and the version. Changed here only; the README lists them.

// The product's web page (about box, banner).
QString ProductHomePage();
// The support mail address (about box).
QString SupportMailAddress();
// The rights-holder lines of the about box, top to bottom.
QStringList RightsHolderLines();

// The program's title: the tray hint and the caption of boxes without one of
// their own. Windows keep their own captions; nothing is appended to them.
QString ProgramTitle();

// The program's version, "major.minor", as the build names it.
QString ProgramVersion();
// The version as the about box shows it after the product name: " V 3.0".
QString VersionSuffix();

// The name under which the desktop knows the program: its desktop entry
// ("quorix.desktop"), its icon in the icon theme and its window class.
QString DesktopId();
QString IconName();
QString WindowClass();

} // namespace quorix
