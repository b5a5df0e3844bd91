/*
 * Gives a test a small disk of its own to fill or lock, or one file it cannot write to. The
 * constructors do the mounting and keep the reason for a failure, which ok() and why() report.
 * fill() grows a filler file that release() later shrinks or deletes, and the destructors undo the
 * mounts.
 */
#include "support/SmallDisk.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorix::test {

namespace {

// Reads errno, so call it straight after the failed call, before anything else can change it.
QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

const char *const kFiller = "filler";

} // namespace

SmallDisk::SmallDisk(qint64 bytes)
{
    const QByteArray where = QFile::encodeName(dir_.path());
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    if (::mount("tmpfs", where.constData(), "tmpfs", 0, options.constData()) != 0) {
        why_ = systemError("mounting a tmpfs (the test needs root)");
        return;
    }
    mounted_ = true;
}

SmallDisk::~SmallDisk()
{
    // Runs before dir_ is destroyed, so the folder is no longer a mount point when it is removed.
    // MNT_DETACH works even while a file on the disk is open.
    if (mounted_)
        ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
}

QString SmallDisk::path() const { return dir_.path() + QLatin1Char('/'); }

QString SmallDisk::file(const QString &name) const { return path() + name; }

bool SmallDisk::fill()
{
    const int fd = ::open(QFile::encodeName(file(QLatin1String(kFiller))).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // Big blocks first, then single bytes into the last page.
    const QByteArray block(64 * 1024, 'f');
    // The block halves from 65536 down to 1 each time a write falls short, so the last failing
    // write is a single byte and its errno tells a full disk from another error.
    for (qsizetype size = block.size(); size >= 1; size /= 2) {
        while (::write(fd, block.constData(), size_t(size)) == ssize_t(size)) {
        }
    }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

bool SmallDisk::release(qint64 bytes)
{
    const QString filler = file(QLatin1String(kFiller));
    if (bytes == 0)
        return QFile::remove(filler);
    QFile f(filler);
    return f.resize(std::max<qint64>(0, f.size() - bytes));
}

bool SmallDisk::setReadOnly(bool on)
{
    const QByteArray where = QFile::encodeName(dir_.path());
    return mounted_ && ::mount(nullptr, where.constData(), nullptr, MS_REMOUNT | (on ? MS_RDONLY : 0), nullptr) == 0;
}

ReadOnlyFile::ReadOnlyFile(const QString &path) : path_(path)
{
    const QByteArray file = QFile::encodeName(path);
    if (::geteuid() != 0) {
        if (::chmod(file.constData(), 0444) != 0) {
            why_ = systemError("chmod");
            return;
        }
        readOnly_ = true;
        return;
    }
    // Root needs two mounts: MS_RDONLY has no effect on the first bind, only on its remount.
    if (::mount(file.constData(), file.constData(), nullptr, MS_BIND, nullptr) != 0) {
        why_ = systemError("bind-mounting the file read-only (root without the right to mount)");
        return;
    }
    // Set before the remount so that setWritable() can undo the bind if that fails.
    bound_ = true;
    if (::mount(nullptr, file.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        why_ = systemError("remounting the file read-only");
        setWritable();
        return;
    }
    readOnly_ = true;
}

ReadOnlyFile::~ReadOnlyFile() { setWritable(); }

bool ReadOnlyFile::setWritable()
{
    const QByteArray file = QFile::encodeName(path_);
    bool ok = true;
    if (bound_) {
        ok = ::umount2(file.constData(), MNT_DETACH) == 0;
        // A failed unmount keeps bound_ set, so the destructor tries again.
        bound_ = !ok;
    } else if (readOnly_) {
        ok = ::chmod(file.constData(), 0644) == 0;
    }
    readOnly_ = false;
    return ok;
}

} // namespace quorix::test
