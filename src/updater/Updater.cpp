/*
 * Carries an online update through from the site's signed list to the installed files. RunUpdate
 * drives the steps: LoadManifest checks the list and manifest and fills entries_, digests_,
 * published_ and NewVersion; OlderSiteProblem compares these with what is installed; BackupFiles,
 * UpdateFile and InstallFetched then work through folder_, with fetched_ holding what passed its
 * check. ReadSettings has to run first, because the addresses are built from DownloadBase. A
 * failed step mostly ends in FailTransfer, which undoes, reports, logs and throws UpdateStopped;
 * an Error that reaches RunUpdate's outer handler is handed to the caller as text instead.
 */
#include "updater/Updater.h"

#include "platform/Clock.h"
#include "platform/FileVersion.h"
#include "platform/Gbk.h"
#include "platform/PrivateProfile.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace quorix {
namespace {

const QString kManifestName = QStringLiteral("NetUpdate.ini");
const QString kErrorLog = QStringLiteral("Error.Log");

const QString kManifestFailed = QStringLiteral("获取升级配置文件失败，请梢候重试");
const QString kManifestFailedLog = QStringLiteral("获取升级配置文件失败，错误信息如下:");
const QString kTransferFailed = QStringLiteral("升级过程中出现了错误了,错误信息如下：");
const QString kStoppedByUser = QStringLiteral("已被用户中断");

// The status line once the update has ended.
const QString kStatusNotSetUp = QStringLiteral("在线升级还没有设置");
const QString kStatusManifestFailed = QStringLiteral("没有取得升级配置文件，程序没有改动");
const QString kStatusOlderSite = QStringLiteral("升级网站上的版本比已安装的旧，程序没有改动");
const QString kStatusFailed = QStringLiteral("升级没有完成，原来的程序保持不变");
const QString kStatusStopped = QStringLiteral("升级已被用户中断，原来的程序保持不变");
const QString kStatusInstalling = QStringLiteral("正在安装新版本文件%1,请稍候...");
const QString kStatusDone = QStringLiteral("升级完成");

// A manifest whose size the signed list does not give (an older publisher's
// list) is taken in up to this; a real one lists a few files.
constexpr qint64 kManifestCap = 256 * 1024;
// The key file is read up to this many bytes before decoding. A 32-byte key takes 44 Base64
// characters, so a normal file is well below it.
constexpr qint64 kPublicKeyFileCap = 4096;

// Mode 0755, for a program that was not installed before.
constexpr QFileDevice::Permissions kProgramMode =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
    QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
// Mode 0644, for a data file that was not installed before.
constexpr QFileDevice::Permissions kDataMode =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;

// Ends the update after its failure has been reported.
struct UpdateStopped {};

// An abort is the user's own choice, so it gets a fixed text instead of the transfer's message.
QString transferMessage(const TransferError &e)
{
    return e.kind() == TransferFailure::Aborted ? kStoppedByUser : e.message();
}

// A fetched file that could not be written, by its path and its entry's name.
QString writeFailed(const QString &path, const UpdateEntry &entry, const QString &reason)
{
    return QStringLiteral("无法写入 %1（%2 的新版本）：%3").arg(path, entry.Name, reason);
}

// Reads errno, so it must be called straight after the failed system call, before another call can
// change it.
QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

} // namespace

QString DefaultCacheDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Quorix/");
}

// transfer_ reads settings_.Timeouts, so settings_ has to stay declared before it; the parameter
// itself has been moved from by then. The view is kept by reference and must outlive the updater.
CUpdater::CUpdater(UpdaterSettings settings, IUpdateView &view)
    : settings_(std::move(settings)), view_(view), transfer_(std::make_unique<CTransfer>(settings_.Timeouts, &view_))
{}

CUpdater::~CUpdater() = default;

