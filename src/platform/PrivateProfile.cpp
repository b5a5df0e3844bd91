/*
 * Reads and writes INI-style text in GBK. Reading goes through Snapshot, which parses the content
 * into hashes, or through findValue, which scans the lines; writing goes through withValue, which
 * edits the lines and leaves comments and unrelated entries in place. Both sides share splitLines,
 * sectionName and keyValue, and both take the first section of a name and the first matching key
 * in it, so a value is written where the readers look. The free read functions parse the file
 * afresh on each call, so several reads are cheaper through one Snapshot.
 */
#include "platform/PrivateProfile.h"

#include "platform/Gbk.h"

#include <QFile>
#include <QList>
#include <QSaveFile>

namespace quorix::PrivateProfile {
namespace {

using Lines = QList<QByteArray>;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

QByteArray trimmed(const QByteArray &s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && isBlank(s[b]))
        ++b;
    while (e > b && isBlank(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

// Splits on LF; CR before the LF (and a lone trailing CR) is not part of the line.
// Where no LF follows any more (files from editors that end lines with CR
// alone), each CR ends a line, so such a file reads line by line.
Lines splitLines(const QByteArray &data)
{
    Lines lines;
    qsizetype start = 0;
    bool crOnly = false;
    while (start < data.size()) {
        qsizetype end = crOnly ? -1 : data.indexOf('\n', start);
        if (end < 0) {
            // With no LF from here on there is none later either, so the search is not repeated.
            // "a\nb\rc" gives a, b and c, while in "a\rb\nc" the first CR stays inside the first
            // line.
            crOnly = true;
            end = data.indexOf('\r', start);
        }
        if (end < 0)
            end = data.size();
        QByteArray line = data.mid(start, end - start);
        while (line.endsWith('\r'))
            line.chop(1);
        lines.append(line);
        start = end + 1;
    }
    return lines;
}

// The file's name is decoded first, since case cannot be compared on raw GBK bytes: a trail byte
// can have the value of a Latin letter.
bool sameName(const QByteArray &a, const QString &b) { return fromGbk(a).compare(b, Qt::CaseInsensitive) == 0; }

// Section header: "[name]" after leading blanks; returns false otherwise.
bool sectionName(const QByteArray &line, QByteArray *name)
{
    const QByteArray t = trimmed(line);
    if (!t.startsWith('['))
        return false;
    // A header without its closing bracket still opens a section, named by the rest of the line.
    const qsizetype close = t.indexOf(']');
    *name = trimmed(close < 0 ? t.mid(1) : t.mid(1, close - 1));
    return true;
}

// A value in one pair of matching quotes ("..." or '...') is read without
// them, blanks inside kept; anything else is read as it stands.
QByteArray unquoted(const QByteArray &v)
{
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.mid(1, v.size() - 2);
    return v;
}

// Key line "key=value"; comment lines (';') and lines without '=' are not keys.
bool keyValue(const QByteArray &line, QByteArray *key, QByteArray *value)
{
    const QByteArray t = trimmed(line);
    if (t.isEmpty() || t.startsWith(';'))
        return false;
    // The first '=' splits, so a=b=c gives key a and value b=c, and a line starting with '=' has
    // no key. '=' is below 0x40 and so cannot be the second byte of a GBK character.
    const qsizetype eq = t.indexOf('=');
    if (eq <= 0)
        return false;
    *key = trimmed(t.left(eq));
    *value = trimmed(t.mid(eq + 1));
    return true;
}

struct Location {
    qsizetype sectionLine = -1; // index of the section header
    qsizetype sectionEnd = -1;  // one past its last line
    qsizetype lastContent = -1; // last non-blank line inside the section
    qsizetype keyLine = -1;     // first line holding the key
    QByteArray value;
};

Location locate(const Lines &lines, const QString &section, const QString &key)
{
    Location loc;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray name;
        if (sectionName(lines[i], &name)) {
            if (loc.sectionLine >= 0) {
                loc.sectionEnd = i;
                break;
            }
            if (sameName(name, section)) {
                loc.sectionLine = i;
                // The header counts as content, so a key added to an empty section goes right
                // under it.
                loc.lastContent = i;
            }
            continue;
        }
        if (loc.sectionLine < 0)
            continue;
        if (!trimmed(lines[i]).isEmpty())
            loc.lastContent = i;
        QByteArray k;
        QByteArray v;
        if (loc.keyLine < 0 && keyValue(lines[i], &k, &v) && sameName(k, key)) {
            loc.keyLine = i;
            loc.value = v;
        }
    }
    if (loc.sectionLine >= 0 && loc.sectionEnd < 0)
        loc.sectionEnd = lines.size();
    return loc;
}

bool readContent(const QString &fileName, QByteArray *content)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    *content = f.readAll();
    return true;
}

// Reads an optional sign and the digits after it, up to the first other character: 12ab gives 12,
// and text without a leading number gives 0.
int toInt(const QByteArray &v)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < v.size() && (v[i] == '-' || v[i] == '+')) {
        negative = v[i] == '-';
        ++i;
    }
    long long n = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
        n = n * 10 + (v[i] - '0');
        // Held at 2147483648, one past the int maximum, so that a minus sign can still give
        // -2147483648; without one, the check after the loop brings it down to 2147483647.
        if (n > 0x7FFFFFFFLL)
            n = 0x7FFFFFFFLL + 1; // saturate, no overflow
    }
    n = negative ? -n : n;
    if (n > 0x7FFFFFFFLL)
        n = 0x7FFFFFFFLL;
    return static_cast<int>(n);
}

