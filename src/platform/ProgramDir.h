#pragma once

#include <QString>

namespace quorix {

// Directory of the running executable (symbolic links resolved), ending with '/'.
// Every file of the program is found relative to it.
QString ProgramDir();

// sysset.ini in the program folder: device choice, switches, line devices,
// serial ports, address book location.
QString SystemSettingsFile();

// Tests run the logic against a temporary program folder.
void setProgramDirOverride(const QString &dir);

} // namespace quorix