void CUpdater::ReadSettings()
{
    // The site address is joined to "download/" as it stands, so the URL value must end with "/":
    // a value ending in "/new" would give "/newdownload/".
    SiteUrl = PrivateProfile::readString(settings_.ProgramDir + QStringLiteral("SysData/Update.ini"),
                                         QStringLiteral("WWW"), QStringLiteral("URL"), kDefaultSiteUrl, 2048);
    DownloadBase = SiteUrl + QStringLiteral("download/");
}

bool CUpdater::RunUpdate(const QString &progressFormat, QString *error)
{
    // The outer try separates two endings. UpdateStopped means the user has been told already, so
    // `error` stays untouched; an Error that gets this far, such as an error log that cannot be
    // written, goes into `error`.
    try {
        view_.SetStatus(QStringLiteral("正在获取升级配置文件,请稍候..."));
        // Without a site and a key no update can work; retrying would not help.
        const QString notSetUp = UpdateSetupProblem(settings_.ProgramDir);
        if (!notSetUp.isEmpty()) {
            view_.SetStatus(kStatusNotSetUp);
            view_.ReportFailure(notSetUp);
            WriteErrorLog(notSetUp);
            return false;
        }
        // Nothing in the program folder is held yet, so a failure here needs no undoing and does
        // not go through FailTransfer.
        try {
            LoadManifest();
        } catch (const Error &e) {
            // Only a TransferError can say that the user stopped the fetch; other errors are
            // reported by their own message.
            const auto *transfer = dynamic_cast<const TransferError *>(&e);
            const bool stopped = transfer && transfer->kind() == TransferFailure::Aborted;
            const QString message = transfer ? transferMessage(*transfer) : e.message();
            view_.SetStatus(stopped ? kStatusStopped : kStatusManifestFailed);
            view_.ReportFailure(kManifestFailed + QStringLiteral("\r\r") + message);
            WriteErrorLog(kManifestFailedLog + message);
            return false;
        }
        // Needs NewVersion and published_ from LoadManifest, and comes before the folder is
        // touched, so a refusal leaves nothing to clean up.
        const QString older = OlderSiteProblem();
        if (!older.isEmpty()) {
            view_.SetStatus(kStatusOlderSite);
            view_.ReportFailure(older);
            WriteErrorLog(older);
            return false;
        }
        // The same object can run again after a failed update, so the records of the last run are
        // dropped first.
        backedUp_.clear();
        fetched_.clear();
        try {
            folder_ = std::make_unique<CUpdateFolder>(settings_.ProgramDir);
            QStringList paths;
            for (const UpdateEntry &entry : std::as_const(entries_))
                paths.append(entry.RelativePath());
            // The folder is told the paths of all entries at once, before the first backup or
            // download.
            folder_->Begin(paths);
        } catch (const Error &e) {
            FailTransfer(e.message());
        }
        view_.SetWholeRange(2 * FileCount + 6);
        view_.SetStatus(QStringLiteral("正在启动升级配置文件..."));
        view_.SetCaption(VersionCaption());
        view_.StepWhole();
        view_.SetStatus(QStringLiteral("正在备份旧版本文件,请稍候..."));
        try {
            BackupFiles();
        } catch (const Error &e) {
            FailTransfer(e.message());
        }
        view_.StepWhole();
        for (const UpdateEntry &entry : std::as_const(entries_)) {
            // replace() changes the string in place, so each file starts from a fresh copy of the
            // format with its "%S" still there.
            QString status = progressFormat;
            view_.SetStatus(status.replace(QStringLiteral("%S"), entry.FileName));
            UpdateFile(entry);
            view_.StepWhole();
        }
        // Reached only when the loop has ended without a failure, so one bad file keeps all the
        // others from being installed.
        InstallFetched();
        view_.StepWhole();
        view_.SetStatus(kStatusDone);
        return true;
    } catch (const UpdateStopped &) {
        // FailTransfer has already released the folder, set the status line and shown the message.
        return false;
    } catch (const Error &e) {
        // If the Error came from FailTransfer's own logging, the folder is already released and
        // this call does nothing. Otherwise it removes what was fetched, and a problem in doing so
        // is added on a second line of the error text.
        QString problem;
        ReleaseFolder(&problem);
        view_.SetStatus(kStatusFailed);
        *error = problem.isEmpty() ? e.message() : e.message() + QLatin1Char('\n') + problem;
        return false;
    }
}

