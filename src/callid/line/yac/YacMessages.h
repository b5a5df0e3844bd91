#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace quorix {

// One YAC message. "@CALL<name>~<number>" announces a call; senders add blanks
// and line ends as they like and write the name in UTF-8 or GBK.
struct YacMessage {
    enum class Kind { Call, CallWithoutNumber, Other };
    Kind kind = Kind::Other;
    QString text;      // the message as text, for diagnostics
    QString name;      // Call only
    QByteArray number; // Call only: the number as sent (callerNumber)
};

YacMessage parseYacMessage(const QByteArray &message);

// Cuts what one sender writes into messages: a NUL ends each, and the end of
// the connection ends the last. A message is complete only so: bytes left
// over when a sender is cut off make no message. Each message may be up to
// kMaxMessageBytes long (its NUL not counted); a longer one makes the
// sender's later data unusable.
class YacMessageReader {
public:
    static constexpr qsizetype kMaxMessageBytes = 1024;

    struct Fed {
        QList<QByteArray> messages; // completed, in order
        bool overlong = false;      // after them came a message that is too long
    };

    // How much to read next: one byte more than the unfinished message may
    // still grow, so that an overlong message shows.
    qsizetype room() const { return kMaxMessageBytes + 1 - buffer_.size(); }
    // Bytes of a message not yet finished.
    qsizetype pending() const { return buffer_.size(); }

    // Takes the bytes just read: the messages they complete, in order; once a
    // message is too long nothing after it counts.
    Fed feed(const QByteArray &bytes);

    // The connection has ended: the last message (empty when none).
    QByteArray finish();

private:
    QByteArray buffer_;
};

} // namespace quorix
