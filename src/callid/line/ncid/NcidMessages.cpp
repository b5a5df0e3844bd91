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
        // 0 answered, -1 not answered, -2 and lower: hung up
        e.kind = ring > 0 ? NcidEvent::Kind::Ring : NcidEvent::Kind::End;
    } else if (type == QLatin1String("CID")) {
        e.kind = NcidEvent::Kind::CallerId;
        e.number = callerDigits(fields.value(QStringLiteral("NMBR")));
        e.name = fields.value(QStringLiteral("NAME"));
        e.callKey = QStringLiteral("ncid:%1 %2 %3 %4")
                        .arg(fields.value(QStringLiteral("DATE")), fields.value(QStringLiteral("TIME")), e.line,
                             fields.value(QStringLiteral("NMBR")));
    } else {
        e.kind = NcidEvent::Kind::End;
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
            events.append(NcidEvent{NcidEvent::Kind::Overlong, {}, {}, {}});
            continue;
        }
        if (!started_) {
            // Banner, replayed log and options: none of it is a call happening now.
            if (line.startsWith("300")) {
                started_ = true;
                events.append(NcidEvent{NcidEvent::Kind::Ready, {}, {}, {}});
            }
            continue;
        }
        if (std::optional<NcidEvent> e = parseNcidLine(line))
            events.append(*e);
    }
    if (buffer_.size() > kMaxLineBytes) {
        events.append(NcidEvent{NcidEvent::Kind::Overlong, {}, {}, {}});
        buffer_.clear();
        skipping_ = true;
    }
    return events;
}

} // namespace quorix