// The checks form a chain: the local public key verifies the list, the list's digest verifies the
// manifest, and the manifest names the files whose digests DownloadFile later looks up in the same
// list. The order must stay, since each link is used only after the one before has held.
void CUpdater::LoadManifest()
{
    using namespace UpdateSignature;
    const QString keyPath = settings_.ProgramDir + kPublicKeyFile;
    QFile keyFile(keyPath);
    if (!keyFile.exists())
        throw Error(QStringLiteral("没有升级签名公钥 %1，无法验证升级文件，升级已拒绝").arg(keyPath));
    if (!keyFile.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("%1: %2").arg(keyPath, keyFile.errorString()));
    const std::optional<QByteArray> key = DecodeBase64(keyFile.read(kPublicKeyFileCap), kPublicKeyBytes);
    if (!key)
        throw Error(QStringLiteral("升级签名公钥 %1 无法读取（应为 Base64 的 32 字节）").arg(keyPath));

    // Shared by the three fetches below, so that an ftp user is asked for the password once and
    // not three times.
    std::optional<QString> password;
    const QString listAddress = DownloadBase + kDigestListName;
    const QByteArray list = FetchText(listAddress, password, kDigestListCap);
    const std::optional<QByteArray> signature =
        DecodeBase64(FetchText(DownloadBase + kSignatureName, password, kSignatureCap), kSignatureBytes);
    // The signature is checked over the raw bytes before they are parsed, so the parser sees only
    // a list that the key's owner signed.
    if (!signature || !Verify(list, *signature, *key))
        throw Error(
            QStringLiteral("升级文件清单的签名不对，升级已拒绝（%1）").arg(AddressWithoutPassword(listAddress)));
    QString reason;
    qint64 published = -1;
    std::optional<DigestList> digests = ParseDigestList(list, &reason, &published);
    if (!digests)
        throw Error(QStringLiteral("升级文件清单无法读取：%1（%2）").arg(reason, AddressWithoutPassword(listAddress)));

    const QString manifestAddress = DownloadBase + kManifestName;
    // A manifest that the list does not name yields a default entry here; its empty digest is
    // refused below.
    const SignedFile signedManifest = digests->value(kManifestName);
    const QByteArray body =
        FetchText(manifestAddress, password, signedManifest.Size >= 0 ? signedManifest.Size : kManifestCap);
    // The empty digest is tested by itself, so that a missing entry is refused as such and not
    // left to the comparison.
    if (signedManifest.Digest.isEmpty() || signedManifest.Digest != Sha256(body))
        throw Error(QStringLiteral("升级配置文件与签名的文件清单不符，升级已拒绝（%1）")
                        .arg(AddressWithoutPassword(manifestAddress)));

    const QString copyPath = settings_.CacheDir + kManifestName;
    QDir().mkpath(settings_.CacheDir);
    // Replaced whole, so that a kill never leaves half a list behind.
    QSaveFile saved(copyPath);
    // The added line end closes a last line that has none. It makes the copy two bytes longer than
    // the body: for 500 bytes, 502 must be written, and the read below asks for the same number.
    if (!saved.open(QIODevice::WriteOnly) || saved.write(body + "\r\n") != body.size() + 2 || !saved.commit())
        throw Error(QStringLiteral("%1: %2").arg(copyPath, saved.errorString()));
    QFile copy(copyPath);
    if (!copy.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("%1: %2").arg(copyPath, copy.errorString()));
    const Manifest manifest = ParseManifest(copy.read(body.size() + 2));

    // Entries are collected in a local list and the members set after the loop, so one refused
    // name leaves the earlier lists as they were.
    QList<UpdateEntry> entries;
    for (const QString &line : manifest.UpdateFiles) {
        const QString name = EntryValue(line);
        std::optional<UpdateEntry> entry = ParseEntryName(name, &reason);
        if (!entry)
            throw Error(QStringLiteral("升级配置文件中的文件名不安全，已拒绝：\"%1\"（%2）").arg(name, reason));
        entries.append(*entry);
    }
    UpdateFiles = manifest.UpdateFiles;
    entries_ = entries;
    digests_ = *digests;
    published_ = published;
    NewVersion = manifest.NewVersion;
    FileCount = int(UpdateFiles.size());
    // The version must be readable as a number, because UpdateFile compares installed programs
    // with NewVersionNumber.
    const std::optional<double> number = VersionNumber(NewVersion);
    if (!number)
        throw Error(NewVersion.isEmpty() ? QStringLiteral("升级配置文件中没有新版本号（[Version Info] Quorix）")
                                         : QStringLiteral("升级配置文件中的新版本号无法识别：\"%1\"").arg(NewVersion));
    NewVersionNumber = *number;
}

