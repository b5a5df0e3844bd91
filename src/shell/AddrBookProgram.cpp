#include "shell/AddrBookProgram.h"

#include "platform/DocumentOpener.h"
#include "platform/PrivateProfile.h"
#include "platform/ProcessStarter.h"
#include "platform/ProgramDir.h"

#include <QFileInfo>
#include <QProcess>

namespace quorix {
namespace {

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
    return PrivateProfile::readString(SystemSettingsFile(), QStringLiteral("ADDRBOOK"), QStringLiteral("PROGRAM"),
                                      QString(), 4096)
        .trimmed();
}

QStringList AddressBookCommand(const QString &commandLine, const QString &location)
{
    QStringList command;
    for (const QString &word : QProcess::splitCommand(commandLine)) {
        if (word == QStringLiteral("%f") && location.isEmpty())
            continue;
        command << substitute(word, location);
    }
    if (!command.isEmpty() && command.first().isEmpty())
        return {};
    return command;
}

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

} // namespace quorix
