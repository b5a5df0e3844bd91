/*
 * Gives line providers caller-text decoding, number trimming and a settings path that runs from
 * the installed dialogs through the check to the settings file.
 */
#include "callid/line/LineProvider.h"

#include "platform/Error.h"
#include "platform/Gbk.h"
#include "platform/Installed.h"
#include "platform/ProgramDir.h"

#include <QStringDecoder>

namespace quorix {

QString decodeCallerText(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end count as an error, so such bytes fall back to
    // GBK.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (utf8.hasError())
        text = fromGbk(bytes);
    return text;
}

// The limit counts UTF-16 units before encoding, so the UTF-8 result can exceed 255 bytes.
QByteArray callerNumber(const QString &number) { return number.trimmed().left(255).toUtf8(); }

namespace {

void dropBlanks(QList<LineConfigField> &fields)
{
    for (LineConfigField &f : fields) {
        if (!f.secret) // a password may begin or end with a blank
            f.value = f.value.trimmed();
    }
}

} // namespace

LineConfigOutcome editLineSettings(QObject *owner, const QString &caption, const SettingsSection &section,
                                   QList<LineConfigField> &fields, const LineConfigCheck &check)
{
    ILineConfigDialogs *dialogs = Installed<ILineConfigDialogs>::get();
    if (dialogs == nullptr)
        return LineConfigOutcome::Unavailable;
    const auto checkTyped = [&check](QList<LineConfigField> typed) {
        dropBlanks(typed);
        return check(typed);
    };
    if (!dialogs->edit(owner, caption, fields, checkTyped))
        return LineConfigOutcome::Cancelled;
    // The check saw a trimmed copy, so the fields are trimmed again to save exactly what was
    // checked.
    dropBlanks(fields);
    const QString file = SystemSettingsFile();
    try {
        if (section.write(file, fields))
            return LineConfigOutcome::Saved;
        // A false from write goes only to the log; a thrown Error is shown to the user.
        qWarning("cannot write %s", qPrintable(file));
    } catch (const Error &e) {
        dialogs->showError(owner, e.message());
    }
    return LineConfigOutcome::NotSaved;
}

} // namespace quorix
