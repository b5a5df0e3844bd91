#pragma once

#include "callid/CallNotifications.h"

#include <QByteArray>

#include <optional>

namespace quorix {

// Turns the text a caller-ID modem sends, in chunks of any size, into calls.
// A block is a few field lines (DATE, TIME, NAME, MESG, NMBR or DDN_NMBR, each
// "NAME = value"); the number line completes it. Other whole lines are passed
// over. At most one call per chunk; the call carries the block's NAME, if any.
class CCallerIdDecoder {
public:
    std::optional<IncomingCall> Feed(const QByteArray &chunk);

    // Text received so far that may still belong to a block.
    const QByteArray &ReceiveBuffer() const { return receiveBuffer_; }

    // An unfinished line longer than this is no caller-ID line: it is dropped,
    // so garbage without line ends never makes the buffer grow without bound.
    static constexpr qsizetype kMaxPendingLine = 512;

private:
    std::optional<IncomingCall> scan();
    void cleanUp();

    QByteArray receiveBuffer_;
    // The same text as received, before upper-casing: the name keeps its case
    // and its GBK bytes.
    QByteArray receivedBytes_;
    // A field line of a block has been consumed and the number line is still to
    // come: the next chunk continues the block even if the buffer ran empty.
    bool midBlock_ = false;
    // The NAME of the block under way, for the call its number line completes.
    QString pendingName_;
};

} // namespace quorix
