#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QFile;

namespace quorix {

// The record of an update in progress, in the program folder. While it is
// there, the folder may hold new files beside old ones; the next start of
// Quorix or Update puts the old ones back from Bak.
inline const QString kPendingUpdateFile = QStringLiteral("Update.pending");
inline const QString kBackupFolderName = QStringLiteral("Bak");
// What the last completed update installed, in the program folder.
inline const QString kInstalledSiteFile = QStringLiteral("Update.installed");

// The site an update installed: its version and the time its signed list was
// published (-1: the list named none).
struct InstalledSite {
    QString Version; // empty: no update has completed in this folder
    qint64 Published = -1;
};
// Never fails: a missing or unreadable record reads as none.
InstalledSite LastInstalledSite(const QString &programDir);

// Why a listed path cannot be installed because the update keeps that name
// for itself (its records, or Bak and what is in it); empty when it can.
QString UpdateOwnNameProblem(const QString &relativePath);

// The program folder as an update changes it. Paths are relative to the
// folder, "/" separated, a file name or one folder and a file name. Nothing
// below the folder is reached through a symbolic link: a link in place of a
// listed file is backed up, replaced and put back as the link itself, and a
// link in place of Bak or of a listed file's folder stops the update.
// Opening it takes the folder's update lock (one update at a time) and first
// finishes an update that was interrupted. Every failure raises Error.
class CUpdateFolder {
public:
    explicit CUpdateFolder(const QString &programDir);
    ~CUpdateFolder();
    CUpdateFolder(const CUpdateFolder &) = delete;
    CUpdateFolder &operator=(const CUpdateFolder &) = delete;

    // Records the files the update may fetch, so that an interruption from
    // here on leaves no fetched file behind.
    void Begin(const QStringList &relativePaths);
    // Creates Bak when it is missing.
    void CreateBackupFolder();
    // Copies the installed file to Bak under the same path, replacing an older
    // copy; false when there is no installed file.
    bool Backup(const QString &relativePath);
    // The installed file for reading (never through a link); false when there is none.
    bool OpenInstalled(const QString &relativePath, QFile &file);
    // A new empty file beside the installed one, open for reading and writing
    // without a buffer (a write fails with the system's reason), which
    // Install renames into place. Returns its path for messages (`file`,
    // opened from a descriptor, has no name).
    QString CreateFetched(const QString &relativePath, QFile &file);
    // The site Install records as installed once its files are in place.
    void SetInstalledSite(const InstalledSite &site);
    // Renames the fetched files into place. Before the first rename, the
    // record says how to undo each (put back from Bak, or remove a file that
    // is new); an interruption anywhere in between is undone at the next
    // start. Once all are in place, the installed site is recorded (when it
    // was set) and the record is removed. `beforeEach` is told each file
    // before it is renamed.
    struct Installed {
        QString RelativePath;
        bool Existed = false; // there was a file, now in Bak
    };
    void Install(const QList<Installed> &files, const std::function<void(const QString &)> &beforeEach = {});
    // Ends an update that installs nothing: its fetched files and its record go.
    void Abandon();

    class Impl;

private:
    std::unique_ptr<Impl> d;
};

// What the start of a program found of an interrupted update.
struct UpdateRestoreResult {
    bool Restored = false; // an interrupted update was undone
    QString Problem;       // what could not be undone (empty: nothing wrong)
};
// Undoes an update that was interrupted (Update killed, power lost): puts
// back from Bak what it had replaced, removes what it had fetched. Does
// nothing while an update runs, or when there is no record.
UpdateRestoreResult FinishInterruptedUpdate(const QString &programDir);

// Why updates cannot work in this program folder: no update site in
// SysData/Update.ini or no public key SysData/UpdateKey.pub; the text says
// what to do. Empty when both are there.
QString UpdateSetupProblem(const QString &programDir);

} // namespace quorix
