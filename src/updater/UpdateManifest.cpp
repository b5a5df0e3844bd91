/*
 * Reads the update manifest and judges the texts it deals in: versions, addresses and entry names.
 * ParseManifest pulls two sections out through sectionLines and joins each file line again as
 * "key=value", the form EntryValue takes apart; ParseEntryName then decides whether a name may be
 * used. VersionNumber and CompareVersionTexts read versions differently: "3.10" is 3.1 to the
 * first, below 3.9, while the second puts it after "3.9". No function keeps state between calls,
 * and text that does not fit comes back as an empty value or none.
 */
#include "updater/UpdateManifest.h"

#include "platform/Gbk.h"
#include "platform/UpdateFolder.h"

#include <QRegularExpression>

namespace quorix {
namespace {

struct IniLine {
    QString key;
    QString value;
};

// The key=value lines of the first section of that name.
QList<IniLine> sectionLines(const QString &text, const QString &section)
{
    QList<IniLine> lines;
    bool inSection = false;
    bool seen = false;
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            const qsizetype end = line.indexOf(QLatin1Char(']'));
            // Without a "]" the length is -1 and the name runs to the line's end, so "[FilesList"
            // still opens the section. With it, "]" at index 10 gives the 9 characters between the
            // brackets.
            const QString name = line.mid(1, end < 0 ? -1 : end - 1).trimmed();
            // Any header after the wanted section ends the search, so a second section of the same
            // name adds nothing.
            if (inSection)
                break;
            inSection = !seen && name.compare(section, Qt::CaseInsensitive) == 0;
            seen = seen || inSection;
            continue;
        }
        if (!inSection || line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Drops lines without "=" and lines with nothing before it; since the line is already
        // trimmed, a kept key is never empty.
        if (eq <= 0)
            continue;
        // Splits at the first "=" only, so a value may hold more of them but a key cannot.
        IniLine entry{line.left(eq).trimmed(), line.mid(eq + 1).trimmed()};
        bool duplicate = false;
        // A linear scan over a list, not a hash, keeps the entries in manifest order. After
        // "a.dll=1", a later "A.DLL=2" is dropped.
        for (const IniLine &l : lines)
            duplicate = duplicate || l.key.compare(entry.key, Qt::CaseInsensitive) == 0;
        if (!duplicate)
            lines.append(entry);
    }
    return lines;
}

} // namespace

// Has no failure result: a missing section leaves its field empty, and the caller has to check for
// that.
Manifest ParseManifest(const QByteArray &ini)
{
    const QString text = fromGbk(ini);
    Manifest manifest;
    for (const IniLine &line : sectionLines(text, QStringLiteral("FilesList")))
        manifest.UpdateFiles.append(line.key + QLatin1Char('=') + line.value);
    for (const IniLine &line : sectionLines(text, QStringLiteral("Version Info"))) {
        if (line.key.compare(QStringLiteral("Quorix"), Qt::CaseInsensitive) == 0)
            manifest.NewVersion = line.value;
    }
    return manifest;
}

std::optional<double> VersionNumber(const QString &versionText)
{
    static const QRegularExpression number(QStringLiteral("^\\s*[+-]?(\\d+\\.?\\d*|\\.\\d+)\\s*$"));
    // The cut comes before the check, so what follows the third character is never looked at:
    // "12.4" is cut to "12." and gives 12.
    const QString head = versionText.left(3);
    if (!number.match(head).hasMatch())
        return std::nullopt;
    return head.trimmed().toDouble();
}

namespace {

std::optional<QList<quint64>> versionNumbers(const QString &text)
{
    // At most nine digits a part means toULongLong below cannot overflow or fail.
    static const QRegularExpression shape(QStringLiteral("^\\d{1,9}(\\.\\d{1,9}){0,3}$"));
    if (!shape.match(text.trimmed()).hasMatch())
        return std::nullopt;
    QList<quint64> numbers;
    for (const QString &part : text.trimmed().split(QLatin1Char('.')))
        numbers.append(part.toULongLong());
    while (numbers.size() < 4)
        numbers.append(0);
    return numbers;
}

} // namespace

std::optional<int> CompareVersionTexts(const QString &a, const QString &b)
{
    const std::optional<QList<quint64>> x = versionNumbers(a);
    const std::optional<QList<quint64>> y = versionNumbers(b);
    if (!x || !y)
        return std::nullopt;
    // The leftmost differing part decides: for "3.10" against "3.9" the 3s tie, then 10 over 9
    // returns 1.
    for (qsizetype i = 0; i < 4; ++i) {
        if ((*x)[i] != (*y)[i])
            return (*x)[i] < (*y)[i] ? -1 : 1;
    }
    return 0;
}

// Matches the digits anywhere in the text, in whichever part they stand.
bool IsUnknownVersion(const QString &versionText) { return versionText.contains(QStringLiteral("65535")); }