QByteArray CUpdater::FetchText(const QString &address, std::optional<QString> &password, qint64 limit)
{
    switch (GetUrlKind(address)) {
    case UrlKind::Http:
        return transfer_->HttpGetText(address, limit);
    case UrlKind::Ftp: {
        FtpAddress ftp = ParseFtpUrl(address, kAnonymousFtpPassword);
        // A cancelled question returns an empty text, which still fills the optional, so it is not
        // asked again during this manifest load.
        if (ftp.AskPassword) {
            if (!password)
                password = view_.AskFtpPassword();
            ftp.Password = *password;
        }
        return transfer_->FtpGetText(LoginFor(address, ftp), ftp.Folder, ftp.FileName, limit);
    }
    case UrlKind::Unknown:
        break;
    }
    // Only the address without its password goes into the message, since that text is shown and
    // logged.
    throw Error(QStringLiteral("不可识别的地址（%1）").arg(AddressWithoutPassword(address)));
}

FtpLogin CUpdater::LoginFor(const QString &address, const FtpAddress &ftp) const
{
    // The port arrives as text. "2121" passes; "21x" fails the conversion, and "0" and "70000"
    // fail the range check. The failure is a TransferError, so both callers report it like any
    // other failed transfer.
    bool ok = false;
    const int port = ftp.Port.toInt(&ok);
    if (!ok || port <= 0 || port > 65535)
        throw TransferError(
            TransferFailure::Failed,
            QStringLiteral("FTP 端口无效：\"%1\"（%2）").arg(ftp.Port, AddressWithoutPassword(address)));
    return FtpLogin{ftp.Host, port, ftp.User, ftp.Password};
}

// Also stores the installed version in OldVersion. A version that cannot be read is left out of
// the caption, and only the new one is named.
QString CUpdater::VersionCaption()
{
    const QString main = settings_.ProgramDir + kMainProgramName;
    if (QFileInfo::exists(main)) {
        OldVersion = GetFileVersionText(main);
        if (!IsUnknownVersion(OldVersion))
            return QStringLiteral("从旧版本( %1 )升级到新版本( %2 )").arg(OldVersion, NewVersion);
    }
    return QStringLiteral("从旧版本升级到新版本( %1 )").arg(NewVersion);
}

