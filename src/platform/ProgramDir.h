#pragma once

#include <QString>

namespace quorix {

// Directory of the running executable (symbolic links resolved), ending with '/'.
// The program files (Quorix, Update) are there.
QString ProgramDir();

// What the program folder is to this user, which decides where every other
// file is (each folder below ends with '/'):
//
//   Portable  the folder is the user's (the per-user install, a build's bin/):
//             shipped files, settings, logs and data all beside the program.
//   System    an installed package (programs under <prefix>/lib/quorix, shipped
//             files under <prefix>/share/quorix) or any program folder this user
//             cannot write to: shipped files stay where they were installed,
//             settings go to $XDG_CONFIG_HOME/Quorix/, the call log, journal,
//             logs and the user's databases to $XDG_DATA_HOME/Quorix/.
enum class ProgramFolderRole { Portable, System };

struct ProgramLayout {
    ProgramFolderRole Role = ProgramFolderRole::Portable;
    QString ProgramDir;  // Quorix, Update
    QString ShippedDir;  // area.dat, carrier.dat, sounds, help, the default settings
    QString SettingsDir; // sysset.ini, Quoria.ini, Marks.csv, SysData/Update.ini
    QString DataDir;     // Phone.Log, CallJournal.db, the month's logs, Customers.db
};

// The one place that decides: the layout of the given program folder, with
// the XDG folders of the current environment.
ProgramLayout LayoutOf(const QString &programDir);
// The layout of the running program (or of the test override).
ProgramLayout CurrentLayout();

QString ShippedDir();
QString SettingsDir();
QString UserDataDir();

// sysset.ini in the settings folder: device choice, switches, line devices,
// serial ports, address book location.
QString SystemSettingsFile();

// Settings and data the program ships defaults for, relative to the shipped
// folder: the settings go to the settings folder, the demo customer database
// to the data folder.
inline constexpr const char *kShippedSettings[] = {"sysset.ini", "Quoria.ini", "SysData/Update.ini"};
inline constexpr const char *kShippedUserData[] = {"Customers.db"};

// For a System layout: creates the settings and data folders and copies each
// shipped default that is missing there. A Portable layout has its files
// beside the program already; nothing is done.
bool PrepareUserFolders(const ProgramLayout &layout, QString *error);

// Why this program may not replace its own files (a System layout): updates
// come with the system's package updates. Empty for a Portable layout.
QString SystemUpdateNotice(const ProgramLayout &layout);

// The command that starts the installed program, for desktop and autostart
// entries: the package's <prefix>/bin/quorix when it leads to this program,
// else the program file itself.
QString InstalledProgramCommand(const ProgramLayout &layout, const QString &programFile);

// Tests run the logic against a temporary program folder.
void setProgramDirOverride(const QString &dir);

} // namespace quorix
