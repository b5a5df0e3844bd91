/*
 * Starts the address book in one of two ways: by a configured command line, or, when that is
 * blank, by opening its location as a document. The command line is split into words first and
 * filled in afterwards, then passed to the process starter as a program and its arguments. When
 * starting fails, AddressBookNotStartedText works out the reason from the same two values.
 */
#include "shell/AddrBookProgram.h"

#include "platform/DocumentOpener.h"
#include "platform/PrivateProfile.h"
#include "platform/ProcessStarter.h"
#include "platform/ProgramDir.h"

#include <QFileInfo>
#include <QProcess>

namespace quorix {
namespace {

// Replaces %f by the location and %% by a single percent sign, in one pass from the left, so
// percent signs inside the location are not read again. "100%%f" gives "100%f"; an unknown pair
// such as "%x" and a percent sign at the end stay as they are.
QString substitute(const QString &word, const QString &location)
{
    QString out;
    out.reserve(word.size());
    for (qsizetype i = 0; i < word.size(); ++i) {
        if (word.at(i) == QLatin1Char('%') && i + 1 < word.size()) {
            const QChar code = word.at(i + 1);
            if (code == QLatin1Char('f')) {
                out += location;
                ++i;
                continue;
            }
            if (code == QLatin1Char('%')) {
                out += QLatin1Char('%');
                ++i;
                continue;
            }
        }
        out += word.at(i);
    }
    return out;
}

} // namespace

QString AddressBookProgramSetting()
{
    // A command line quotes its words itself: its quotes are all kept.
    return PrivateProfile::readStringAsWritten(SystemSettingsFile(), QStringLiteral("ADDRBOOK"),
                                               QStringLiteral("PROGRAM"), QString(), 4096)
        .trimmed();
}

// Splitting comes before substitution so that a location with spaces stays one argument: "book %f"
// with "/a b/c.vcf" gives "book" and "/a b/c.vcf".
QStringList AddressBookCommand(const QString &commandLine, const QString &location)
{
    QStringList command;
    for (const QString &word : QProcess::splitCommand(commandLine)) {
        // With no location a bare %f is dropped rather than passed as an empty argument; a word
        // like "--file=%f" stays, as "--file=".
        if (word == QStringLiteral("%f") && location.isEmpty())
            continue;
        command << substitute(word, location);
    }
    // The first word can become empty, for instance "%f%f" with no location, and then there is no
    // program to start.
    if (!command.isEmpty() && command.first().isEmpty())
        return {};
    return command;
}

// A command line that is not blank decides alone: when it fails, the location is not tried with
// the opener.
bool StartAddressBook(const QString &commandLine, const QString &location, IProcessStarter &starter,
                      IDocumentOpener &opener)
{
    if (!commandLine.trimmed().isEmpty()) {
        QStringList command = AddressBookCommand(commandLine, location);
        if (command.isEmpty())
            return false;
        const QString program = command.takeFirst();
        return starter.StartDetached(program, command);
    }
    const QFileInfo info(location);
    if (location.isEmpty() || !info.exists())
        return false;
    // The location is opened as data: a file that would run as a program is not handed on.
    if (!info.isDir() && !IsOpenableDocument(location))
        return false;
    return opener.Open(location);
}

// The cases follow the order of the checks in StartAddressBook, so the text names the first
// obstacle; call it with the same arguments.
QString AddressBookNotStartedText(const QString &commandLine, const QString &location)
{
    if (!commandLine.trimmed().isEmpty())
        return QStringLiteral("通讯簿程序无法启动：%1\n请检查sysset.ini中[ADDRBOOK]的PROGRAM（通讯簿程序）设置。")
            .arg(commandLine.trimmed());
    if (location.isEmpty())
        return QStringLiteral("没有设置通讯簿：sysset.ini的[ADDRBOOK]中既没有PROGRAM（通讯簿程序），"
                              "也没有PATH（vCard通讯簿文件或文件夹）。");
    if (!QFileInfo::exists(location))
        return QStringLiteral("没有找到通讯簿：%1 不存在。\n请把vCard通讯簿放到那里，或在sysset.ini的[ADDRBOOK]中"
                              "设置PATH（vCard通讯簿文件或文件夹）或PROGRAM（通讯簿程序）。")
            .arg(location);
    // arg() fills only numbered markers, so %1 becomes the location while %f stays in the text for
    // the reader.
    return QStringLiteral("通讯簿 %1 无法直接打开。\n请在sysset.ini的[ADDRBOOK]中设置PROGRAM（打开它的通讯簿程序，"
                          "%f代表通讯簿位置）。")
        .arg(location);
}

// Adds an empty PROGRAM key for the user to fill in. The default "\x01" tells a missing key from
// an empty one: any other result, even an empty text, means the key exists and is left alone.
// Returns false only when writing fails.
bool PrepareAddressBookSettings()
{
    const QString file = SystemSettingsFile();
    // A blank PROGRAM reads as none, so naming the key changes nothing.
    if (PrivateProfile::Snapshot(file).readString(QStringLiteral("ADDRBOOK"), QStringLiteral("PROGRAM"),
                                                  QStringLiteral("\x01"), 2) != QStringLiteral("\x01"))
        return true;
    return PrivateProfile::writeString(file, QStringLiteral("ADDRBOOK"), QStringLiteral("PROGRAM"), QString());
}

} // namespace quorix