// Makes two comparisons, and either can refuse. It relies on NewVersion and published_ having been
// set by LoadManifest.
QString CUpdater::OlderSiteProblem() const
{
    // Both the installed program and the site last installed count: a site
    // may list data files only, and the program may be newer than any site.
    const QString refused = QStringLiteral("；旧的升级网站不能把程序或数据换回旧版本，升级已拒绝");
    const QString main = settings_.ProgramDir + kMainProgramName;
    if (QFileInfo::exists(main)) {
        const QString installed = GetFileVersionText(main);
        const std::optional<int> order = CompareVersionTexts(NewVersion, installed);
        // Refuses only when both versions can be read and the site's is lower, for example 5.2
        // against an installed 5.3. An unreadable installed version does not block the update,
        // which lets UpdateFile offer to repair a half fetched program.
        if (!IsUnknownVersion(installed) && order && *order < 0)
            return QStringLiteral("升级网站上的版本（%1）比已安装的 %2（%3）旧")
                       .arg(NewVersion, kMainProgramName, installed) +
                   refused;
    }
    const InstalledSite last = LastInstalledSite(settings_.ProgramDir);
    const std::optional<int> order = CompareVersionTexts(NewVersion, last.Version);
    // With no recorded site, versions that cannot be compared, or a higher version on the site,
    // the publishing times do not matter.
    if (last.Version.isEmpty() || !order || *order > 0)
        return {};
    if (*order < 0)
        return QStringLiteral("升级网站上的版本（%1）比上次升级安装的版本（%2）旧").arg(NewVersion, last.Version) +
               refused;
    // The versions are equal here, so the publishing time decides. A list without a time counts as
    // -1 and is therefore older than one that gave a time; two lists without one are equal (-1 <
    // -1 is false) and may be installed again.
    if (published_ < last.Published) {
        auto when = [](qint64 time) {
            return time < 0 ? QStringLiteral("没有写明发布时间")
                            : QStringLiteral("发布于 ") +
                                  QDateTime::fromSecsSinceEpoch(time).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        };
        return QStringLiteral("升级网站上的版本 %1 %2，比上次升级安装的同一版本（%3）早")
                   .arg(NewVersion, when(published_), when(last.Published)) +
               refused;
    }
    return {};
}

void CUpdater::BackupFiles()
{
    // RunUpdate has made the folder already; this serves a direct call of this public method.
    if (!folder_)
        folder_ = std::make_unique<CUpdateFolder>(settings_.ProgramDir);
    folder_->CreateBackupFolder();
    // The paths kept in backedUp_ later tell the installing step which files have a copy in the
    // backup. Each entry moves the bar, backed up or not, so the count of steps stays the same.
    for (const UpdateEntry &entry : std::as_const(entries_)) {
        // A file that is new in this update has nothing to back up.
        if (folder_->Backup(entry.RelativePath()))
            backedUp_.insert(entry.RelativePath());
        view_.StepWhole();
    }
}

// The folder has to be empty too: a file of the same name in a subfolder is not the program that
// is running.
bool CUpdater::IsRunningUpdater(const UpdateEntry &entry) const
{
    return entry.Folder.isEmpty() && entry.FileName == kUpdaterProgramName;
}

void CUpdater::UpdateFile(const UpdateEntry &entry)
{
    // On the site the files lie side by side in the download folder, so the address takes the bare
    // file name; the entry's folder matters only for the local path.
    const QString address = DownloadBase + entry.FileName;
    const QString local = settings_.ProgramDir + entry.RelativePath();
    // Only the two programs are compared by version. Data files are fetched at every update.
    if (entry.FileName != kMainProgramName && entry.FileName != kUpdaterProgramName) {
        DownloadFile(address, entry, false);
        return;
    }
    if (!QFileInfo::exists(local)) {
        DownloadFile(address, entry, false);
        return;
    }
    const QString localVersion = GetFileVersionText(local);
    // The version texts are compared before the numbers, so an equal version leads to a question
    // and is not passed over silently as at the end of this method.
    if (localVersion == NewVersion) {
        if (view_.AskFetchSameVersion())
            DownloadFile(address, entry, false);
        return;
    }
    // A program whose version cannot be read is taken for one that was left half fetched.
    if (IsUnknownVersion(localVersion)) {
        // The running updater is never written in place, so it is never half written.
        if (IsRunningUpdater(entry)) {
            DownloadFile(address, entry, false);
            return;
        }
        switch (view_.AskHalfFetched()) {
        case HalfFetchedChoice::Continue:
            DownloadFile(address, entry, true);
            return;
        case HalfFetchedChoice::StartAgain:
            DownloadFile(address, entry, false);
            return;
        case HalfFetchedChoice::Leave:
            return;
        }
        return;
    }
    // An unreadable version here raises Error past FailTransfer, to RunUpdate's outer handler. A
    // number equal to or above the new one leaves the file alone: 5.3 installed against 5.2
    // fetches nothing.
    const std::optional<double> number = VersionNumber(localVersion);
    if (!number)
        throw Error(QStringLiteral("版本号无法识别：\"%1\"（%2）").arg(localVersion, local));
    if (*number >= NewVersionNumber)
        return;
    DownloadFile(address, entry, false);
}

