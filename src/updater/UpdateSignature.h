#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace quorix {

// Signed updates. The site publishes, beside NetUpdate.ini, the digest list
// NetUpdate.sums (per file: SHA-256 in hex, two blanks, the manifest's name of
// the file; GBK, CR LF) and NetUpdate.sums.sig, the Ed25519 detached signature
// of that list in Base64. The updater trusts one public key, kept in Base64 in
// SysData/UpdateKey.pub of the program folder.
namespace UpdateSignature {

inline const QString kDigestListName = QStringLiteral("NetUpdate.sums");
inline const QString kSignatureName = QStringLiteral("NetUpdate.sums.sig");
inline const QString kPublicKeyFile = QStringLiteral("SysData/UpdateKey.pub");

constexpr int kPublicKeyBytes = 32;
constexpr int kSecretKeyBytes = 64;
constexpr int kSignatureBytes = 64;

// Name (as in the manifest) to its SHA-256 digest (32 bytes).
using DigestList = QHash<QString, QByteArray>;

// Refused (with the reason) when any line is malformed or a name repeats.
std::optional<DigestList> ParseDigestList(const QByteArray &text, QString *reason = nullptr);
QByteArray FormatDigestList(const QList<QPair<QString, QByteArray>> &namedDigests);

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
