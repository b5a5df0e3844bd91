#pragma once

#include <QMetaType>

namespace quorix {

// How a call ended, where its line tells: picked up (here or on another phone
// of the line) or rung out unanswered; stored as a number.
enum class CallOutcome : int { Unknown = 0, Answered = 1, Missed = 2 };

} // namespace quorix

Q_DECLARE_METATYPE(quorix::CallOutcome)