// Fetches one file beside the installed one, checks it and records it in fetched_. The installed
// file is only read here. All failures but the unknown address end the whole update through
// FailTransfer, which does not return.
void CUpdater::DownloadFile(const QString &address, const UpdateEntry &entry, bool continueTransfer)
{
    const UrlKind kind = GetUrlKind(address);
    if (kind == UrlKind::Unknown) {
        view_.ReportFailure(QStringLiteral("不可识别的地址"));
        return;
    }
    // Nothing is fetched that the signed list does not name, or whose size it
    // does not give: the size is what bounds the transfer.
    if (!digests_.contains(entry.Name))
        FailTransfer(QStringLiteral("签名的文件清单中没有 %1，已拒绝安装").arg(entry.Name));
    // The signed size is both the limit of the transfer and the length that VerifyDownload
    // expects.
    const qint64 size = digests_.value(entry.Name).Size;
    if (size < 0)
        FailTransfer(QStringLiteral("签名的文件清单没有写明 %1 的大小，已拒绝安装"
                                    "（请发布者用新版的 quorix-publish 重新发布）")
                         .arg(entry.Name));
    if (!folder_)
        folder_ = std::make_unique<CUpdateFolder>(settings_.ProgramDir);

    // Declared outside the try because the checks after it still use the open file and its path in
    // messages.
    const QString relativePath = entry.RelativePath();
    QFile fetched;
    QString fetchedPath;
    try {
        fetchedPath = folder_->CreateFetched(relativePath, fetched);
        // The running updater is never written in place, so it is never half written.
        const bool continuing = continueTransfer && !IsRunningUpdater(entry);
        // The transfer continues in the new file, not in the installed one, so the bytes already
        // present have to be copied over first.
        if (continuing)
            CopyInstalled(entry, fetched, size);
        if (kind == UrlKind::Http)
            DownloadByHttp(address, fetched, continuing, size);
        else
            DownloadByFtp(address, fetched, continuing, size);
    } catch (const TransferError &e) {
        // The limit is the signed size, so a longer answer is already known to be wrong and is
        // reported as a mismatch with the list.
        if (e.kind() == TransferFailure::TooLarge)
            FailTransfer(QStringLiteral("文件 %1 与签名的文件清单不符：服务器发来的超过清单所写的 %2 字节，"
                                        "已在此截断并拒绝安装")
                             .arg(entry.Name)
                             .arg(size));
        if (e.kind() == TransferFailure::WriteFailed)
            FailTransfer(writeFailed(fetchedPath, entry, e.message()));
        // The flag makes the status line say that the user stopped the update and not that it
        // failed.
        FailTransfer(transferMessage(e), e.kind() == TransferFailure::Aborted);
    } catch (const Error &e) {
        FailTransfer(e.message());
    }
    // The whole file is checked, including bytes copied from the installed one, so a continued
    // download with a wrong beginning is refused here.
    QString reason;
    if (!VerifyDownload(entry, fetched, &reason))
        FailTransfer(reason);

    // A replaced file keeps its mode; a new program can be run, a new data file cannot.
    const QFileInfo installed(settings_.ProgramDir + relativePath);
    const bool program = entry.FileName == kMainProgramName || entry.FileName == kUpdaterProgramName;
    const QFileDevice::Permissions mode = installed.isFile() && !installed.isSymLink() ? installed.permissions()
                                          : program                                    ? kProgramMode
                                                                                       : kDataMode;
    // The mode is set and Qt's buffer emptied before the sync below, so that the sync covers all
    // that was written.
    if (!fetched.setPermissions(mode) || !fetched.flush())
        FailTransfer(writeFailed(fetchedPath, entry, fetched.errorString()));
    // flush() only hands the bytes to the system; fsync() waits until they are on the disk. The
    // file is recorded as fetched only after that.
    if (::fsync(fetched.handle()) != 0)
        FailTransfer(writeFailed(fetchedPath, entry, systemError()));
    fetched.close();
    // An entry listed twice is fetched twice; the earlier record is dropped so that the path is
    // installed once.
    fetched_.removeIf([&](const CUpdateFolder::Installed &f) { return f.RelativePath == relativePath; });
    fetched_.append(CUpdateFolder::Installed{relativePath, backedUp_.contains(relativePath)});
}

