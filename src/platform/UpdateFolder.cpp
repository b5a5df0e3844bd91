/*
 * Replaces files of a program folder so that an interrupted update can be undone. Begin writes a
 * record of the paths, CreateFetched opens a side file beside a final name, Backup copies a
 * present file away, and Install completes the record, renames the side files into place and
 * removes the record. While a record exists the update counts as unfinished: the constructor and
 * FinishInterruptedUpdate read it, Abandon and a failed Install rebuild it, and all run the same
 * undo. The descriptor of the program folder carries the lock that keeps two updates apart.
 */
#include "platform/UpdateFolder.h"

#include "platform/Error.h"
#include "platform/PrivateProfile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quorix {
namespace {

// The file being fetched, the copy being put back, the copy being backed up:
// each beside its final name. ":" never occurs in a listed name, so these
// never meet a listed file.
const QString kFetchedSuffix = QStringLiteral(":new");
const QString kRestoringSuffix = QStringLiteral(":old");
const QString kBackingUpSuffix = QStringLiteral(":bak");
const QByteArray kRecordHeading = "Quorix update in progress";
// A record is a few lines a file; anything longer is not one of ours.
constexpr qint64 kRecordCap = 1 << 20;

// Reads errno as it is now, so code that still has to clean up takes this text first.
QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

QByteArray encoded(const QString &name) { return QFile::encodeName(name); }

// With the suffix :new the name tool gives .tool:new. It lies in the folder of the final name, so
// one rename can put it in place.
QString sideName(const QString &name, const QString &suffix) { return QLatin1Char('.') + name + suffix; }

// Closes on destruction.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd &operator=(Fd &&other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

private:
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
};

struct SplitPath {
    QString Folder; // empty: the program folder itself
    QString Name;
};

// A listed path is a file name or one folder and a file name, nothing that
// could lead out of the folder.
std::optional<SplitPath> splitPath(const QString &relativePath)
{
    // Splitting keeps empty parts: lib/tool gives two parts and passes, a/b/c gives three and is
    // refused, while /tool and an empty text contain an empty part and are refused in the loop.
    const QStringList parts = relativePath.split(QLatin1Char('/'));
    if (parts.size() > 2)
        return std::nullopt;
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QStringLiteral(".") || part == QStringLiteral(".."))
            return std::nullopt;
        for (const QChar c : part) {
            // A line feed (0x0A) is among the control characters refused here; in the record,
            // which holds one path a line, it would start a new line.
            if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('\\') || c == QLatin1Char(':'))
                return std::nullopt;
        }
    }
    if (parts.size() == 2)
        return SplitPath{parts[0], parts[1]};
    return SplitPath{QString(), parts[0]};
}

// Checks a path handed in by a caller. A path that passed here also splits without failing, which
// Install relies on when it dereferences splitPath later.
SplitPath checkedPath(const QString &relativePath)
{
    const std::optional<SplitPath> split = splitPath(relativePath);
    if (!split)
        throw Error(QStringLiteral("升级的文件名不安全，已拒绝：\"%1\"").arg(relativePath));
    const QString own = UpdateOwnNameProblem(relativePath);
    if (!own.isEmpty())
        throw Error(QStringLiteral("升级的文件名不能用，已拒绝：\"%1\"（%2）").arg(relativePath, own));
    return *split;
}

void syncFolder(int folder)
{
    // Renames last through a power cut once the folder is on disk.
    ::fsync(folder);
}

