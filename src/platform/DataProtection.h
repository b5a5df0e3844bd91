#pragma once

#include <QString>

#include <optional>

namespace quorix {

// Per-user protection of secrets kept in settings files (the stand-in for the
// Windows per-user data protection service): libsodium's secretbox with a
// 32-byte key that is made on first use and kept, readable by the user alone,
// in "$XDG_CONFIG_HOME/Quorix/datasource.key" (~/.config when unset).
//
// A protected value is the marker "QXP1:" followed by the Base64 of the
// 24-byte nonce and the secretbox of the UTF-8 text. Any value without the
// marker is a clear value and is used as it is.
inline const QString kProtectedMarker = QStringLiteral("QXP1:");

// Throws Error when the key cannot be made or read.
QString ProtectSecret(const QString &clear);
bool IsProtectedSecret(const QString &value);
// The clear text of a protected value; nullopt when it cannot be restored
// (another user's key, a damaged value). A clear value comes back unchanged.
std::optional<QString> RestoreSecret(const QString &value);

QString DataProtectionKeyPath();

} // namespace quorix