void CUpdater::CopyInstalled(const UpdateEntry &entry, QFile &fetched, qint64 limit)
{
    QFile installed;
    // Returning without a copy leaves `fetched` empty, and both download methods then start at
    // byte 0.
    if (!folder_->OpenInstalled(entry.RelativePath(), installed) || installed.size() > limit)
        return;
    while (!installed.atEnd()) {
        // atEnd() was false, so an empty block means a read error; without this test the loop
        // would never end.
        const QByteArray block = installed.read(1 << 16);
        if (block.isEmpty())
            throw Error(QStringLiteral("无法读取 %1：%2")
                            .arg(settings_.ProgramDir + entry.RelativePath(), installed.errorString()));
        // The rest of a short write is tried again, so that the failure says why.
        for (qsizetype done = 0; done < block.size();) {
            // A write may take less than asked: if 40000 of 65536 bytes are written, the next turn
            // offers the remaining 25536 from offset 40000.
            const qint64 written = fetched.write(block.constData() + done, block.size() - done);
            if (written <= 0)
                throw TransferError(TransferFailure::WriteFailed, fetched.errorString());
            done += qsizetype(written);
        }
    }
}

void CUpdater::DownloadByHttp(const QString &address, QFile &fetched, bool continueTransfer, qint64 limit)
{
    // The size, not the flag alone, decides: if CopyInstalled copied nothing, this is an ordinary
    // full download.
    const qint64 present = fetched.size();
    if (continueTransfer && present > 0) {
        // The last byte present is fetched again.
        if (!fetched.seek(present - 1))
            throw TransferError(TransferFailure::WriteFailed, fetched.errorString());
        // With 1000 bytes present the request starts at offset 999, and the file position set
        // above makes the answer overwrite that byte.
        const qint64 length = transfer_->HttpHead(address);
        transfer_->HttpGet(address, fetched, limit, present - 1, length);
        return;
    }
    transfer_->HttpGet(address, fetched, limit);
}

void CUpdater::DownloadByFtp(const QString &address, QFile &fetched, bool continueTransfer, qint64 limit)
{
    FtpAddress ftp = ParseFtpUrl(address, kAnonymousFtpPassword);
    // Asked here for each file, since the password given during LoadManifest is not kept beyond
    // it.
    if (ftp.AskPassword)
        ftp.Password = view_.AskFtpPassword();
    const FtpLogin login = LoginFor(address, ftp);
    // Kept in a public member so that the view can size its progress bar when the transfer
    // announces no length.
    FtpFileSize = transfer_->FtpSize(login, ftp.Folder, ftp.FileName);
    qint64 from = 0;
    if (continueTransfer) {
        // Unlike HTTP, the transfer goes on right after the last byte present: 1000 bytes present
        // means offset 1000. An empty file gives 0, a full download.
        from = fetched.size();
        if (!fetched.seek(from))
            throw TransferError(TransferFailure::WriteFailed, fetched.errorString());
    }
    transfer_->FtpRetrieve(login, ftp.Folder, ftp.FileName, fetched, from, limit);
}

