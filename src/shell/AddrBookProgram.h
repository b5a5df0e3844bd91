#pragma once

#include <QString>
#include <QStringList>

namespace quorix {

class IDocumentOpener;
class IProcessStarter;

// The address book program of the menu: sysset.ini, [ADDRBOOK] PROGRAM, a
// command line; empty when the key is missing or blank.
QString AddressBookProgramSetting();

// Splits the command line into the program and its arguments: blanks separate
// words, double quotes keep blanks inside a word (QProcess::splitCommand). In
// each word "%f" stands for the address book location and "%%" for "%"; the
// location always stays inside its one word, whatever it contains. A word
// that is only "%f" is left out when there is no location. Empty when the
// line names no program.
QStringList AddressBookCommand(const QString &commandLine, const QString &location);

// Starts the address book: the program of the command line when there is one,
// without a shell; otherwise the location (a vCard file or a folder) opened with
// the desktop's default application. Result: whether anything could be started.
bool StartAddressBook(const QString &commandLine, const QString &location, IProcessStarter &starter,
                      IDocumentOpener &opener);

// Why StartAddressBook started nothing, for the user: which setting of
// sysset.ini, section [ADDRBOOK], is missing or does not work.
QString AddressBookNotStartedText(const QString &commandLine, const QString &location);

// Makes sure sysset.ini exists and names the [ADDRBOOK] settings, so that the
// user who opens it finds where to set them. False when it cannot be written.
bool PrepareAddressBookSettings();

} // namespace quorix
