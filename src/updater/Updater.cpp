#include "updater/Updater.h"

#include "platform/Clock.h"
#include "platform/FileVersion.h"
#include "platform/Gbk.h"
#include "platform/PrivateProfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quorix {
namespace {

const QString kManifestName = QStringLiteral("NetUpdate.ini");
const QString kBackupFolder = QStringLiteral("Bak/");
const QString kErrorLog = QStringLiteral("Error.Log");
// The running updater's replacement is written here and renamed over it once verified.
const QString kUpdaterDownload = QStringLiteral(".Update.download");

const QString kManifestFailed = QStringLiteral("获取升级配置文件失败，请梢候重试");
const QString kManifestFailedLog = QStringLiteral("获取升级配置文件失败，错误信息如下:");
const QString kTransferFailed = QStringLiteral("升级过程中出现了错误了,错误信息如下：");
const QString kStoppedByUser = QStringLiteral("已被用户中断");

constexpr QFileDevice::Permissions kProgramMode =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
    QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;

// Ends the update after its failure has been reported.
struct UpdateStopped {};

QString transferMessage(const TransferError &e)
{
    return e.kind() == TransferFailure::Aborted ? kStoppedByUser : e.message();
}

// Copies over a file without a moment in which neither the old nor the new one is there.
bool replaceByCopy(const QString &from, const QString &to)
{
    const QString temporary = to + QStringLiteral(".restore");
    QFile::remove(temporary);
    if (!QFile::copy(from, temporary))
        return false;
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(to).constData()) != 0) {
        QFile::remove(temporary);
        return false;
    }
    return true;
}

} // namespace

QString DefaultCacheDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Quorix/");
}

CUpdater::CUpdater(UpdaterSettings settings, IUpdateView &view)
    : settings_(std::move(settings)), view_(view), transfer_(std::make_unique<CTransfer>(settings_.Timeouts, &view_))
{}

CUpdater::~CUpdater() = default;

void CUpdater::ReadSettings()
{
    SiteUrl = PrivateProfile::readString(settings_.ProgramDir + QStringLiteral("SysData/Update.ini"),
                                         QStringLiteral("WWW"), QStringLiteral("URL"), kDefaultSiteUrl, 2048);
    DownloadBase = SiteUrl + QStringLiteral("download/");
}

bool CUpdater::RunUpdate(const QString &progressFormat, QString *error)
{
    try {
        view_.SetStatus(QStringLiteral("正在获取升级配置文件,请稍候..."));
        try {
            LoadManifest();
        } catch (const Error &e) {
            const auto *transfer = dynamic_cast<const TransferError *>(&e);
            const QString message = transfer ? transferMessage(*transfer) : e.message();
            view_.ReportFailure(kManifestFailed + QStringLiteral("\r\r") + message);
            WriteErrorLog(kManifestFailedLog + message);
            return false;
        }
        view_.SetWholeRange(2 * FileCount + 6);
        view_.SetStatus(QStringLiteral("正在启动升级配置文件..."));
        view_.SetCaption(VersionCaption());
        view_.StepWhole();
        view_.SetStatus(QStringLiteral("正在备份旧版本文件,请稍候..."));
        BackupFiles();
        view_.StepWhole();
        for (const UpdateEntry &entry : std::as_const(entries_)) {
            QString status = progressFormat;
            view_.SetStatus(status.replace(QStringLiteral("%S"), entry.FileName));
            UpdateFile(entry);
            view_.StepWhole();
        }
        view_.StepWhole();
        return true;
    } catch (const UpdateStopped &) {
        return false;
    } catch (const Error &e) {
        *error = e.message();
        return false;
    }
}

