#pragma once

#include <QString>
#include <QTemporaryDir>

namespace quorix::test {

// A tmpfs of its own, mounted on a new temporary folder for its lifetime, to
// be filled up or made read-only. Mounting needs root; without it ok() is
// false and why() says what the test needs.
class SmallDisk {
public:
    explicit SmallDisk(qint64 bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool ok() const { return mounted_; }
    QString why() const { return why_; }
    QString path() const;                    // with trailing '/'
    QString file(const QString &name) const; // path() + name

    // Fills every free byte with a file of its own; false when it could not.
    bool fill();
    // Leaves `bytes` free of what fill() took (0: all of it).
    bool release(qint64 bytes = 0);
    // Mounts it read-only or writable again.
    bool setReadOnly(bool on);

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
    QString why_;
};

// One file made read-only for its lifetime, or until setWritable(): through
// a read-only bind mount of the file as root (whom file modes do not stop),
// through its mode otherwise.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const QString &path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile &) = delete;
    ReadOnlyFile &operator=(const ReadOnlyFile &) = delete;

    bool ok() const { return readOnly_; }
    QString why() const { return why_; }
    bool setWritable();

private:
    QString path_;
    bool readOnly_ = false;
    bool bound_ = false;
    QString why_;
};

} // namespace quorix::test