// Opens a folder below `parent` (creating it when asked) without following a
// link; an invalid descriptor when it is missing and not to be created.
Fd openFolder(int parent, const QString &name, bool create, const QString &shown)
{
    if (create && ::mkdirat(parent, encoded(name).constData(), 0755) != 0 && errno != EEXIST)
        throw Error(QStringLiteral("无法建立文件夹 %1：%2").arg(shown, systemError()));
    Fd fd(::openat(parent, encoded(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd)
        return fd;
    if (errno == ENOENT && !create)
        return Fd();
    struct stat st {};
    if (::fstatat(parent, encoded(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        throw Error(QStringLiteral("程序文件夹中的 %1 是指向别处的链接，为安全起见升级已停止；"
                                   "请把它换成普通的文件夹后再升级")
                        .arg(shown));
    throw Error(QStringLiteral("无法打开文件夹 %1：%2").arg(shown, systemError()));
}

// The folder when it is there as a real folder; none otherwise (missing, a
// link, unreadable), for clearing away what an update left in it.
Fd folderIfReal(int parent, const QString &name)
{
    // The duplicate shares the open folder with parent: closing it leaves parent usable, and a
    // flock held through it stays until the last descriptor is closed.
    if (name.isEmpty())
        return Fd(::fcntl(parent, F_DUPFD_CLOEXEC, 0));
    return Fd(::openat(parent, encoded(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

enum class EntryKind { None, File, Link };

// Tells what stands under the name without following a link, so a link whose target is gone is
// still Link and not None. A folder, device or pipe throws, which keeps it from being replaced.
EntryKind kindOf(int folder, const QString &name, const QString &shown)
{
    struct stat st {};
    if (::fstatat(folder, encoded(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return EntryKind::None;
        throw Error(QStringLiteral("%1：%2").arg(shown, systemError()));
    }
    if (S_ISLNK(st.st_mode))
        return EntryKind::Link;
    if (S_ISREG(st.st_mode))
        return EntryKind::File;
    throw Error(QStringLiteral("%1 不是普通文件，升级不能替换它").arg(shown));
}

// A missing entry counts as removed, and a folder under this name stays where it is without an
// error. For a link the link itself goes, not its target.
void removeEntry(int folder, const QString &name)
{
    if (::unlinkat(folder, encoded(name).constData(), 0) != 0 && errno != ENOENT && errno != EISDIR)
        throw Error(QStringLiteral("无法删除 %1：%2").arg(name, systemError()));
}

bool copyBytes(int from, int to)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // write may take less than it was given: of 65536 bytes read, a first write of 40000
        // leaves 25536 to send from offset 40000.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            done += w;
        }
    }
}

// Copies folder/name as it is (a file with its bytes and mode, a link as the
// link) to toFolder/toName: written beside it, then renamed over it, so that
// the old copy stays whole until the new one is.
void copyEntry(int folder, const QString &name, int toFolder, const QString &toName, const QString &suffix,
               const QString &shownFrom, const QString &shownTo)
{
    const EntryKind kind = kindOf(folder, name, shownFrom);
    if (kind == EntryKind::None)
        throw Error(QStringLiteral("%1 不存在").arg(shownFrom));
    const QString side = sideName(toName, suffix);
    removeEntry(toFolder, side);
    auto fail = [&](const QString &what) {
        const QString reason = systemError();
        ::unlinkat(toFolder, encoded(side).constData(), 0);
        throw Error(QStringLiteral("%1 %2：%3").arg(what, shownTo, reason));
    };
    if (kind == EntryKind::Link) {
        QByteArray target(4096, '\0');
        const ssize_t n = ::readlinkat(folder, encoded(name).constData(), target.data(), size_t(target.size()));
        // readlinkat cuts a long target without an error, so a result that fills all 4096 bytes
        // may be incomplete and is refused; 4095 still passes. It also adds no terminating zero,
        // hence the truncate to the exact length.
        if (n < 0 || n >= target.size())
            fail(QStringLiteral("无法读取链接 %1，不能复制到").arg(shownFrom));
        target.truncate(n);
        if (::symlinkat(target.constData(), toFolder, encoded(side).constData()) != 0)
            fail(QStringLiteral("无法写入"));
    } else {
        // The entry may have changed since kindOf looked. O_NOFOLLOW refuses a link, O_NONBLOCK
        // keeps the open from waiting on a pipe, and fstat judges the file that was really opened.
        Fd in(::openat(folder, encoded(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!in || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
            throw Error(QStringLiteral("无法读取 %1：%2").arg(shownFrom, systemError()));
        Fd out(
            ::openat(toFolder, encoded(side).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out)
            fail(QStringLiteral("无法写入"));
        // The mode is set by fchmod because the umask would trim one given to openat; 07777 drops
        // the file type, so 0100755 becomes 0755. The bytes are forced to disk before the rename,
        // otherwise a power cut could leave the final name on an incomplete file.
        if (!copyBytes(in.get(), out.get()) || ::fchmod(out.get(), st.st_mode & 07777) != 0 || ::fsync(out.get()) != 0)
            fail(QStringLiteral("无法写入"));
    }
    if (::renameat(toFolder, encoded(side).constData(), toFolder, encoded(toName).constData()) != 0)
        fail(QStringLiteral("无法写入"));
}

// One line of the record, such as restore lib/tool. Undo clears the side files for every kind;
// Restore also puts back the copy from the backup folder, and Remove deletes a file that was not
// there before the update.
struct RecordLine {
    enum Kind { Fetched, Restore, Remove } kind;
    QString path;
};

const char *keyword(RecordLine::Kind kind)
{
    switch (kind) {
    case RecordLine::Fetched:
        return "fetched";
    case RecordLine::Restore:
        return "restore";
    case RecordLine::Remove:
        return "remove";
    }
    return "";
}

} // namespace

QString UpdateOwnNameProblem(const QString &relativePath)
{
    // A listed file under the record's name would be overwritten by the
    // record; one in Bak would meet the backup copies.
    if (relativePath == kPendingUpdateFile || relativePath == kInstalledSiteFile)
        return QStringLiteral("%1 是升级程序自己的升级记录").arg(relativePath);
    if (relativePath.section(QLatin1Char('/'), 0, 0) == kBackupFolderName)
        return QStringLiteral("%1 是升级程序自己的备份文件夹").arg(kBackupFolderName);
    return {};
}

// Holds the state of one update. Its methods reach files through folder_, so they stay in the
// locked folder even if its path is renamed meanwhile; dir_ only supplies names to show.
class CUpdateFolder::Impl {
public:
    Impl(Fd folder, QString programDir) : folder_(std::move(folder)), dir_(std::move(programDir)) {}

    QString shown(const QString &relativePath) const { return dir_ + relativePath; }

    // The folder of a listed path: the program folder, or the one below it.
    Fd folderOf(int root, const SplitPath &path, bool create, const QString &shownRoot) const
    {
        if (path.Folder.isEmpty())
            return Fd(::fcntl(root, F_DUPFD_CLOEXEC, 0));
        return openFolder(root, path.Folder, create, shownRoot + path.Folder);
    }

    Fd backupFolder(bool create) const
    {
        return openFolder(folder_.get(), kBackupFolderName, create, dir_ + kBackupFolderName);
    }

    // Replaces the whole record, so the lines have to hold everything that undo must know. For one
    // fetched path the text is the heading followed by the line fetched lib/tool.
    void writeRecord(const QList<RecordLine> &lines)
    {
        QByteArray text = kRecordHeading + '\n';
        for (const RecordLine &line : lines)
            text += QByteArray(keyword(line.kind)) + ' ' + line.path.toUtf8() + '\n';
        writeWhole(kPendingUpdateFile, text, QStringLiteral("升级记录"));
    }

    // Writes a file of the program folder beside its name and renames it
    // over it, so that a kill leaves the old file or the new one (and at
    // most the side file, which the next start removes).
    void writeWhole(const QString &name, const QByteArray &text, const QString &what)
    {
        const QString side = sideName(name, kFetchedSuffix);
        removeEntry(folder_.get(), side);
        Fd out(::openat(folder_.get(), encoded(side).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0644));
        // A short write counts as a failure, and fsync comes before the rename so that the name
        // never refers to text still missing on disk.
        bool ok = bool(out) && ::write(out.get(), text.constData(), size_t(text.size())) == text.size() &&
                  ::fsync(out.get()) == 0;
        ok = ok && ::renameat(folder_.get(), encoded(side).constData(), folder_.get(), encoded(name).constData()) == 0;
        if (!ok) {
            const QString reason = systemError();
            ::unlinkat(folder_.get(), encoded(side).constData(), 0);
            throw Error(QStringLiteral("无法写入%1 %2：%3").arg(what, shown(name), reason));
        }
        syncFolder(folder_.get());
    }

    void removeRecord()
    {
        removeEntry(folder_.get(), kPendingUpdateFile);
        syncFolder(folder_.get());
    }

    // The record left by an update; none when there is none.
    std::optional<QList<RecordLine>> readRecord(QString *problem) const
    {
        Fd in(::openat(folder_.get(), encoded(kPendingUpdateFile).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!in) {
            // No record is the normal case and leaves the problem empty; by that callers tell it
            // from a record that cannot be read.
            if (errno != ENOENT)
                *problem = QStringLiteral("无法读取升级记录 %1：%2").arg(shown(kPendingUpdateFile), systemError());
            return std::nullopt;
        }
        QFile file;
        if (!file.open(in.release(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
            return std::nullopt;
        const QByteArray text = file.read(kRecordCap);
        QList<QByteArray> lines = text.split('\n');
        if (lines.isEmpty() || lines.first() != kRecordHeading) {
            *problem = QStringLiteral("升级记录 %1 无法识别").arg(shown(kPendingUpdateFile));
            return std::nullopt;
        }
        QList<RecordLine> record;
        for (const QByteArray &line : lines.mid(1)) {
            if (line.isEmpty())
                continue;
            // Only the first blank divides the line: restore lib/a b has it at index 7, giving the
            // word restore and the path lib/a b.
            const qsizetype blank = line.indexOf(' ');
            const QByteArray word = line.left(blank);
            const QString path = QString::fromUtf8(line.mid(blank + 1));
            std::optional<RecordLine::Kind> kind;
            for (const RecordLine::Kind k : {RecordLine::Fetched, RecordLine::Restore, RecordLine::Remove}) {
                if (word == keyword(k))
                    kind = k;
            }
            // One bad line refuses the whole record before undo has touched a file. The path is
            // split here because undo dereferences the result of splitPath without asking.
            if (blank < 0 || !kind || !splitPath(path)) {
                *problem = QStringLiteral("升级记录 %1 无法识别").arg(shown(kPendingUpdateFile));
                return std::nullopt;
            }
            record.append(RecordLine{*kind, path});
        }
        return record;
    }

    // Puts back what the record says, removes the fetched files and, when
    // all went well, the record. Running it again after an interruption of
    // its own gives the same result.
    UpdateRestoreResult undo(const QList<RecordLine> &record)
    {
        UpdateRestoreResult result;
        // True once there was a record to undo, even if parts of it fail; success shows in an
        // empty Problem.
        result.Restored = true;
        QStringList problems;
        for (const RecordLine &line : record) {
            const SplitPath path = *splitPath(line.path);
            // Each line has its own try, so a file that cannot be put back does not keep the
            // others from being restored.
            try {
                Fd folder;
                if (line.kind != RecordLine::Fetched)
                    folder = folderOf(folder_.get(), path, false, dir_);
                if (line.kind == RecordLine::Restore) {
                    const QString backupPath = kBackupFolderName + QLatin1Char('/') + line.path;
                    Fd bak = backupFolder(false);
                    Fd bakFolder =
                        bak ? folderOf(bak.get(), path, false, dir_ + kBackupFolderName + QLatin1Char('/')) : Fd();
                    // Tested before the target folder is created, so a missing copy does not leave
                    // an empty folder behind.
                    if (!bakFolder || kindOf(bakFolder.get(), path.Name, shown(backupPath)) == EntryKind::None)
                        throw Error(QStringLiteral("%1 中没有 %2 的副本").arg(shown(kBackupFolderName), line.path));
                    if (!folder)
                        folder = folderOf(folder_.get(), path, true, dir_);
                    copyEntry(bakFolder.get(), path.Name, folder.get(), path.Name, kRestoringSuffix, shown(backupPath),
                              shown(line.path));
                    syncFolder(folder.get());
                } else if (line.kind == RecordLine::Remove && folder) {
                    // kindOf throws for anything but a file or link, so nothing else is deleted; a
                    // file that was never put in place is None and needs nothing.
                    if (kindOf(folder.get(), path.Name, shown(line.path)) != EntryKind::None)
                        removeEntry(folder.get(), path.Name);
                }
                // Only this update's own files beside the listed ones go; a
                // folder that is not a real one holds none of them.
                if (Fd own = folderIfReal(folder_.get(), path.Folder)) {
                    removeEntry(own.get(), sideName(path.Name, kFetchedSuffix));
                    removeEntry(own.get(), sideName(path.Name, kRestoringSuffix));
                }
                // Only a half-made copy goes; the finished copies stay, since a repeated run
                // restores from them again.
                if (Fd bak = folderIfReal(folder_.get(), kBackupFolderName)) {
                    if (Fd bakFolder = folderIfReal(bak.get(), path.Folder))
                        removeEntry(bakFolder.get(), sideName(path.Name, kBackingUpSuffix));
                }
            } catch (const Error &e) {
                problems.append(e.message());
            }
        }
        // The record is removed last and only when every line succeeded; while it stays, the next
        // opening of the folder tries again.
        if (problems.isEmpty()) {
            try {
                removeRecord();
            } catch (const Error &e) {
                problems.append(e.message());
            }
        }
        if (!problems.isEmpty())
            result.Problem =
                QStringLiteral("上次的升级没有完成，升级前的版本没能完全恢复：") + problems.join(QStringLiteral("；"));
        return result;
    }

    UpdateRestoreResult finishInterrupted()
    {
        // A kill between writing the record beside its name and renaming it
        // leaves that half-made record; it records nothing yet.
        for (const QString &name : {kPendingUpdateFile, kInstalledSiteFile}) {
            const QString halfMade = sideName(name, kFetchedSuffix);
            if (::unlinkat(folder_.get(), encoded(halfMade).constData(), 0) != 0 && errno != ENOENT && errno != EISDIR)
                return UpdateRestoreResult{false,
                                           QStringLiteral("无法删除 %1：%2").arg(shown(halfMade), systemError())};
        }
        QString problem;
        const std::optional<QList<RecordLine>> record = readRecord(&problem);
        if (!record)
            return UpdateRestoreResult{false, problem};
        return undo(*record);
    }

    // Its open file carries the flock, so the folder stays locked as long as this object lives.
    Fd folder_;
    // Ends with a slash, as paths are appended directly.
    QString dir_;
    QStringList begun_;
    // Set once this update's record is on disk, cleared when the update is done or undone; while
    // it is clear, Abandon does nothing.
    bool recording_ = false;
    std::optional<InstalledSite> site_;
};

namespace {

// The program folder, locked for one update at a time; none when an update
// holds it already.
Fd openLocked(const QString &programDir, bool *busy)
{
    Fd folder(::open(encoded(programDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        throw Error(QStringLiteral("无法打开程序文件夹 %1：%2").arg(programDir, systemError()));
    // Does not wait for another holder. The system drops the lock when the last descriptor closes,
    // also when the process is killed, so no stale lock remains.
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            throw Error(QStringLiteral("无法锁定程序文件夹 %1：%2").arg(programDir, systemError()));
        *busy = true;
        return Fd();
    }
    *busy = false;
    return folder;
}

QString withSlash(const QString &dir) { return dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/'); }

} // namespace

CUpdateFolder::CUpdateFolder(const QString &programDir)
{
    bool busy = false;
    Fd folder = openLocked(programDir, &busy);
    if (busy)
        throw Error(QStringLiteral("另一个升级程序正在升级 %1，请等它结束").arg(programDir));
    d = std::make_unique<Impl>(std::move(folder), withSlash(programDir));
    // An earlier update has to be undone first: Begin would overwrite its record and with it the
    // list of files to restore.
    const UpdateRestoreResult restored = d->finishInterrupted();
    if (!restored.Problem.isEmpty())
        throw Error(restored.Problem);
}

// Undoes nothing: closing the folder frees the lock, and a record still on disk is left for the
// next constructor or FinishInterruptedUpdate.
CUpdateFolder::~CUpdateFolder() = default;

void CUpdateFolder::Begin(const QStringList &relativePaths)
{
    // Has to run before CreateFetched, so that a side file is on record before it exists. Every
    // path is checked before the record is written, so a refusal leaves the folder as it was.
    QList<RecordLine> record;
    for (const QString &path : relativePaths) {
        checkedPath(path);
        record.append(RecordLine{RecordLine::Fetched, path});
    }
    d->writeRecord(record);
    d->begun_ = relativePaths;
    d->recording_ = true;
}

void CUpdateFolder::CreateBackupFolder() { d->backupFolder(true); }

bool CUpdateFolder::Backup(const QString &relativePath)
{
    // An entry given to Install with Existed set needs the copy made here, because undo looks for
    // it in the backup folder.
    const SplitPath path = checkedPath(relativePath);
    Fd folder = d->folderOf(d->folder_.get(), path, false, d->dir_);
    if (!folder || kindOf(folder.get(), path.Name, d->shown(relativePath)) == EntryKind::None)
        return false;
    Fd bak = d->backupFolder(true);
    const QString bakShown = d->dir_ + kBackupFolderName + QLatin1Char('/');
    Fd bakFolder = d->folderOf(bak.get(), path, true, bakShown);
    copyEntry(folder.get(), path.Name, bakFolder.get(), path.Name, kBackingUpSuffix, d->shown(relativePath),
              bakShown + relativePath);
    syncFolder(bakFolder.get());
    return true;
}

bool CUpdateFolder::OpenInstalled(const QString &relativePath, QFile &file)
{
    const SplitPath path = checkedPath(relativePath);
    Fd folder = d->folderOf(d->folder_.get(), path, false, d->dir_);
    if (!folder)
        return false;
    Fd in(::openat(folder.get(), encoded(path.Name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!in || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    file.setFileName(d->shown(relativePath));
    return file.open(in.release(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
}

QString CUpdateFolder::CreateFetched(const QString &relativePath, QFile &file)
{
    const SplitPath path = checkedPath(relativePath);
    Fd folder = d->folderOf(d->folder_.get(), path, true, d->dir_);
    const QString side = sideName(path.Name, kFetchedSuffix);
    const QString shownSide = d->dir_ + (path.Folder.isEmpty() ? QString() : path.Folder + QLatin1Char('/')) + side;
    removeEntry(folder.get(), side);
    // Install only renames this file, so the mode it has by then becomes the mode of the installed
    // file; it starts as 0600, open to the owner alone.
    Fd out(::openat(folder.get(), encoded(side).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out)
        throw Error(QStringLiteral("无法建立 %1：%2").arg(shownSide, systemError()));
    if (!file.open(out.release(), QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
        throw Error(QStringLiteral("无法建立 %1：%2").arg(shownSide, file.errorString()));
    return shownSide;
}

void CUpdateFolder::SetInstalledSite(const InstalledSite &site) { d->site_ = site; }

void CUpdateFolder::Install(const QList<Installed> &files, const std::function<void(const QString &)> &beforeEach)
{
    // For a, which existed, and b, which is new, the record reads fetched a, fetched b, restore a,
    // remove b. After a kill between the two renames, undo copies the old a back, finds no b to
    // remove and deletes the side file of b. The fetched lines also cover paths that were fetched
    // but are not in this list.
    QList<RecordLine> record;
    for (const QString &path : std::as_const(d->begun_))
        record.append(RecordLine{RecordLine::Fetched, path});
    for (const Installed &file : files) {
        checkedPath(file.RelativePath);
        record.append(RecordLine{file.Existed ? RecordLine::Restore : RecordLine::Remove, file.RelativePath});
    }
    // Has to be on disk before the first rename; from then on only the record tells which files
    // were replaced.
    d->writeRecord(record);
    d->recording_ = true;
    try {
        for (const Installed &file : files) {
            if (beforeEach)
                beforeEach(file.RelativePath);
            const SplitPath path = *splitPath(file.RelativePath);
            Fd folder = d->folderOf(d->folder_.get(), path, true, d->dir_);
            if (::renameat(folder.get(), encoded(sideName(path.Name, kFetchedSuffix)).constData(), folder.get(),
                           encoded(path.Name).constData()) != 0)
                throw Error(QStringLiteral("无法把新文件放到 %1：%2").arg(d->shown(file.RelativePath), systemError()));
            syncFolder(folder.get());
        }
        if (d->site_) {
            QByteArray text = "version " + d->site_->Version.toUtf8() + '\n';
            if (d->site_->Published >= 0)
                text += "published " + QByteArray::number(d->site_->Published) + '\n';
            d->writeWhole(kInstalledSiteFile, text, QStringLiteral("升级记录"));
        }
        // This is the moment the update counts as done: a kill before it makes the next start put
        // the old files back, a kill after it leaves the new ones.
        d->removeRecord();
        d->recording_ = false;
    } catch (const Error &e) {
        // Half installed: the old files go back at once.
        const UpdateRestoreResult undone = d->undo(record);
        d->recording_ = !undone.Problem.isEmpty();
        throw Error(undone.Problem.isEmpty() ? e.message() : e.message() + QStringLiteral("；") + undone.Problem);
    }
}

void CUpdateFolder::Abandon()
{
    if (!d->recording_)
        return;
    // All lines are of the fetched kind, so undo clears side files and half-made backup copies,
    // then the record, and leaves the listed files alone.
    QList<RecordLine> record;
    for (const QString &path : std::as_const(d->begun_))
        record.append(RecordLine{RecordLine::Fetched, path});
    const UpdateRestoreResult undone = d->undo(record);
    d->recording_ = !undone.Problem.isEmpty();
    if (!undone.Problem.isEmpty())
        throw Error(undone.Problem);
}

InstalledSite LastInstalledSite(const QString &programDir)
{
    // Takes no lock: writeWhole swaps the file by rename, so a reader meets the old text or the
    // new one. A missing or unreadable file gives the default values.
    InstalledSite site;
    Fd folder(::open(encoded(programDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return site;
    Fd in(::openat(folder.get(), encoded(kInstalledSiteFile).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    QFile file;
    if (!in || !file.open(in.release(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return site;
    for (const QByteArray &line : file.read(4096).split('\n')) {
        // The keywords with their blank are 8 and 10 characters long: version 2.1 gives 2.1,
        // published 1700 gives 1700, and published x gives -1. Other lines are passed over.
        if (line.startsWith("version "))
            site.Version = QString::fromUtf8(line.mid(8)).trimmed();
        else if (line.startsWith("published ")) {
            bool ok = false;
            const qint64 time = line.mid(10).trimmed().toLongLong(&ok);
            site.Published = ok && time >= 0 ? time : -1;
        }
    }
    return site;
}

UpdateRestoreResult FinishInterruptedUpdate(const QString &programDir)
{
    // An Error becomes the Problem of the result, so the caller needs no handler for it.
    try {
        bool busy = false;
        Fd folder = openLocked(programDir, &busy);
        // A running update finishes or undoes its own work.
        if (busy)
            return {};
        CUpdateFolder::Impl impl(std::move(folder), withSlash(programDir));
        return impl.finishInterrupted();
    } catch (const Error &e) {
        return UpdateRestoreResult{false, e.message()};
    }
}

QString UpdateSetupProblem(const QString &programDir)
{
    // Tests only that an address and a key are present, not that they are valid. An empty result
    // means nothing is missing; otherwise one text names each missing part.
    const QString dir = withSlash(programDir);
    QStringList missing;
    const QString site = PrivateProfile::readString(dir + QStringLiteral("SysData/Update.ini"), QStringLiteral("WWW"),
                                                    QStringLiteral("URL"), QString(), 2048);
    if (site.trimmed().isEmpty())
        missing.append(QStringLiteral("升级网址（SysData/Update.ini 中 [WWW] 节的 URL=）"));
    QFile key(dir + QStringLiteral("SysData/UpdateKey.pub"));
    if (!key.open(QIODevice::ReadOnly) || key.read(4096).trimmed().isEmpty())
        missing.append(QStringLiteral("升级签名公钥（SysData/UpdateKey.pub）"));
    if (missing.isEmpty())
        return {};
    return QStringLiteral("在线升级还没有设置：程序文件夹 %1 中缺少%2。\r"
                          "请向软件的发布者索取升级网址和公钥，按 README 中“在线升级”一节放好后再升级。")
        .arg(dir, missing.join(QStringLiteral("和")));
}

} // namespace quorix