QString folded(const QString &name) { return name.toCaseFolded(); }

} // namespace

std::optional<QByteArray> findValue(const QByteArray &content, const QString &section, const QString &key)
{
    const Location loc = locate(splitLines(content), section, key);
    if (loc.keyLine < 0)
        return std::nullopt;
    return unquoted(loc.value);
}

int intValue(const QByteArray &value) { return toInt(value); }

QByteArray withValue(const QByteArray &content, const QString &section, const QString &key, const QString &value)
{
    Lines lines = splitLines(content);

    QByteArray v = toGbk(value);
    // A line break inside the value would start a new line in the file. Each CR and LF becomes a
    // blank, so a CR LF pair leaves two.
    v.replace('\r', ' ');
    v.replace('\n', ' ');
    const QByteArray keyLine = toGbk(key) + '=' + v;

    const Location loc = locate(lines, section, key);
    if (loc.keyLine >= 0) {
        // Keep the key as it is spelt in the file, replace the value.
        const QByteArray &old = lines[loc.keyLine];
        const qsizetype eq = old.indexOf('=');
        // "Port = 1" set to 2 becomes "Port =2": blanks before the '=' are kept, those after it
        // are not.
        lines[loc.keyLine] = old.left(eq + 1) + v;
    } else if (loc.sectionLine >= 0) {
        // Goes after the last non-blank line, so blank lines ahead of the next section still
        // separate the two. With [A], x=1, a blank line and [B], the new key lands at index 2.
        lines.insert(loc.lastContent + 1, keyLine);
    } else {
        lines.append('[' + toGbk(section) + ']');
        lines.append(keyLine);
    }

    QByteArray out;
    for (const QByteArray &line : std::as_const(lines)) {
        out += line;
        // Untouched lines get CR LF as well, whatever ended them before.
        out += "\r\n";
    }
    return out;
}

Snapshot::Snapshot(const QString &fileName)
{
    QByteArray content;
    exists_ = readContent(fileName, &content);
    // An unreadable file leaves content empty, so every lookup falls to its default; exists_ tells
    // it from a file that is merely empty.
    parse(content);
}

Snapshot Snapshot::fromContent(const QByteArray &content)
{
    Snapshot snapshot;
    snapshot.exists_ = true;
    snapshot.parse(content);
    return snapshot;
}

void Snapshot::parse(const QByteArray &content)
{
    // Keys of a section met again later, and keys ahead of any section, are not read.
    QHash<QString, QByteArray> *current = nullptr;
    for (const QByteArray &line : splitLines(content)) {
        QByteArray name;
        if (sectionName(line, &name)) {
            const QString section = folded(fromGbk(name));
            // The pointer into sections_ holds until the next insertion there, and during parsing
            // that happens only here, where the pointer is replaced.
            current = sections_.contains(section) ? nullptr : &sections_[section];
            continue;
        }
        QByteArray k;
        QByteArray v;
        if (current && keyValue(line, &k, &v)) {
            const QString key = folded(fromGbk(k));
            if (!current->contains(key))
                current->insert(key, v);
        }
    }
}

const QByteArray *Snapshot::find(const QString &section, const QString &key) const
{
    const auto s = sections_.constFind(folded(section));
    if (s == sections_.cend())
        return nullptr;
    const auto k = s->constFind(folded(key));
    // A key with an empty value gives a non-null pointer, so it does not take the default.
    return k == s->cend() ? nullptr : &*k;
}

QString Snapshot::readString(const QString &section, const QString &key, const QString &defaultValue, int size) const
{
    if (size <= 0)
        return {};
    const QByteArray *found = find(section, key);
    // One byte of size is left unused: size 6 keeps at most 5 GBK bytes, which is two double-byte
    // characters. The default is cut the same way.
    return fromGbk(truncateGbk(found ? unquoted(*found) : toGbk(defaultValue), size - 1));
}

QString Snapshot::readStringAsWritten(const QString &section, const QString &key, const QString &defaultValue,
                                      int size) const
{
    if (size <= 0)
        return {};
    const QByteArray *found = find(section, key);
    return fromGbk(truncateGbk(found ? *found : toGbk(defaultValue), size - 1));
}

int Snapshot::readInt(const QString &section, const QString &key, int defaultValue) const
{
    const QByteArray *found = find(section, key);
    // A key that is present but holds no number gives 0; defaultValue is only for a missing key.
    return found ? toInt(unquoted(*found)) : defaultValue;
}

QString readString(const QString &fileName, const QString &section, const QString &key, const QString &defaultValue,
                   int size)
{
    if (size <= 0)
        return {};
    return Snapshot(fileName).readString(section, key, defaultValue, size);
}

QString readStringAsWritten(const QString &fileName, const QString &section, const QString &key,
                            const QString &defaultValue, int size)
{
    if (size <= 0)
        return {};
    return Snapshot(fileName).readStringAsWritten(section, key, defaultValue, size);
}

int readInt(const QString &fileName, const QString &section, const QString &key, int defaultValue)
{
    return Snapshot(fileName).readInt(section, key, defaultValue);
}

bool writeString(const QString &fileName, const QString &section, const QString &key, const QString &value)
{
    QByteArray content;
    readContent(fileName, &content); // a missing file starts empty
    const QByteArray out = withValue(content, section, key, value);

    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(out);
    // QSaveFile writes to a temporary file and commit puts it in place of the old one. After a
    // failed write commit returns false and the old file stays.
    return f.commit();
}

} // namespace quorix::PrivateProfile
