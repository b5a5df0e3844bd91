/*
 * Manages the desktop's autostart entry for a value name. SetAutoStart() either deletes the
 * entry's file or rewrites it whole, and AutoStartEntryFileName() gives both paths the same file.
 * The program path goes through DesktopExecArgument() before it enters the Exec line. No state is
 * kept between calls; the environment is read anew each time.
 */
#include "shell/AutoStart.h"

#include "shell/ProductInfo.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace quorix {

QString AutoStartDir()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is not valid and is ignored.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/autostart");
}

QString AutoStartEntryFileName(const QString &valueName)
{
    return AutoStartDir() + QLatin1Char('/') + valueName + QStringLiteral(".desktop");
}

QString DesktopExecArgument(const QString &path)
{
    QString quoted;
    quoted.reserve(path.size() + 2);
    quoted += QLatin1Char('"');
    // Characters special inside double quotes get a backslash, which the replacement after the
    // loop doubles: $ ends up as \\$, and a backslash in the path as four. A percent sign is
    // doubled so that %f in a path is not read as a field code.
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%')) {
            quoted += QStringLiteral("%%");
            continue;
        }
        quoted += c;
    }
    quoted += QLatin1Char('"');
    // The file format itself escapes backslashes once more in string values.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    // A line break would end the Exec line early.
    quoted.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    // Line breaks are replaced after the backslashes were doubled, so these escapes keep their
    // single backslash.
    quoted.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    return quoted;
}

bool SetAutoStart(const QString &valueName, const QString &valueText, bool add)
{
    const QString fileName = AutoStartEntryFileName(valueName);
    // An entry that is already absent counts as removed.
    if (!add) {
        QFile file(fileName);
        return !file.exists() || file.remove();
    }
    if (!QDir().mkpath(AutoStartDir()))
        return false;
    // The three values go in with one arg() call, so a %1 or %2 inside a value is not substituted
    // again.
    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=%1\n"
                                  "Exec=%2\n"
                                  "Icon=%3\n"
                                  "Terminal=false\n"
                                  "X-GNOME-Autostart-enabled=true\n")
                       .arg(valueName, DesktopExecArgument(valueText), IconName());
    // An older entry stays intact until commit() replaces it; commit() also returns false when the
    // write before it failed.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(text.toUtf8());
    return file.commit();
}

} // namespace quorix