UrlKind GetUrlKind(const QString &address)
{
    const QString lower = address.toLower();
    if (lower.startsWith(QStringLiteral("http")))
        return UrlKind::Http;
    if (lower.startsWith(QStringLiteral("ftp")))
        return UrlKind::Ftp;
    return UrlKind::Unknown;
}

FtpAddress ParseFtpUrl(const QString &address, const QString &anonymousPassword)
{
    FtpAddress ftp;
    QString rest = address;
    if (rest.toLower().contains(QStringLiteral("ftp://")))
        rest = rest.mid(6);
    const qsizetype at = rest.indexOf(QLatin1Char('@'));
    if (at >= 0) {
        const QString userPart = rest.left(at);
        rest = rest.mid(at + 1);
        const qsizetype colon = userPart.indexOf(QLatin1Char(':'));
        if (colon >= 0) {
            ftp.User = userPart.left(colon);
            ftp.Password = userPart.mid(colon + 1);
        } else {
            ftp.User = userPart;
            ftp.AskPassword = true;
        }
    } else {
        ftp.User = QStringLiteral("anonymous");
        ftp.Password = anonymousPassword;
    }
    qsizetype slash = rest.indexOf(QLatin1Char('/'));
    // With no slash the host part runs to the end; the file name is then empty and the folder "/".
    if (slash < 0)
        slash = rest.size();
    const qsizetype colon = rest.indexOf(QLatin1Char(':'));
    // A colon behind the first slash belongs to the path, not to a port.
    if (colon >= 0 && colon < slash) {
        ftp.Host = rest.left(colon);
        ftp.Port = rest.mid(colon + 1, slash - colon - 1);
    } else {
        ftp.Host = rest.left(slash);
        ftp.Port = QStringLiteral("21");
    }
    const qsizetype last = rest.lastIndexOf(QLatin1Char('/'));
    ftp.FileName = last < 0 ? QString() : rest.mid(last + 1);
    // Only a last slash behind the first one leaves folder text between them; in "host/c.ini" both
    // are the same slash and the folder is "/".
    ftp.Folder = QLatin1Char('/') + (last > slash ? rest.mid(slash + 1, last - slash - 1) : QString());
    return ftp;
}

QString AddressWithoutPassword(const QString &address)
{
    const qsizetype scheme = address.indexOf(QStringLiteral("://"));
    const qsizetype start = scheme < 0 ? 0 : scheme + 3;
    const qsizetype at = address.indexOf(QLatin1Char('@'), start);
    const qsizetype slash = address.indexOf(QLatin1Char('/'), start);
    // An "@" behind the first slash is part of the path, so there is no login to shorten.
    if (at < 0 || (slash >= 0 && slash < at))
        return address;
    const qsizetype colon = address.indexOf(QLatin1Char(':'), start);
    // A colon behind the "@" introduces the port; the user stands without a password.
    if (colon < 0 || colon > at)
        return address;
    return address.left(colon) + address.mid(at);
}

QString EntryValue(const QString &line)
{
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? line : line.mid(eq + 1);
}

std::optional<UpdateEntry> ParseEntryName(const QString &name, QString *reason)
{
    auto refuse = [&](const QString &why) -> std::optional<UpdateEntry> {
        if (reason)
            *reason = why;
        return std::nullopt;
    };
    const QStringList parts = name.split(QLatin1Char('\\'));
    // One backslash gives two parts, folder and file; "a\b\c" gives three and is refused.
    if (parts.size() > 2)
        return refuse(QStringLiteral("只允许一层文件夹"));
    for (const QString &part : parts) {
        // An empty name splits into one empty part, while a leading, trailing or lone backslash
        // leaves an empty part among two; the message tells the cases apart.
        if (part.isEmpty())
            return refuse(parts.size() > 1 ? QStringLiteral("不允许绝对路径或空的文件夹名")
                                           : QStringLiteral("文件名为空"));
        if (part == QStringLiteral(".") || part == QStringLiteral(".."))
            return refuse(QStringLiteral("不允许\".\"或\"..\""));
        for (const QChar c : part) {
            // Refusing ":" rules out drive prefixes, and also keeps file names apart from the
            // ":size" and ":published" lines of the digest list.
            if (c == QLatin1Char('/') || c == QLatin1Char(':'))
                return refuse(QStringLiteral("不允许\"/\"或\":\""));
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                return refuse(QStringLiteral("不允许控制字符"));
        }
    }
    UpdateEntry entry;
    entry.Name = name;
    entry.FileName = parts.last();
    if (parts.size() == 2)
        entry.Folder = parts.first();
    // Runs last because RelativePath needs Folder and FileName filled in; an empty answer means no
    // objection.
    const QString own = UpdateOwnNameProblem(entry.RelativePath());
    if (!own.isEmpty())
        return refuse(own);
    return entry;
}

} // namespace quorix
