#pragma once

#include "callid/PhoneNumber.h"

#include <QByteArray>

#include <cstdlib>

namespace quorix::fuzz {

// A line hands on the caller's number as it was sent: trimmed, at most 255
// characters, and read where the call enters into a number whose dialled
// form is digits only.
inline void checkNumberAsSent(const QByteArray &number)
{
    if (number.size() > 255 * 3 || number != number.trimmed())
        std::abort();
    for (const QChar c : NormaliseNumber(number).Dialled()) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            std::abort();
    }
}

} // namespace quorix::fuzz
