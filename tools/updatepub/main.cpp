// quorix-publish keygen SECRET-KEY-FILE PUBLIC-KEY-FILE
//   Makes an Ed25519 key pair. The secret key stays with the publisher; the
//   public key is shipped as SysData/UpdateKey.pub beside the programs.
// quorix-publish site PROGRAM-FOLDER SITE-FOLDER SECRET-KEY-FILE [NAME...]
//   Lays out SITE-FOLDER/download/: the named files of the program folder
//   (default: Quorix and Update; "Folder\File" for a file in a folder),
//   NetUpdate.ini with the version of PROGRAM-FOLDER/Quorix, the digest list
//   NetUpdate.sums (digest and size of each, and the time of publishing) and
//   its signature NetUpdate.sums.sig.
#include "platform/FileVersion.h"
#include "platform/Gbk.h"
#include "updater/UpdateManifest.h"
#include "updater/UpdateSignature.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <cstdio>

using namespace quorix;
namespace sig = quorix::UpdateSignature;

namespace {

// Returns the exit code 1, so a caller can report a problem and leave with a single `return
// fail(...)`.
int fail(const QString &message)
{
    std::fprintf(stderr, "quorix-publish: %s\n", message.toLocal8Bit().constData());
    return 1;
}

// Replaces the file's content. On failure it returns false and puts the path and the system's
// reason in *error, which must not be null.
bool writeFile(const QString &path, const QByteArray &bytes, QFileDevice::Permissions mode, QString *error)
{
    QFile file(path);
    // The order matters: the mode is set while the file is still empty, so a secret key's bytes go
    // in only after access is narrowed. The flush brings a write error, such as a full disk, to
    // light here; left to the destructor it would go unreported.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !file.setPermissions(mode) ||
        file.write(bytes) != bytes.size() || !file.flush()) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

int keygen(const QString &secretPath, const QString &publicPath)
{
    // Both paths are checked before a key is made or a file written, so a leftover public key file
    // also stops the run before a new secret key exists.
    for (const QString &path : {secretPath, publicPath}) {
        if (QFileInfo::exists(path))
            return fail(QStringLiteral("%1 exists already; not overwritten").arg(path));
    }
    const auto [publicKey, secretKey] = sig::NewKeyPair();
    // An empty public key is how NewKeyPair's failure is noticed; without this check two files
    // holding only a newline would be written.
    if (publicKey.isEmpty())
        return fail(QStringLiteral("libsodium could not be initialised"));
    QString error;
    if (!writeFile(secretPath, secretKey.toBase64() + '\n', QFileDevice::ReadOwner | QFileDevice::WriteOwner, &error) ||
        !writeFile(publicPath, publicKey.toBase64() + '\n',
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther,
                   &error))
        return fail(error);
    std::printf("secret key: %s (keep it private)\npublic key: %s (ship as SysData/UpdateKey.pub)\n",
                secretPath.toLocal8Bit().constData(), publicPath.toLocal8Bit().constData());
    return 0;
}

// Works in a fixed order: key and version are checked before the site folder is touched, then
// files are copied and digested, then the manifest is finished, and last the list is built and
// signed, since each step covers the bytes of the one before.
int site(const QString &programFolder, const QString &siteFolder, const QString &secretPath, QStringList names)
{
    QFile keyFile(secretPath);
    if (!keyFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("%1: %2").arg(secretPath, keyFile.errorString()));
    const std::optional<QByteArray> secretKey = sig::DecodeBase64(keyFile.readAll(), sig::kSecretKeyBytes);
    if (!secretKey)
        return fail(QStringLiteral("%1 is not a secret key made by keygen").arg(secretPath));
    if (names.isEmpty())
        names = {QStringLiteral("Quorix"), QStringLiteral("Update")};

    const QString program = QDir(programFolder).absolutePath() + QLatin1Char('/');
    const std::optional<VersionParts> version = ReadVersionNote(program + QStringLiteral("Quorix"));
    if (!version)
        return fail(QStringLiteral("%1Quorix has no version note").arg(program));

    const QString download = QDir(siteFolder).absolutePath() + QStringLiteral("/download/");
    if (!QDir().mkpath(download))
        return fail(QStringLiteral("%1 cannot be created").arg(download));

    QList<sig::NamedFile> digests;
    QSet<QString> published;
    QByteArray manifest = "[FilesList]\r\n";
    int number = 0;
    for (const QString &name : std::as_const(names)) {
        QString reason;
        const std::optional<UpdateEntry> entry = ParseEntryName(name, &reason);
        if (!entry)
            return fail(QStringLiteral("\"%1\": %2").arg(name, reason));
        // The site keeps files by name alone.
        if (published.contains(entry->FileName))
            return fail(QStringLiteral("two files named %1").arg(entry->FileName));
        // With names "A\x" and "B\x" both copies would go to download/x, the second replacing the
        // first, so the second name ends the run.
        published.insert(entry->FileName);
        const QString from = program + entry->RelativePath();
        const QString to = download + entry->FileName;
        // QFile::copy does not overwrite, so the copy of an earlier publishing has to go first.
        // The result is not checked because on a first run there is nothing to remove.
        QFile::remove(to);
        if (!QFile::copy(from, to))
            return fail(QStringLiteral("%1 cannot be copied to %2").arg(from, to));
        // The digest and size are taken from the copy, so they describe the bytes the site holds.
        // The entry keeps its full name, folder included, though the copy is stored by file name
        // alone.
        digests.append({entry->Name, sig::Sha256OfFile(to), QFileInfo(to).size()});
        // Numbering starts at 1: the default names give File1=Quorix and File2=Update.
        manifest += toGbk(QStringLiteral("File%1=%2\r\n").arg(++number).arg(entry->Name));
    }
    manifest += toGbk(QStringLiteral("[Version Info]\r\nQuorix=%1\r\n").arg(VersionText(*version)));
    // The manifest must not change after this line: its digest is taken from memory, and the same
    // bytes are written below.
    digests.append({QStringLiteral("NetUpdate.ini"), sig::Sha256(manifest), manifest.size()});
    // The time lets updaters refuse this site once a later one of the same
    // version is installed.
    const QByteArray list = sig::FormatDigestList(digests, QDateTime::currentSecsSinceEpoch());
    // Signing the list covers the manifest and each copied file too, through their digests.
    const QByteArray signature = sig::Sign(list, *secretKey);

    QString error;
    const auto readable =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    // The chain stops at the first failure, so the signature is written only once the manifest and
    // the list are in place.
    if (!writeFile(download + QStringLiteral("NetUpdate.ini"), manifest, readable, &error) ||
        !writeFile(download + sig::kDigestListName, list, readable, &error) ||
        !writeFile(download + sig::kSignatureName, signature.toBase64() + '\n', readable, &error))
        return fail(error);
    std::printf("published version %s to %s\n", VersionText(*version).toLocal8Bit().constData(),
                download.toLocal8Bit().constData());
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() == 3 && args[0] == QStringLiteral("keygen"))
        return keygen(args[1], args[2]);
    // args.mid(4) is empty when no names are given, which makes site() fall back to its default
    // pair.
    if (args.size() >= 4 && args[0] == QStringLiteral("site"))
        return site(args[1], args[2], args[3], args.mid(4));
    std::fprintf(stderr, "usage: quorix-publish keygen SECRET-KEY-FILE PUBLIC-KEY-FILE\n"
                         "       quorix-publish site PROGRAM-FOLDER SITE-FOLDER SECRET-KEY-FILE [NAME...]\n");
    return 2;
}