void CUpdater::LoadManifest()
{
    using namespace UpdateSignature;
    const QString keyPath = settings_.ProgramDir + kPublicKeyFile;
    QFile keyFile(keyPath);
    if (!keyFile.exists())
        throw Error(QStringLiteral("没有升级签名公钥 %1，无法验证升级文件，升级已拒绝").arg(keyPath));
    if (!keyFile.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("%1: %2").arg(keyPath, keyFile.errorString()));
    const std::optional<QByteArray> key = DecodeBase64(keyFile.readAll(), kPublicKeyBytes);
    if (!key)
        throw Error(QStringLiteral("升级签名公钥 %1 无法读取（应为 Base64 的 32 字节）").arg(keyPath));

    std::optional<QString> password;
    const QString listAddress = DownloadBase + kDigestListName;
    const QByteArray list = FetchText(listAddress, password);
    const std::optional<QByteArray> signature =
        DecodeBase64(FetchText(DownloadBase + kSignatureName, password), kSignatureBytes);
    if (!signature || !Verify(list, *signature, *key))
        throw Error(
            QStringLiteral("升级文件清单的签名不对，升级已拒绝（%1）").arg(AddressWithoutPassword(listAddress)));
    QString reason;
    std::optional<DigestList> digests = ParseDigestList(list, &reason);
    if (!digests)
        throw Error(QStringLiteral("升级文件清单无法读取：%1（%2）").arg(reason, AddressWithoutPassword(listAddress)));

    const QString manifestAddress = DownloadBase + kManifestName;
    const QByteArray body = FetchText(manifestAddress, password);
    if (!digests->contains(kManifestName) || digests->value(kManifestName) != Sha256(body))
        throw Error(QStringLiteral("升级配置文件与签名的文件清单不符，升级已拒绝（%1）")
                        .arg(AddressWithoutPassword(manifestAddress)));

    const QString copyPath = settings_.CacheDir + kManifestName;
    QDir().mkpath(settings_.CacheDir);
    // Replaced whole, so that a kill never leaves half a list behind.
    QSaveFile saved(copyPath);
    if (!saved.open(QIODevice::WriteOnly) || saved.write(body + "\r\n") != body.size() + 2 || !saved.commit())
        throw Error(QStringLiteral("%1: %2").arg(copyPath, saved.errorString()));
    QFile copy(copyPath);
    if (!copy.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("%1: %2").arg(copyPath, copy.errorString()));
    const Manifest manifest = ParseManifest(copy.readAll());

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
    NewVersion = manifest.NewVersion;
    FileCount = int(UpdateFiles.size());
    const std::optional<double> number = VersionNumber(NewVersion);
    if (!number)
        throw Error(NewVersion.isEmpty() ? QStringLiteral("升级配置文件中没有新版本号（[Version Info] Quorix）")
                                         : QStringLiteral("升级配置文件中的新版本号无法识别：\"%1\"").arg(NewVersion));
    NewVersionNumber = *number;
}

QByteArray CUpdater::FetchText(const QString &address, std::optional<QString> &password)
{
    switch (GetUrlKind(address)) {
    case UrlKind::Http:
        return transfer_->HttpGetText(address);
    case UrlKind::Ftp: {
        FtpAddress ftp = ParseFtpUrl(address, kAnonymousFtpPassword);
        if (ftp.AskPassword) {
            if (!password)
                password = view_.AskFtpPassword();
            ftp.Password = *password;
        }
        return transfer_->FtpGetText(LoginFor(address, ftp), ftp.Folder, ftp.FileName);
    }
    case UrlKind::Unknown:
        break;
    }
    throw Error(QStringLiteral("不可识别的地址（%1）").arg(AddressWithoutPassword(address)));
}

FtpLogin CUpdater::LoginFor(const QString &address, const FtpAddress &ftp) const
{
    bool ok = false;
    const int port = ftp.Port.toInt(&ok);
    if (!ok || port <= 0 || port > 65535)
        throw TransferError(
            TransferFailure::Failed,
            QStringLiteral("FTP 端口无效：\"%1\"（%2）").arg(ftp.Port, AddressWithoutPassword(address)));
    return FtpLogin{ftp.Host, port, ftp.User, ftp.Password};
}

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

