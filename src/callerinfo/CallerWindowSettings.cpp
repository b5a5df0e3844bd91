/*
 * Keeps the caller window's place for each desk and its auto-close delay in one section of the
 * system settings file. A place is stored as a single comma-separated value, which the reader
 * accepts whole or not at all.
 */
#include "callerinfo/CallerWindowSettings.h"

#include "platform/PrivateProfile.h"
#include "platform/ProgramDir.h"

#include <QStringList>

#include <algorithm>

namespace quorix {
namespace {
const QString kSection = QStringLiteral("CALLERWINDOW");
QString placeKey(const QString &desk) { return QStringLiteral("PLACE") + desk; }
} // namespace

std::optional<CallerWindowPlace> ReadCallerWindowPlace(const QString &desk)
{
    const QStringList parts =
        PrivateProfile::readString(SystemSettingsFile(), kSection, placeKey(desk), QString(), 256).split(u',');
    if (parts.size() != 5)
        return std::nullopt;
    int values[5] = {};
    for (int i = 0; i < 5; ++i) {
        bool ok = false;
        values[i] = parts[i].trimmed().toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    // Only the width and the short height must be positive. X, Y and the extra height pass with
    // any sign, so "-1200,40,600,300,0" is a valid place.
    if (values[2] <= 0 || values[3] <= 0)
        return std::nullopt;
    return CallerWindowPlace{values[0], values[1], values[2], values[3], values[4]};
}

void WriteCallerWindowPlace(const QString &desk, const CallerWindowPlace &place)
{
    // The reader tells the fields apart by position alone, so their order here must match its own.
    PrivateProfile::writeString(SystemSettingsFile(), kSection, placeKey(desk),
                                QStringLiteral("%1,%2,%3,%4,%5")
                                    .arg(place.X)
                                    .arg(place.Y)
                                    .arg(place.Width)
                                    .arg(place.ShortHeight)
                                    .arg(place.TallExtra));
}

int ReadCallerWindowAutoClose()
{
    // A negative number in the file reads as 0, and the writer clamps the same way.
    return std::max(0, PrivateProfile::readInt(SystemSettingsFile(), kSection, QStringLiteral("AUTOCLOSE"), 0));
}

void WriteCallerWindowAutoClose(int seconds)
{
    PrivateProfile::writeString(SystemSettingsFile(), kSection, QStringLiteral("AUTOCLOSE"),
                                QString::number(std::max(0, seconds)));
}

} // namespace quorix
