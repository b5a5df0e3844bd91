#pragma once

#include <QString>

#include <optional>

namespace quorix {

// Where the caller window was last left on one desk (arrangement of screens),
// kept in sysset.ini, section [CALLERWINDOW], one key per desk.
struct CallerWindowPlace {
    int X = 0;
    int Y = 0;
    int Width = 0;
    int ShortHeight = 0; // without the business records
    int TallExtra = 0;   // what the business records add
};

std::optional<CallerWindowPlace> ReadCallerWindowPlace(const QString &desk);
void WriteCallerWindowPlace(const QString &desk, const CallerWindowPlace &place);

// Seconds after a call's end at which the caller window closes by itself; 0: never.
int ReadCallerWindowAutoClose();
void WriteCallerWindowAutoClose(int seconds);

} // namespace quorix