void CUpdater::BackupFiles()
{
    const QDir program(settings_.ProgramDir);
    program.mkpath(kBackupFolder);
    for (const UpdateEntry &entry : std::as_const(entries_)) {
        if (!entry.Folder.isEmpty())
            program.mkpath(kBackupFolder + entry.Folder);
        const QString from = settings_.ProgramDir + entry.RelativePath();
        const QString to = settings_.ProgramDir + kBackupFolder + entry.RelativePath();
        // A file that is new in this update has nothing to back up.
        if (QFileInfo(from).isFile()) {
            QFile::remove(to);
            QFile::copy(from, to);
        }
        view_.StepWhole();
    }
}

bool CUpdater::IsRunningUpdater(const UpdateEntry &entry) const
{
    return entry.Folder.isEmpty() && entry.FileName == kUpdaterProgramName;
}

void CUpdater::UpdateFile(const UpdateEntry &entry)
{
    const QString address = DownloadBase + entry.FileName;
    const QString local = settings_.ProgramDir + entry.RelativePath();
    if (entry.FileName != kMainProgramName && entry.FileName != kUpdaterProgramName) {
        DownloadFile(address, entry, false);
        return;
    }
    if (!QFileInfo::exists(local)) {
        DownloadFile(address, entry, false);
        return;
    }
    const QString localVersion = GetFileVersionText(local);
    if (localVersion == NewVersion) {
        if (view_.AskFetchSameVersion())
            DownloadFile(address, entry, false);
        return;
    }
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
    const std::optional<double> number = VersionNumber(localVersion);
    if (!number)
        throw Error(QStringLiteral("版本号无法识别：\"%1\"（%2）").arg(localVersion, local));
    if (*number >= NewVersionNumber)
        return;
    DownloadFile(address, entry, false);
}

void CUpdater::DownloadFile(const QString &address, const UpdateEntry &entry, bool continueTransfer)
{
    const UrlKind kind = GetUrlKind(address);
    if (kind == UrlKind::Unknown) {
        view_.ReportFailure(QStringLiteral("不可识别的地址"));
        return;
    }
    // Nothing is fetched that the signed list does not name.
    if (!digests_.contains(entry.Name))
        FailTransfer(QStringLiteral("签名的文件清单中没有 %1，已拒绝安装").arg(entry.Name));

    const QString target = settings_.ProgramDir + entry.RelativePath();
    const bool existed = QFileInfo::exists(target);
    const bool viaRename = IsRunningUpdater(entry);
    const QString fetched = viaRename ? settings_.ProgramDir + kUpdaterDownload : target;
    if (!entry.Folder.isEmpty())
        QDir(settings_.ProgramDir).mkpath(entry.Folder);
    try {
        if (kind == UrlKind::Http)
            DownloadByHttp(address, fetched, continueTransfer && !viaRename);
        else
            DownloadByFtp(address, fetched, continueTransfer && !viaRename);
    } catch (const TransferError &e) {
        // A file cut short is put back as it was before the update, when it had a copy.
        if (viaRename)
            QFile::remove(fetched);
        else
            RestoreFromBackup(entry.RelativePath());
        FailTransfer(transferMessage(e));
    }
    QString reason;
    if (!VerifyDownload(entry, fetched, &reason)) {
        // What failed the check does not stay in place.
        if (viaRename || !RestoreFromBackup(entry.RelativePath()))
            QFile::remove(fetched);
        FailTransfer(reason);
    }
    Install(entry, fetched, existed);
}

void CUpdater::Install(const UpdateEntry &entry, const QString &fetched, bool existed)
{
    const QString target = settings_.ProgramDir + entry.RelativePath();
    const bool program = entry.FileName == kMainProgramName || entry.FileName == kUpdaterProgramName;
    if (IsRunningUpdater(entry)) {
        // The running copy keeps the old file; the new one takes its name.
        QFile::setPermissions(fetched, existed ? QFile::permissions(target) : kProgramMode);
        if (std::rename(QFile::encodeName(fetched).constData(), QFile::encodeName(target).constData()) != 0) {
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            QFile::remove(fetched);
            FailTransfer(QStringLiteral("%1: %2").arg(target, reason));
        }
        return;
    }
    if (!existed && program)
        QFile::setPermissions(target, kProgramMode);
}

