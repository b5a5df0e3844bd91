#include "attribution/Attribution.h"

#include "attribution/AreaCode.h"
#include "platform/Error.h"
#include "platform/Gbk.h"
#include "platform/ProgramDir.h"

#include <QFileInfo>

#include <exception>

namespace quorix {
namespace {

QString lookUp(const TAreaCode *table, const QString &digits)
{
    if (!table)
        return {};
    const std::optional<AreaMatch> cell = table->Find(digits.toLatin1());
    return cell ? fromGbk(cell->district()) : QString();
}

} // namespace

NumberAttribution NumberAttributor::Attribute(const QString &number) const
{
    NumberAttribution a;
    a.Number = ParsePhoneNumber(number);
    switch (a.Number.Kind) {
    case NumberKind::Mobile:
        a.District = lookUp(districts_, a.Number.National);
        a.Network = lookUp(networks_, a.Number.National);
        break;
    case NumberKind::FixedLine:
    case NumberKind::NonGeographic:
    case NumberKind::Other:
        a.District = lookUp(districts_, a.Number.National);
        break;
    default:
        break;
    }
    return a;
}

QString NumberAttributor::NumberText(const QString &number) const
{
    if (number.size() < 9)
        return number;
    const NumberAttribution a = Attribute(number);
    const QString dialled = a.Number.Dialled();
    if (a.Number.Kind == NumberKind::International)
        return dialled + QLatin1Char('(') + kInternational + QLatin1Char(')');
    if (!a.District.isEmpty() && !a.Network.isEmpty())
        return dialled + QLatin1Char('(') + a.District + QLatin1Char(' ') + a.Network + QLatin1Char(')');
    if (!a.District.isEmpty())
        return dialled + QLatin1Char('(') + a.District + QLatin1Char(')');
    if (!a.Network.isEmpty())
        return dialled + QLatin1Char('(') + a.Network + QStringLiteral(", 归属地未知)");
    return dialled;
}

QString NumberAttributor::QueryAnswer(const QString &typed) const
{
    QString digits;
    for (const QChar c : typed) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(c);
    }
    qsizetype zeros = 0;
    while (zeros < digits.size() && digits.at(zeros) == QLatin1Char('0'))
        ++zeros;
    const QString significant = digits.mid(zeros);
    // An area code typed alone, with its trunk 0: "010", "0755".
    if (zeros == 1 && (significant.size() == 2 || significant.size() == 3) && districts_) {
        if (const std::optional<AreaMatch> cell = districts_->FindCode(QByteArray("0") + significant.toLatin1()))
            return fromGbk(cell->district());
    }
    if (significant.size() <= 8)
        return kLocal;
    const NumberAttribution a = Attribute(digits);
    if (a.Number.Kind == NumberKind::International)
        return kInternational;
    if (a.Number.Kind == NumberKind::Mobile) {
        if (!a.District.isEmpty())
            return a.Network.isEmpty() ? a.District : a.District + QLatin1Char(' ') + a.Network;
        if (!a.Network.isEmpty())
            return QStringLiteral("手机号码 (") + a.Network + QStringLiteral(", 归属地未知)");
        return kUnknown;
    }
    if (!a.District.isEmpty())
        return a.District;
    // What the table knows of the digits as typed, as it always answered.
    const QString asTyped = lookUp(districts_, significant);
    return asTyped.isEmpty() ? kUnknown : asTyped;
}

QString NetworkFilePath() { return ShippedDir() + QStringLiteral("carrier.dat"); }

void LoadNetworkFile(TAreaCode &table, const QString &fileName)
{
    table.Clear();
    if (!QFileInfo::exists(fileName))
        return;
    LoadAreaFile(table, fileName);
}

QString LoadNetworks(TAreaCode &table, const QString &fileName)
{
    QString problem;
    try {
        LoadNetworkFile(table, fileName);
        return {};
    } catch (const Error &e) {
        problem = e.message();
    } catch (const std::exception &e) {
        problem = QString::fromLocal8Bit(e.what());
    }
    // Half a table would name some networks and not others.
    table.Clear();
    qWarning("Quorix: %s: %s", qPrintable(fileName), qPrintable(problem));
    return kNetworksUnreadable + problem;
}

} // namespace quorix
