/*
 * Supplies the fixed texts the program shows about itself and the names the desktop knows it by.
 * Some are written here, others come from macros the build must define, or compiling stops.
 */
#include "shell/ProductInfo.h"

#if !defined(QUORIX_VERSION) || !defined(QUORIX_DESKTOP_ID) || !defined(QUORIX_WINDOW_CLASS)
#error "the build sets the version and the desktop names"
#endif

namespace quorix {

QString ProductHomePage() { return QStringLiteral("https://quorix.example.com/"); }

QString SupportMailAddress() { return QStringLiteral("support@quorix.example.com"); }

QStringList RightsHolderLines()
{
    return {QStringLiteral("版权所有 (C) 2026 Quorix 软件工作室"), QStringLiteral("保留所有权利。")};
}

QString ProgramTitle() { return QStringLiteral("Quorix系列－来电显示"); }

QString ProgramVersion()
{
    // The build gives major.minor[.patch]; the program speaks of major.minor.
    const QStringList parts = QStringLiteral(QUORIX_VERSION).split(QLatin1Char('.'));
    // "3.1.4" gives "3.1"; a bare "3" stays "3", as mid takes no more parts than there are.
    return parts.mid(0, 2).join(QLatin1Char('.'));
}

QString VersionSuffix() { return QStringLiteral(" V ") + ProgramVersion(); }

QString DesktopId() { return QStringLiteral(QUORIX_DESKTOP_ID); }

QString IconName() { return QStringLiteral(QUORIX_DESKTOP_ID); }

QString WindowClass() { return QStringLiteral(QUORIX_WINDOW_CLASS); }

} // namespace quorix