bool CUpdater::VerifyDownload(const UpdateEntry &entry, QFile &fetched, QString *reason)
{
    const UpdateSignature::SignedFile expected = digests_.value(entry.Name);
    auto refuse = [&](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };
    // The size is compared first, being cheap and giving a clearer message than a wrong digest.
    if (fetched.size() != expected.Size)
        return refuse(QStringLiteral("文件 %1 与签名的文件清单不符（应为 %2 字节，收到 %3 字节），已拒绝安装")
                          .arg(entry.Name)
                          .arg(expected.Size)
                          .arg(fetched.size()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The position is at the end after writing, so the file is rewound; otherwise only the empty
    // rest would be hashed.
    if (!fetched.seek(0) || !hash.addData(&fetched))
        return refuse(QStringLiteral("无法读取下载的 %1：%2").arg(entry.Name, fetched.errorString()));
    if (expected.Digest.isEmpty() || hash.result() != expected.Digest)
        return refuse(QStringLiteral("文件 %1 与签名的文件清单不符（SHA-256 不对），已拒绝安装").arg(entry.Name));
    return true;
}

void CUpdater::InstallFetched()
{
    try {
        if (folder_) {
            // The version and publishing time are handed over before Install; OlderSiteProblem
            // measures the next site against the last installed one.
            folder_->SetInstalledSite(InstalledSite{NewVersion, published_});
            folder_->Install(fetched_, [this](const QString &relativePath) {
                // Shows only the part after the last "/", so "Data/a.dat" appears as "a.dat".
                view_.SetStatus(kStatusInstalling.arg(relativePath.section(QLatin1Char('/'), -1)));
            });
        }
    } catch (const Error &e) {
        FailTransfer(e.message());
    }
    fetched_.clear();
    folder_.reset();
}

// Can be called twice: the second call finds no folder and returns. The hold is given up even when
// Abandon fails, and that failure is handed back as text, so the first error is not lost behind
// it.
void CUpdater::ReleaseFolder(QString *problem)
{
    if (!folder_)
        return;
    try {
        folder_->Abandon();
    } catch (const Error &e) {
        *problem = e.message();
    }
    folder_.reset();
    fetched_.clear();
}

void CUpdater::FailTransfer(const QString &message, bool stopped)
{
    QString problem;
    // The undoing comes before the report, so the program folder is already settled while the user
    // reads the message.
    ReleaseFolder(&problem);
    const QString text = problem.isEmpty() ? message : message + QStringLiteral("；") + problem;
    view_.SetStatus(stopped ? kStatusStopped : kStatusFailed);
    view_.ReportFailure(kTransferFailed + QStringLiteral("\r\r") + text);
    WriteErrorLog(kTransferFailed + text);
    // UpdateStopped is not an Error, so the handlers for Error on the way let it through to
    // RunUpdate. If the log line above cannot be written, its Error leaves instead and also ends
    // the update.
    throw UpdateStopped{};
}

void CUpdater::WriteErrorLog(const QString &message)
{
    const QDateTime now = currentDateTime();
    const QLocale locale = QLocale::system();
    QString text = message;
    // Messages carry "\r\r" or line breaks for the message box; turned into spaces, each entry
    // stays on one line of the log.
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString line = locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                         locale.toString(now.time(), QLocale::LongFormat) + QStringLiteral(": ") + text +
                         QStringLiteral("\r\n");
    const QString path = settings_.ProgramDir + kErrorLog;
    QFile file(path);
    // Encoded before writing, so the length compared below is that of the GBK bytes and not of the
    // characters.
    const QByteArray bytes = toGbk(line);
    // One write a line, so that a kill leaves whole lines only.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered) ||
        file.write(bytes) != bytes.size())
        throw Error(QStringLiteral("%1: %2").arg(path, file.errorString()));
}

} // namespace quorix
