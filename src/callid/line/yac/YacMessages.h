#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace quorix {

// One YAC message. "@CALL<name>~<number>" announces a call; senders add blanks
// and line ends as they like and write the name in UTF-8 or GBK.
struct YacMessage {
    enum class Kind { Call, CallWithoutNumber, Other };
    Kind kind = Kind::Other;
    QString text;      // the message as text, for diagnostics
    QString name;      // Call only
    QByteArray number; // Call only: the digits
};

YacMessage parseYacMessage(const QByteArray &message);

// Cuts what one sender writes into messages: a NUL ends each, and the end of
// the connection ends the last. More than kMaxMessageBytes waiting at once
// make the sender's data unusable.
class YacMessageReader {
public:
    static constexpr qsizetype kMaxMessageBytes = 1024;

    // How much to read next: one byte more than may wait, so that an overlong
    // message shows.
    qsizetype room() const { return kMaxMessageBytes + 1 - buffer_.size(); }

    // Takes the bytes just read: the messages they complete, or nullopt when
    // too much is waiting (nothing of it counts then).
    std::optional<QList<QByteArray>> feed(const QByteArray &bytes);

    // The connection has ended, with `unread` still to come: the last message
    // (empty when none), or nullopt when it is too long.
    std::optional<QByteArray> finish(const QByteArray &unread);

private:
    QByteArray buffer_;
};

} // namespace quorix
