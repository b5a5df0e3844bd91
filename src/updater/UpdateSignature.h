#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace quorix {

// Signed updates. The site publishes, beside NetUpdate.ini, the digest list
// NetUpdate.sums (per file: SHA-256 in hex, two blanks, the manifest's name of
// the file; GBK, CR LF) and NetUpdate.sums.sig, the Ed25519 detached signature
// of that list in Base64. The updater trusts one public key, kept in Base64 in
// SysData/UpdateKey.pub of the program folder.
//
// Each file's size stands in a line of the same shape: the size in decimal,
// filled with zeros to 64 digits, two blanks, the name and ":size". No listed
// name can hold ":", so an updater that knows no sizes takes such a line for
// the digest of a file it never fetches, and reads the list as before. The
// time the list was published (seconds since 1970, UTC) stands the same way
// in a line named ":published", so that a list published earlier than the
// one installed can be told apart.
namespace UpdateSignature {

inline const QString kDigestListName = QStringLiteral("NetUpdate.sums");
inline const QString kSignatureName = QStringLiteral("NetUpdate.sums.sig");
inline const QString kPublicKeyFile = QStringLiteral("SysData/UpdateKey.pub");

constexpr int kPublicKeyBytes = 32;
constexpr int kSecretKeyBytes = 64;
constexpr int kSignatureBytes = 64;

// The most the updater takes in of the list and of its signature; a real
// list names a few files, a signature is 88 characters.
constexpr qint64 kDigestListCap = 256 * 1024;
constexpr qint64 kSignatureCap = 4 * 1024;

struct SignedFile {
    QByteArray Digest; // SHA-256, 32 bytes
    qint64 Size = -1;  // -1: the list does not say (made by an older publisher)
};
// Name (as in the manifest) to its digest and size.
using DigestList = QHash<QString, SignedFile>;

struct NamedFile {
    QString Name;
    QByteArray Digest;
    qint64 Size = -1; // -1: no size line
};

// Refused (with the reason) when any line is malformed, a name repeats or a
// size has no digest. `published` is set to the list's publishing time, -1
// when it names none.
std::optional<DigestList> ParseDigestList(const QByteArray &text, QString *reason = nullptr,
                                          qint64 *published = nullptr);
// `published` < 0: no time line.
QByteArray FormatDigestList(const QList<NamedFile> &files, qint64 published = -1);

QByteArray Sha256(const QByteArray &data);
// Empty when the file cannot be read.
QByteArray Sha256OfFile(const QString &path);

// A key or signature written as Base64 text (blanks and line ends around it
// allowed); none when it does not decode to exactly `size` bytes.
std::optional<QByteArray> DecodeBase64(const QByteArray &text, int size);

bool Verify(const QByteArray &message, const QByteArray &signature, const QByteArray &publicKey);
QByteArray Sign(const QByteArray &message, const QByteArray &secretKey);
// A new key pair: (public, secret).
QPair<QByteArray, QByteArray> NewKeyPair();

} // namespace UpdateSignature
} // namespace quorix
