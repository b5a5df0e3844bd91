#include "callid/line/LineProvider.h"

#include "platform/DataProtection.h"
#include "platform/Error.h"
#include "platform/Gbk.h"
#include "platform/Installed.h"
#include "platform/MessageBox.h"
#include "platform/PrivateProfile.h"
#include "platform/ProgramDir.h"

#include <QStringDecoder>

namespace quorix {

QString decodeCallerText(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (utf8.hasError())
        text = fromGbk(bytes);
    return text;
}

QByteArray callerDigits(const QString &number)
{
    QByteArray digits;
    for (const QChar c : number) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(char(c.unicode()));
    }
    return digits;
}

LineConfigOutcome editLineSettings(QObject *owner, const QString &caption, const QString &section,
                                   QList<LineConfigField> &fields,
                                   const std::function<QString(const QList<LineConfigField> &)> &check)
{
    ILineConfigDialogs *dialogs = Installed<ILineConfigDialogs>::get();
    if (dialogs == nullptr)
        return LineConfigOutcome::Unavailable;
    for (;;) {
        if (!dialogs->edit(owner, caption, fields))
            return LineConfigOutcome::Cancelled;
        for (LineConfigField &f : fields) {
            if (!f.secret) // a password may begin or end with a blank
                f.value = f.value.trimmed();
        }
        const QString problem = check(fields);
        if (problem.isEmpty())
            break;
        // Back to the dialog with what was typed, so it can be put right.
        showMessage(problem, kErrorCaption, MsgIcon::Warning, MsgButtons::Ok);
    }
    // Secrets are protected before anything is written, so a failure leaves the file as it was.
    QStringList values;
    for (const LineConfigField &f : fields) {
        if (!f.secret || f.value.isEmpty()) {
            values << f.value;
            continue;
        }
        try {
            values << ProtectSecret(f.value);
        } catch (const Error &e) {
            showMessage(e.message(), kErrorCaption, MsgIcon::Warning, MsgButtons::Ok);
            return LineConfigOutcome::NotSaved;
        }
    }
    const QString file = SystemSettingsFile();
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (!PrivateProfile::writeString(file, section, fields.at(i).key, values.at(i))) {
            qWarning("cannot write %s", qPrintable(file));
            return LineConfigOutcome::NotSaved;
        }
    }
    return LineConfigOutcome::Saved;
}

} // namespace quorix
