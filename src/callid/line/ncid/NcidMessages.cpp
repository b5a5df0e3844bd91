#include "callid/line/ncid/NcidMessages.h"

#include "callid/line/LineProvider.h"

#include <QMap>

namespace quorix {

namespace {

// "*DATE*12012015*TIME*0028*LINE*POTS*NMBR*4075551212*MESG*NONE*NAME*JOHN*"
QMap<QString, QString> fieldPairs(const QString &text)
{
    QMap<QString, QString> fields;
    const QStringList parts = text.trimmed().split(QLatin1Char('*'));
    for (qsizetype i = 1; i + 1 < parts.size(); i += 2)
        fields.insert(parts.at(i).trimmed().toUpper(), parts.at(i + 1));
    return fields;
}

} // namespace

std::optional<NcidEvent> parseNcidLine(const QByteArray &line)
{
    const QString text = decodeCallerText(line);
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    const QString type = text.left(colon).trimmed();
    if (type != QLatin1String("CIDINFO") && type != QLatin1String("CID") && type != QLatin1String("HUP") &&
        type != QLatin1String("END"))
        return std::nullopt;
    const QMap<QString, QString> fields = fieldPairs(text.mid(colon + 1));
    NcidEvent e;
    e.line = fields.value(QStringLiteral("LINE"), QStringLiteral("-"));

    if (type == QLatin1String("CIDINFO")) {
        bool ok = false;
        const int ring = fields.value(QStringLiteral("RING")).toInt(&ok);
        if (!ok)
            return std::nullopt;
        // A ring count; 0: a modem's ringing stopped (picked up or not, it
        // cannot tell); -1: a gateway's call ended without pickup, -2: after
        // pickup; lower: busy or the server's own hang-up.
        e.kind = ring > 0 ? NcidEvent::Kind::Ring : NcidEvent::Kind::End;
        if (ring == -1)
            e.outcome = CallOutcome::Missed;
        else if (ring == -2)
            e.outcome = CallOutcome::Answered;
    } else if (type == QLatin1String("CID")) {
        e.kind = NcidEvent::Kind::CallerId;
        e.number = callerNumber(fields.value(QStringLiteral("NMBR")));
        e.name = fields.value(QStringLiteral("NAME"));
        e.callKey = QStringLiteral("ncid:%1 %2 %3 %4")
                        .arg(fields.value(QStringLiteral("DATE")), fields.value(QStringLiteral("TIME")), e.line,
                             fields.value(QStringLiteral("NMBR")));
    } else {
        e.kind = NcidEvent::Kind::End;
        // A gateway's end of an incoming call: BYE after it was talked on,
        // CANCEL when the caller gave up before anyone picked up. HUP is the
        // server hanging up on a listed caller: nobody took it, nobody missed it.
        const QString hangup = fields.value(QStringLiteral("HTYPE")).trimmed().toUpper();
        const QString direction = fields.value(QStringLiteral("CTYPE"), QStringLiteral("IN")).trimmed().toUpper();
        if (type == QLatin1String("END") && direction == QLatin1String("IN")) {
            if (hangup == QLatin1String("BYE"))
                e.outcome = CallOutcome::Answered;
            else if (hangup == QLatin1String("CANCEL"))
                e.outcome = CallOutcome::Missed;
        }
    }
    return e;
}

QList<NcidEvent> NcidMessageReader::feed(const QByteArray &bytes)
{
    QList<NcidEvent> events;
    buffer_.append(bytes);
    qsizetype end;
    while ((end = buffer_.indexOf('\n')) >= 0) {
        QByteArray line = buffer_.left(end);
        buffer_.remove(0, end + 1);
        if (skipping_) {
            skipping_ = false;
            continue;
        }
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.size() > kMaxLineBytes) {
            events.append(NcidEvent{NcidEvent::Kind::Overlong, {}, {}, {}, {}});
            continue;
        }
        if (!started_) {
            // Banner, replayed log and options: none of it is a call happening now.
            if (line.startsWith("300")) {
                started_ = true;
                events.append(NcidEvent{NcidEvent::Kind::Ready, {}, {}, {}, {}});
            }
            continue;
        }
        if (std::optional<NcidEvent> e = parseNcidLine(line))
            events.append(*e);
    }
    if (buffer_.size() > kMaxLineBytes) {
        events.append(NcidEvent{NcidEvent::Kind::Overlong, {}, {}, {}, {}});
        buffer_.clear();
        skipping_ = true;
    }
    return events;
}

} // namespace quorix
