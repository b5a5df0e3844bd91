#pragma once

#include "platform/UpdateFolder.h"
#include "updater/Transfer.h"
#include "updater/UpdateManifest.h"
#include "updater/UpdateSignature.h"

#include <QFile>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

namespace quorix {

// Where the update site is when SysData/Update.ini names none.
inline const QString kDefaultSiteUrl = QStringLiteral("https://update.quorix.example/");
// The password of anonymous FTP logins (by custom an e-mail address).
inline const QString kAnonymousFtpPassword = QStringLiteral("update@quorix.example");

// The names on this system of the two program files that are compared by version.
inline const QString kMainProgramName = QStringLiteral("Quorix");
inline const QString kUpdaterProgramName = QStringLiteral("Update");

// What to do with a program file that an earlier update left half fetched.
enum class HalfFetchedChoice { Continue, StartAgain, Leave };

// What the update shows while it runs: the transfer progress, the status line,
// the version caption, the whole-update bar; the questions it asks on its way
// and the failures it reports before it undoes what it did.
class IUpdateView : public ITransferProgress {
public:
    virtual void SetStatus(const QString &text) = 0;
    virtual void SetCaption(const QString &text) = 0;
    virtual void SetWholeRange(int maximum) = 0;
    virtual void StepWhole() = 0;
    // The password of an ftp address that names a user only; empty when cancelled.
    virtual QString AskFtpPassword() = 0;
    // The installed program has the new version already: fetch it all the same?
    virtual bool AskFetchSameVersion() = 0;
    // The installed program was left half fetched: continue, start again or leave it?
    virtual HalfFetchedChoice AskHalfFetched() = 0;
    // A step of the update failed; `message` is the text the user is told. The
    // update then logs the failure and ends with the installed files as they
    // were, or (for an address it cannot fetch from) goes on with the next file.
    virtual void ReportFailure(const QString &message) = 0;
};

struct UpdaterSettings {
    // The program folder, ending with "/".
    QString ProgramDir;
    // Where the local copy of the manifest is kept, ending with "/".
    QString CacheDir;
    TransferTimeouts Timeouts;
};

// $XDG_CACHE_HOME/Quorix/ (default ~/.cache/Quorix/).
QString DefaultCacheDir();

// The updater: reads where the site is, fetches and checks the signed
// manifest, backs up, fetches each listed file beside the installed one and
// checks its size and digest, then installs all of them. No installed file
// changes before every fetched one has passed its check, and an update
// interrupted while installing is undone at the next start (CUpdateFolder).
// Progress, questions and failure reports go to the view; it shows nothing itself.
class CUpdater {
public:
    CUpdater(UpdaterSettings settings, IUpdateView &view);
    ~CUpdater();
    CUpdater(const CUpdater &) = delete;
    CUpdater &operator=(const CUpdater &) = delete;

    // SiteUrl from SysData/Update.ini and DownloadBase from it.
    void ReadSettings();

    // The whole update after its first step: manifest, caption, backup, each
    // file, installing. False when it ended early: after a failure reported to
    // the view, or with `error` set when it could not go on (a file it must
    // write, a version it cannot read); `error` is left alone otherwise. The
    // status line says how it ended.
    bool RunUpdate(const QString &progressFormat, QString *error);

    // Fetches and verifies the digest list, fetches the manifest, checks it
    // against the list, keeps its copy and reads it. Raises Error on any failure.
    void LoadManifest();
    // The window's caption line from the installed and the new version.
    QString VersionCaption();
    // Why the loaded site must not be installed here: it is older than what
    // is installed (an old signed site served again). Empty when it may.
    QString OlderSiteProblem() const;
    // Copies each installed listed file to Bak; raises Error when one cannot be.
    void BackupFiles();
    // Whether and how one entry is fetched.
    void UpdateFile(const UpdateEntry &entry);
    void DownloadFile(const QString &address, const UpdateEntry &entry, bool continueTransfer);
    // Whether a completely fetched file has the size and digest of the signed list.
    bool VerifyDownload(const UpdateEntry &entry, QFile &fetched, QString *reason);
    // Appends one line to Error.Log; raises Error when it cannot.
    void WriteErrorLog(const QString &message);

    QString SiteUrl;
    QString DownloadBase;
    QStringList UpdateFiles;
    int FileCount = 0;
    QString NewVersion;
    double NewVersionNumber = 0;
    QString OldVersion;
    qint64 FtpFileSize = -1;

private:
    // A text from the site, by the address's scheme; an ftp user's password
    // is asked for once and kept in `password`.
    // A text from the site, by the address's scheme, at most `limit` bytes; an
    // ftp user's password is asked for once and kept in `password`.
    QByteArray FetchText(const QString &address, std::optional<QString> &password, qint64 limit);
    FtpLogin LoginFor(const QString &address, const FtpAddress &ftp) const;
    // The installed file's bytes into `fetched`, to continue from; none when
    // it is longer than the signed size and so cannot be the start of it.
    void CopyInstalled(const UpdateEntry &entry, QFile &fetched, qint64 limit);
    void DownloadByHttp(const QString &address, QFile &fetched, bool continueTransfer, qint64 limit);
    void DownloadByFtp(const QString &address, QFile &fetched, bool continueTransfer, qint64 limit);
    void InstallFetched();
    // Reports a failed transfer or check to the view, removes what the
    // update fetched, logs and ends the update; nothing installed has changed.
    [[noreturn]] void FailTransfer(const QString &message, bool stopped = false);
    // Ends the update's hold on the program folder, removing what it fetched.
    void ReleaseFolder(QString *problem);
    bool IsRunningUpdater(const UpdateEntry &entry) const;

    UpdaterSettings settings_;
    IUpdateView &view_;
    std::unique_ptr<CTransfer> transfer_;
    QList<UpdateEntry> entries_;
    UpdateSignature::DigestList digests_;
    // When the site's signed list was published; -1 when it does not say.
    qint64 published_ = -1;
    // While an update runs: the folder it changes, the installed files it
    // backed up and the files it fetched and checked.
    std::unique_ptr<CUpdateFolder> folder_;
    QSet<QString> backedUp_;
    QList<CUpdateFolder::Installed> fetched_;
};

} // namespace quorix
