#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorix {

// The update manifest NetUpdate.ini, read with the settings files' INI rules
// (GBK; section and key names without regard to case; first occurrence wins).
struct Manifest {
    // The FilesList lines as "key=value", in the order they stand.
    QStringList UpdateFiles;
    // [Version Info] Quorix; empty when missing.
    QString NewVersion;
};

Manifest ParseManifest(const QByteArray &ini);

// The first three characters of a version text read as a decimal number with
// "." as the point ("1.2.0.7" gives 1.2); none when they are not a number.
std::optional<double> VersionNumber(const QString &versionText);

// Orders two version texts by their numbers ("3.10.0.0" after "3.9.0.0");
// missing parts count as 0. Negative, 0 or positive as a is older, the same
// or newer; none when either is not one to four decimal numbers joined by ".".
std::optional<int> CompareVersionTexts(const QString &a, const QString &b);

// A version text meaning "no usable version".
bool IsUnknownVersion(const QString &versionText);

enum class UrlKind { Unknown = 0, Http = 1, Ftp = 2 };
// By the start of the lower-cased address: "http" (also https) or "ftp".
UrlKind GetUrlKind(const QString &address);

// The parts of an ftp address: ftp://[user[:password]@]host[:port]/folder/file.
struct FtpAddress {
    QString User;
    QString Password;
    // A user without a password: the password is asked for.
    bool AskPassword = false;
    QString Host;
    QString Port;
    // "/" followed by the folder path; "/" at the top.
    QString Folder;
    QString FileName;
};
// Without user, the anonymous login with anonymousPassword.
FtpAddress ParseFtpUrl(const QString &address, const QString &anonymousPassword);

// The address as messages and the log show it: a password in it is left out.
QString AddressWithoutPassword(const QString &address);

// One manifest entry: a plain file name, or one folder name, "\" and a file name.
struct UpdateEntry {
    QString Name;   // as in the manifest, "\" separated
    QString Folder; // empty for a plain name
    QString FileName;
    // The path below the program folder, "/" separated.
    QString RelativePath() const { return Folder.isEmpty() ? FileName : Folder + QLatin1Char('/') + FileName; }
};

// The value of a "key=value" line: the text after the first "=".
QString EntryValue(const QString &line);

// A manifest name is untrusted: refused (with the reason) unless it is a
// plain file name or one folder level, with no "..", "/", ":", control
// character or empty part, nor a name the update keeps for itself.
std::optional<UpdateEntry> ParseEntryName(const QString &name, QString *reason = nullptr);

} // namespace quorix
