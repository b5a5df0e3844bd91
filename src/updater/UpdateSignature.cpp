/*
 * Reads, writes, signs and verifies the list of file digests, with SHA-256 from Qt and Ed25519
 * from libsodium. FormatDigestList and ParseDigestList are counterparts sharing one line shape, so
 * a change to either side must be matched in the other. ParseDigestList checks form only and knows
 * nothing of signatures; the caller has to run Verify over the same raw bytes. Sign and Verify
 * work on raw keys and signatures, which DecodeBase64 produces from their text form. Failures come
 * back as none, false or empty values.
 */
#include "updater/UpdateSignature.h"

#include "platform/Gbk.h"

#include <QCryptographicHash>
#include <QFile>

#include <sodium.h>

namespace quorix::UpdateSignature {
namespace {

bool sodiumReady()
{
    // sodium_init must succeed before other libsodium calls and returns 1 when already done, hence
    // ">= 0". The static runs it once, even with several threads, and a failure is remembered for
    // the life of the process.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Needed because QByteArray::fromHex skips foreign characters instead of failing. Empty text
// passes, so the caller checks the length.
bool isHex(const QByteArray &text)
{
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// Marks the line of a file's size.
const QString kSizeSuffix = QStringLiteral(":size");
// Names the line of the list's publishing time.
const QString kPublishedLine = QStringLiteral(":published");

// A number filled with zeros to 64 digits, as size and time lines hold it.
std::optional<qint64> filledNumber(const QByteArray &digits)
{
    // Up to 18 digits fit a 64-bit number; the rest are the filling zeros.
    bool ok = digits.left(64 - 18).count('0') == 64 - 18;
    // The caller's hex check still lets a to f through; reading in base 10 turns those down. The
    // largest value, eighteen nines, is below the 64-bit limit of about 9.22e18.
    const qint64 number = ok ? digits.right(18).toLongLong(&ok, 10) : -1;
    if (!ok || number < 0)
        return std::nullopt;
    return number;
}

// The width equals that of a SHA-256 in hex: 1234 becomes 60 zeros and "1234". Callers pass no
// negative number, whose sign filledNumber could not read back.
QByteArray filled(qint64 number) { return QByteArray::number(number).rightJustified(64, '0'); }

} // namespace

std::optional<DigestList> ParseDigestList(const QByteArray &text, QString *reason, qint64 *published)
{
    auto refuse = [&](const QString &why) -> std::optional<DigestList> {
        if (reason)
            *reason = why;
        return std::nullopt;
    };
    // Digests and sizes are gathered apart and joined after the loop, so a size line may stand
    // before or after its digest line.
    QHash<QString, QByteArray> digests;
    QHash<QString, qint64> sizes;
    std::optional<qint64> time;
    int number = 0;
    for (QByteArray line : text.split('\n')) {
        // Counts blank lines too, so the number in a message is the line's place in the text.
        ++number;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        const QByteArray hex = line.left(64);
        // 67 is 64 hex digits, two blanks and at least one byte of name.
        if (line.size() < 67 || !isHex(hex) || line.mid(64, 2) != "  ")
            return refuse(QStringLiteral("第 %1 行格式不对").arg(number));
        QString name = fromGbk(line.mid(66));
        if (name == kPublishedLine) {
            if (time)
                return refuse(QStringLiteral("发布时间出现了两次"));
            time = filledNumber(hex);
            if (!time)
                return refuse(QStringLiteral("第 %1 行的发布时间不对").arg(number));
            continue;
        }
        if (name.endsWith(kSizeSuffix)) {
            name.chop(kSizeSuffix.size());
            const std::optional<qint64> size = filledNumber(hex);
            if (!size)
                return refuse(QStringLiteral("第 %1 行的文件大小不对").arg(number));
            if (sizes.contains(name))
                return refuse(QStringLiteral("%1 的大小出现了两次").arg(name));
            sizes.insert(name, *size);
            continue;
        }
        if (digests.contains(name))
            return refuse(QStringLiteral("%1 出现了两次").arg(name));
        digests.insert(name, QByteArray::fromHex(hex));
    }
    DigestList list;
    // A file without a size line gets -1.
    for (auto it = digests.cbegin(); it != digests.cend(); ++it)
        list.insert(it.key(), SignedFile{it.value(), sizes.value(it.key(), -1)});
    // A size left without a digest, say from a misspelt name, refuses the whole list.
    for (auto it = sizes.cbegin(); it != sizes.cend(); ++it) {
        if (!digests.contains(it.key()))
            return refuse(QStringLiteral("%1 只有大小，没有 SHA-256").arg(it.key()));
    }
    // Written only on success; after a refusal the caller's variable keeps its old value.
    if (published)
        *published = time.value_or(-1);
    return list;
}

// Keeps the order given and does not look for repeated names, which ParseDigestList would refuse.
// Each Digest must be 32 bytes, or its hex is not the 64 characters the parser expects.
QByteArray FormatDigestList(const QList<NamedFile> &files, qint64 published)
{
    QByteArray text;
    if (published >= 0)
        text += filled(published) + "  " + toGbk(kPublishedLine) + "\r\n";
    for (const NamedFile &file : files) {
        text += file.Digest.toHex() + "  " + toGbk(file.Name) + "\r\n";
        if (file.Size >= 0)
            text += filled(file.Size) + "  " + toGbk(file.Name + kSizeSuffix) + "\r\n";
    }
    return text;
}

QByteArray Sha256(const QByteArray &data) { return QCryptographicHash::hash(data, QCryptographicHash::Sha256); }

QByteArray Sha256OfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads through the device in pieces, so a large file is not held in memory. An empty file
    // still has a 32-byte digest, so an empty result always means failure.
    if (!hash.addData(&file))
        return {};
    return hash.result();
}

std::optional<QByteArray> DecodeBase64(const QByteArray &text, int size)
{
    // Without the abort flag Qt would skip illegal characters. With it a line end inside the text
    // is refused, which is why the outer ones are trimmed first. A 32-byte key is 44 characters, a
    // 64-byte signature 88.
    const auto decoded = QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::Base64Encoding |
                                                                            QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != size)
        return std::nullopt;
    return decoded.decoded;
}

bool Verify(const QByteArray &message, const QByteArray &signature, const QByteArray &publicKey)
{
    // libsodium gets bare pointers and reads fixed lengths from the signature and key, so both
    // sizes must be right before the call.
    if (!sodiumReady() || signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.constData()),
                                       reinterpret_cast<const unsigned char *>(message.constData()),
                                       quint64(message.size()),
                                       reinterpret_cast<const unsigned char *>(publicKey.constData())) == 0;
}

// Returns an empty array when the key has the wrong size or libsodium did not start; callers must
// check before publishing the result.
QByteArray Sign(const QByteArray &message, const QByteArray &secretKey)
{
    if (!sodiumReady() || secretKey.size() != crypto_sign_SECRETKEYBYTES)
        return {};
    QByteArray signature(crypto_sign_BYTES, '\0');
    // The length output may be null because a detached Ed25519 signature always fills the 64
    // bytes.
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(message.constData()), quint64(message.size()),
                         reinterpret_cast<const unsigned char *>(secretKey.constData()));
    return signature;
}

// Both halves are empty when libsodium did not start.
QPair<QByteArray, QByteArray> NewKeyPair()
{
    if (!sodiumReady())
        return {};
    // The buffers need their full size beforehand, since libsodium writes straight into them.
    QByteArray publicKey(crypto_sign_PUBLICKEYBYTES, '\0');
    QByteArray secretKey(crypto_sign_SECRETKEYBYTES, '\0');
    crypto_sign_keypair(reinterpret_cast<unsigned char *>(publicKey.data()),
                        reinterpret_cast<unsigned char *>(secretKey.data()));
    return {publicKey, secretKey};
}

} // namespace quorix::UpdateSignature
