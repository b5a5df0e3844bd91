#pragma once

#include <QString>

namespace quorix {

// The desktop's start-up list: one autostart entry per value name in
// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart), "<valueName>.desktop",
// whose Exec line starts the program file given as the value text. Exec and
// Icon are written as the installed desktop entry has them.
QString AutoStartDir();
QString AutoStartEntryFileName(const QString &valueName);

// Adds (replacing an older entry) or removes the entry. Result: whether the
// start-up list could be changed.
bool SetAutoStart(const QString &valueName, const QString &valueText, bool add);

// The program path as one argument of a desktop entry's Exec line: quoted and
// escaped so that no blank or special character of the path can split it or be
// taken as a field code.
QString DesktopExecArgument(const QString &path);

} // namespace quorix
