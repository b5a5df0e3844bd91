#pragma once

#include "updater/Updater.h"

#include <QStringList>

namespace quorix {

// What Quorix passes when it starts the updater: start Quorix again when the
// updater ends, and whether it was monitoring (then it monitors again).
inline const QString kRestartArgument = QStringLiteral("--restart");
inline const QString kRestartMonitoringArgument = QStringLiteral("--restart-monitoring");
// What Quorix is started with to monitor at once.
inline const QString kMonitorArgument = QStringLiteral("--monitor");

// The Update program once its application exists: undoes an update that was
// interrupted, shows the window until it closes, and then, when started by
// Quorix (the arguments above), starts Quorix again: after an update, a
// failed one or none. Returns the program's exit code.
int RunUpdateProgram(const UpdaterSettings &settings, const QStringList &arguments);

} // namespace quorix
