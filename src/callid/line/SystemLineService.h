#pragma once

#include "callid/line/LocalLineService.h"

#include <memory>

namespace quorix {

// A line service with the program's line devices, as sysset.ini sets them up:
// the YAC listener (unless [YAC] ENABLED=0), then the NCID client, then the SIP
// extension; the last two are listed also before they are set up, after the
// lines that are.
std::unique_ptr<LocalLineService> createStandardLineService(QObject *parent = nullptr);

// The process-wide line service: created on first use (on the user-interface
// thread) and kept until the application object goes.
ILineService &systemLineService();

} // namespace quorix
