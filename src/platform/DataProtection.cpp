/*
 * Encrypts short texts for settings files with a key file of the current user, and decrypts them
 * again. Both directions go through userKey, which reads the key file on each call. Protecting
 * makes the key when there is none and throws on failure; restoring never makes one and turns
 * failures into nullopt. The marker in front of a value alone decides whether it is decrypted or
 * passed through.
 */
#include "platform/DataProtection.h"

#include "platform/Error.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorix {
namespace {

constexpr qsizetype kKeySize = crypto_secretbox_KEYBYTES;
constexpr qsizetype kNonceSize = crypto_secretbox_NONCEBYTES;
// The authentication tag, 16 bytes, stands between the nonce and the encrypted text.
constexpr qsizetype kMacSize = crypto_secretbox_MACBYTES;

// Must run before any other libsodium call. Repeated calls are fine: sodium_init gives 1 when
// already initialised, and only a negative result is a failure.
void initSodium()
{
    if (sodium_init() < 0)
        throw Error(QStringLiteral("无法初始化数据保护"));
}

// Reads errno, so it has to run before another call can change it.
QString systemError(const QString &what, const QString &path)
{
    return QStringLiteral("%1：%2 (%3)").arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
}

// False means only that there is no key file; a file that is unreadable or of the wrong size
// throws. Reading one byte more than a key holds makes an overlong file fail the size check too.
bool readKey(const QString &path, QByteArray *key)
{
    QFile f(path);
    if (!f.exists())
        return false;
    if (!f.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("无法读取数据保护密钥：%1").arg(path));
    *key = f.read(kKeySize + 1);
    if (key->size() != kKeySize)
        throw Error(QStringLiteral("数据保护密钥已损坏：%1").arg(path));
    return true;
}

// Writes the new key under a temporary name with mode 0600 and links it into
// place, so that a reader never sees half a key and two first uses agree on one.
QByteArray createKey(const QString &path)
{
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir))
        throw Error(QStringLiteral("无法创建文件夹：%1").arg(dir));
    ::chmod(QFile::encodeName(dir).constData(), 0700);

    QByteArray key(kKeySize, '\0');
    randombytes_buf(key.data(), size_t(key.size()));

    // The temporary file is made beside the final one because a hard link cannot cross file
    // systems.
    QByteArray tmp = QFile::encodeName(path + QStringLiteral(".XXXXXX"));
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        throw Error(systemError(QStringLiteral("无法创建数据保护密钥"), path));
    ::fchmod(fd, 0600);
    const bool written = ::write(fd, key.constData(), size_t(key.size())) == key.size() && ::fsync(fd) == 0;
    ::close(fd);
    // Unlike a rename, link fails with EEXIST when the target exists, so a key made meanwhile is
    // never overwritten.
    const int linked = written ? ::link(tmp.constData(), QFile::encodeName(path).constData()) : -1;
    // Kept because unlink below may change errno.
    const int linkErrno = errno;
    ::unlink(tmp.constData());
    if (!written)
        throw Error(systemError(QStringLiteral("无法写入数据保护密钥"), path));
    if (linked != 0) {
        QByteArray existing;
        if (linkErrno == EEXIST && readKey(path, &existing))
            return existing; // made by someone else meanwhile
        errno = linkErrno;
        throw Error(systemError(QStringLiteral("无法创建数据保护密钥"), path));
    }
    return key;
}

// A damaged key file throws out of readKey and is not replaced, since a new key could not open the
// values protected with the old one. With `create` false a missing key gives an empty array.
QByteArray userKey(bool create)
{
    const QString path = DataProtectionKeyPath();
    QByteArray key;
    if (readKey(path, &key))
        return key;
    return create ? createKey(path) : QByteArray();
}

} // namespace

QString DataProtectionKeyPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Quorix/datasource.key");
}

bool IsProtectedSecret(const QString &value) { return value.startsWith(kProtectedMarker); }

QString ProtectSecret(const QString &clear)
{
    initSodium();
    QByteArray key = userKey(true);
    const QByteArray message = clear.toUtf8();
    // Layout is nonce, tag, encrypted text. A 5-byte text gives 24 + 16 + 5 = 45 bytes, hence 60
    // Base64 characters behind the marker.
    QByteArray box(kNonceSize + kMacSize + message.size(), '\0');
    auto *nonce = reinterpret_cast<unsigned char *>(box.data());
    // A nonce must not repeat under one key; as it is random each time, the same text gives a
    // different value on every call.
    randombytes_buf(nonce, kNonceSize);
    crypto_secretbox_easy(nonce + kNonceSize, reinterpret_cast<const unsigned char *>(message.constData()),
                          size_t(message.size()), nonce, reinterpret_cast<const unsigned char *>(key.constData()));
    sodium_memzero(key.data(), size_t(key.size()));
    return kProtectedMarker + QString::fromLatin1(box.toBase64());
}

std::optional<QString> RestoreSecret(const QString &value)
{
    if (!IsProtectedSecret(value))
        return value;
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        value.mid(kProtectedMarker.size()).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Keeps the size computed for `message` from going negative; exactly 40 bytes is a valid,
    // empty text.
    if (!decoded || decoded.decoded.size() < kNonceSize + kMacSize)
        return std::nullopt;
    QByteArray key;
    try {
        initSodium();
        key = userKey(false);
    } catch (const Error &) {
        return std::nullopt;
    }
    if (key.isEmpty())
        return std::nullopt;
    const QByteArray &box = decoded.decoded;
    const auto *nonce = reinterpret_cast<const unsigned char *>(box.constData());
    QByteArray message(box.size() - kNonceSize - kMacSize, '\0');
    const int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(message.data()), nonce + kNonceSize,
                                              size_t(box.size() - kNonceSize), nonce,
                                              reinterpret_cast<const unsigned char *>(key.constData()));
    sodium_memzero(key.data(), size_t(key.size()));
    // The tag did not match: another key was used or the bytes were changed.
    if (rc != 0)
        return std::nullopt;
    QString clear = QString::fromUtf8(message);
    sodium_memzero(message.data(), size_t(message.size()));
    return clear;
}

} // namespace quorix
