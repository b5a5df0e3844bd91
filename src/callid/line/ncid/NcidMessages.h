#pragma once

#include "callid/CallOutcome.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace quorix {

// What a line from an NCID server means for the calls on its phone lines.
struct NcidEvent {
    enum class Kind {
        Ready,    // start-up is over ("300"): what follows happens now
        Ring,     // a call rings on `line`
        CallerId, // the caller on `line` is known (a ring too)
        End,      // the call on `line` is over
        Overlong, // a line longer than allowed was skipped
    };
    Kind kind = Kind::Ready;
    QString line; // the phone line's label, "-" when the server names none
    QByteArray number;
    QString name;
    // For End: whether the server told that the call was picked up.
    CallOutcome outcome = CallOutcome::Unknown;
    // CallerId: the server's date, time, line and number, the same for every
    // client of the server.
    QString callKey{};
};

// One line after start-up, without its line end: nullopt when it says nothing
// about calls.
std::optional<NcidEvent> parseNcidLine(const QByteArray &line);

// Turns what one connection to the server sends, in chunks of any size, into
// events. The banner, the replayed call log and the options before "300" are
// history and give nothing but Ready.
class NcidMessageReader {
public:
    static constexpr qsizetype kMaxLineBytes = 1024;

    QList<NcidEvent> feed(const QByteArray &bytes);

private:
    QByteArray buffer_;
    bool skipping_ = false; // the rest of an overlong line is still to come
    bool started_ = false;
};

} // namespace quorix
