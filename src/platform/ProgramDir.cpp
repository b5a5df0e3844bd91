#include "platform/ProgramDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace quorix {
namespace {
QString &overrideDir()
{
    static QString dir;
    return dir;
}

QString withSlash(QString dir)
{
    if (!dir.endsWith(QLatin1Char('/')))
        dir.append(QLatin1Char('/'));
    return dir;
}

// The file every installation ships; where it is tells where the shipped files are.
const QString kShippedMarker = QStringLiteral("area.dat");
const QString kFolderName = QStringLiteral("Quorix/");

// The package's shipped folder seen from its program folder: <prefix>/lib/quorix/ -> <prefix>/share/quorix/.
QString packageShippedDir(const QString &programDir)
{
    return withSlash(QDir::cleanPath(programDir + QStringLiteral("../../share/quorix")));
}

struct Decision {
    ProgramFolderRole Role = ProgramFolderRole::Portable;
    QString ShippedDir;
};

Decision decide(const QString &programDir)
{
    if (!QFileInfo::exists(programDir + kShippedMarker)) {
        const QString shared = packageShippedDir(programDir);
        if (QFileInfo::exists(shared + kShippedMarker))
            return {ProgramFolderRole::System, shared};
    }
    // Root may write anywhere, but a package's folders are not root's files
    // either: only the layout above makes a package. Any other folder is the
    // user's when the user can write to it.
    if (::access(QFile::encodeName(programDir).constData(), W_OK) != 0)
        return {ProgramFolderRole::System, programDir};
    return {ProgramFolderRole::Portable, programDir};
}

// The decision is made once per program folder: files do not move while the
// program runs, even when the folder's rights change under it.
struct DecisionCache {
    QMutex Mutex;
    QString DecidedFor;
    Decision Decided;
};

DecisionCache &decisionCache()
{
    static DecisionCache cache;
    return cache;
}

Decision cachedDecision(const QString &programDir)
{
    DecisionCache &cache = decisionCache();
    const QMutexLocker lock(&cache.Mutex);
    if (cache.DecidedFor != programDir) {
        cache.Decided = decide(programDir);
        cache.DecidedFor = programDir;
    }
    return cache.Decided;
}

QString xdgFolder(QStandardPaths::StandardLocation location)
{
    // Honours XDG_CONFIG_HOME / XDG_DATA_HOME and falls back to ~/.config and
    // ~/.local/share, ignoring relative values as the XDG rules say.
    return withSlash(QStandardPaths::writableLocation(location)) + kFolderName;
}

ProgramLayout layoutFrom(const QString &programDir, const Decision &decision)
{
    ProgramLayout layout;
    layout.Role = decision.Role;
    layout.ProgramDir = programDir;
    layout.ShippedDir = decision.ShippedDir;
    if (decision.Role == ProgramFolderRole::Portable) {
        layout.SettingsDir = programDir;
        layout.DataDir = programDir;
    } else {
        layout.SettingsDir = xdgFolder(QStandardPaths::GenericConfigLocation);
        layout.DataDir = xdgFolder(QStandardPaths::GenericDataLocation);
    }
    return layout;
}

// Creates the folder (private to the user: settings may hold passwords).
bool makeFolder(const QString &dir, QString *error)
{
    const QString clean = QDir::cleanPath(dir);
    if (QFileInfo(clean).isDir())
        return true;
    if (!QDir().mkpath(QFileInfo(clean).absolutePath()) ||
        (::mkdir(QFile::encodeName(clean).constData(), 0700) != 0 && !QFileInfo(clean).isDir())) {
        if (error)
            *error = QStringLiteral("无法建立文件夹 %1").arg(clean);
        return false;
    }
    return true;
}

// Copies a shipped default into place when it is missing, through a file
// beside it, so that an interrupted start never leaves half a file behind.
bool copyDefault(const QString &from, const QString &to, QString *error)
{
    if (QFileInfo::exists(to) || !QFileInfo::exists(from))
        return true;
    if (!makeFolder(QFileInfo(to).absolutePath(), error))
        return false;
    const QString side = to + QStringLiteral(".new");
    QFile::remove(side);
    bool ok = QFile::copy(from, side);
    // Shipped files are read-only to the user; the copy is the user's own.
    ok = ok && QFile::setPermissions(side, QFile::ReadOwner | QFile::WriteOwner);
    ok = ok && ::rename(QFile::encodeName(side).constData(), QFile::encodeName(to).constData()) == 0;
    if (!ok) {
        QFile::remove(side);
        if (error)
            *error = QStringLiteral("无法把 %1 复制到 %2").arg(from, to);
    }
    return ok;
}
} // namespace

QString ProgramDir()
{
    if (!overrideDir().isEmpty())
        return overrideDir();
    QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (exe.isEmpty() && QCoreApplication::instance())
        exe = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    if (exe.isEmpty())
        return withSlash(QDir::currentPath());
    return withSlash(QFileInfo(exe).absolutePath());
}

ProgramLayout LayoutOf(const QString &programDir)
{
    const QString dir = withSlash(programDir);
    return layoutFrom(dir, decide(dir));
}

ProgramLayout CurrentLayout()
{
    const QString dir = ProgramDir();
    return layoutFrom(dir, cachedDecision(dir));
}

QString ShippedDir() { return cachedDecision(ProgramDir()).ShippedDir; }
QString SettingsDir() { return CurrentLayout().SettingsDir; }
QString UserDataDir() { return CurrentLayout().DataDir; }

void setProgramDirOverride(const QString &dir)
{
    overrideDir() = dir.isEmpty() ? QString() : withSlash(QDir(dir).absolutePath());
    DecisionCache &cache = decisionCache();
    const QMutexLocker lock(&cache.Mutex);
    cache.DecidedFor.clear();
}

QString SystemSettingsFile() { return SettingsDir() + QStringLiteral("sysset.ini"); }

bool PrepareUserFolders(const ProgramLayout &layout, QString *error)
{
    if (layout.Role == ProgramFolderRole::Portable)
        return true;
    if (!makeFolder(layout.SettingsDir, error) || !makeFolder(layout.DataDir, error))
        return false;
    for (const char *name : kShippedSettings) {
        const QString file = QString::fromLatin1(name);
        if (!copyDefault(layout.ShippedDir + file, layout.SettingsDir + file, error))
            return false;
    }
    for (const char *name : kShippedUserData) {
        const QString file = QString::fromLatin1(name);
        if (!copyDefault(layout.ShippedDir + file, layout.DataDir + file, error))
            return false;
    }
    return true;
}

QString SystemUpdateNotice(const ProgramLayout &layout)
{
    if (layout.Role == ProgramFolderRole::Portable)
        return {};
    return QStringLiteral("Quorix 安装在系统的程序文件夹 %1 中，不由它自己升级：\r"
                          "新版本随系统的软件包更新一起安装（例如“sudo apt update && sudo apt upgrade”），"
                          "请向系统管理员询问。")
        .arg(layout.ProgramDir);
}

QString InstalledProgramCommand(const ProgramLayout &layout, const QString &programFile)
{
    if (layout.Role == ProgramFolderRole::System) {
        const QString command = QDir::cleanPath(layout.ProgramDir + QStringLiteral("../../bin/quorix"));
        const QString target = QFileInfo(command).canonicalFilePath();
        if (!target.isEmpty() && target == QFileInfo(programFile).canonicalFilePath())
            return command;
    }
    return programFile;
}

} // namespace quorix
