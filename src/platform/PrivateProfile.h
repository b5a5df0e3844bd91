#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace quorix {

// Sectioned key=value INI files, read and written the way the program's
// settings files have always been: names compared without regard to case,
// values taken as written but for one pair of surrounding quotes ("..." or
// '...'), the first occurrence of a section or key wins, GBK on disk. Lines
// read end with CR LF, LF or (in files without LF) CR alone; lines written
// end with CR LF. Every call opens, works on and closes the file.
namespace PrivateProfile {

// A file read once, for reading many keys: each read below costs a look-up,
// not another pass over the file. Same rules as the single reads.
class Snapshot {
public:
    explicit Snapshot(const QString &fileName);
    // The same reading of content already in memory (the file counts as present).
    static Snapshot fromContent(const QByteArray &content);

    bool fileExists() const { return exists_; }
    QString readString(const QString &section, const QString &key, const QString &defaultValue, int size) const;
    QString readStringAsWritten(const QString &section, const QString &key, const QString &defaultValue,
                                int size) const;
    int readInt(const QString &section, const QString &key, int defaultValue) const;

private:
    Snapshot() = default;
    void parse(const QByteArray &content);
    const QByteArray *find(const QString &section, const QString &key) const;

    bool exists_ = false;
    // Names case-folded; the value of a key's first occurrence in the section's
    // first occurrence, quotes and all.
    QHash<QString, QHash<QString, QByteArray>> sections_;
};

// Reads a value into room for `size` characters: at most size-1 GBK bytes are
// kept (never half a character). Missing file, section or key: the default.
QString readString(const QString &fileName, const QString &section, const QString &key, const QString &defaultValue,
                   int size);

// readString for a value with quoting of its own (a command line): one pair of
// surrounding quotes is kept, so that `"/opt/My Book/abook" "%f"` stays whole.
QString readStringAsWritten(const QString &fileName, const QString &section, const QString &key,
                            const QString &defaultValue, int size);

// Reads a decimal integer (optional minus sign, then digits; anything else ends
// the number, no digits at all gives 0). Missing file, section or key: the default.
int readInt(const QString &fileName, const QString &section, const QString &key, int defaultValue);

// Replaces an existing key's value in place, adds a new key at the end of its
// section and a new section at the end of the file, creating the file when it
// is missing. Every other line stays as it was. A line break inside the value
// is written as a blank, so a value can never add a line of its own.
bool writeString(const QString &fileName, const QString &section, const QString &key, const QString &value);

// The same rules on content already in memory, for anything that has the
// bytes at hand.
// The value of a key (GBK bytes, blanks around it and one pair of surrounding
// quotes removed); none when the section or key is missing.
std::optional<QByteArray> findValue(const QByteArray &content, const QString &section, const QString &key);
// A value read as readInt reads it.
int intValue(const QByteArray &value);
// The content with the key set as writeString sets it, CR LF after every line.
QByteArray withValue(const QByteArray &content, const QString &section, const QString &key, const QString &value);

} // namespace PrivateProfile
} // namespace quorix