void CUpdater::DownloadByHttp(const QString &address, const QString &localFile, bool continueTransfer)
{
    QFile file(localFile);
    const QIODevice::OpenMode mode =
        continueTransfer ? QIODevice::ReadWrite : QIODevice::WriteOnly | QIODevice::Truncate;
    if (!file.open(mode))
        throw TransferError(TransferFailure::Failed, QStringLiteral("%1: %2").arg(localFile, file.errorString()));
    const qint64 present = file.size();
    if (continueTransfer && present > 0) {
        // The last byte present is fetched again.
        if (!file.seek(present - 1))
            throw TransferError(TransferFailure::Failed, QStringLiteral("%1: %2").arg(localFile, file.errorString()));
        const qint64 length = transfer_->HttpHead(address);
        transfer_->HttpGet(address, file, present - 1, length);
        return;
    }
    transfer_->HttpGet(address, file);
}

void CUpdater::DownloadByFtp(const QString &address, const QString &localFile, bool continueTransfer)
{
    QFile file(localFile);
    const QIODevice::OpenMode mode =
        continueTransfer ? QIODevice::ReadWrite : QIODevice::WriteOnly | QIODevice::Truncate;
    if (!file.open(mode))
        throw TransferError(TransferFailure::Failed, QStringLiteral("%1: %2").arg(localFile, file.errorString()));
    FtpAddress ftp = ParseFtpUrl(address, kAnonymousFtpPassword);
    if (ftp.AskPassword)
        ftp.Password = view_.AskFtpPassword();
    const FtpLogin login = LoginFor(address, ftp);
    FtpFileSize = transfer_->FtpSize(login, ftp.Folder, ftp.FileName);
    qint64 from = 0;
    if (continueTransfer) {
        from = file.size();
        if (!file.seek(from))
            throw TransferError(TransferFailure::Failed, QStringLiteral("%1: %2").arg(localFile, file.errorString()));
    }
    transfer_->FtpRetrieve(login, ftp.Folder, ftp.FileName, file, from);
}

bool CUpdater::VerifyDownload(const UpdateEntry &entry, const QString &localFile, QString *reason)
{
    const QByteArray expected = digests_.value(entry.Name);
    const QByteArray actual = UpdateSignature::Sha256OfFile(localFile);
    if (!expected.isEmpty() && actual == expected)
        return true;
    if (reason) {
        *reason = actual.isEmpty()
                      ? QStringLiteral("无法读取下载的文件 %1").arg(localFile)
                      : QStringLiteral("文件 %1 与签名的文件清单不符（SHA-256 不对），已拒绝安装").arg(entry.Name);
    }
    return false;
}

bool CUpdater::RestoreFromBackup(const QString &relativePath)
{
    const QString backup = settings_.ProgramDir + kBackupFolder + relativePath;
    return QFileInfo(backup).isFile() && replaceByCopy(backup, settings_.ProgramDir + relativePath);
}

void CUpdater::FailTransfer(const QString &message)
{
    view_.ReportFailure(kTransferFailed + QStringLiteral("\r\r") + message);
    RestoreFromBackup(kMainProgramName);
    WriteErrorLog(kTransferFailed + message);
    throw UpdateStopped{};
}

void CUpdater::WriteErrorLog(const QString &message)
{
    const QDateTime now = currentDateTime();
    const QLocale locale = QLocale::system();
    QString text = message;
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString line = locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                         locale.toString(now.time(), QLocale::LongFormat) + QStringLiteral(": ") + text +
                         QStringLiteral("\r\n");
    const QString path = settings_.ProgramDir + kErrorLog;
    QFile file(path);
    const QByteArray bytes = toGbk(line);
    // One write a line, so that a kill leaves whole lines only.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered) ||
        file.write(bytes) != bytes.size())
        throw Error(QStringLiteral("%1: %2").arg(path, file.errorString()));
}

} // namespace quorix
