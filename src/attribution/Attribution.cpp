/*
 * Answers where a phone number belongs by searching its national digits in two prefix tables, one
 * giving districts and one giving networks, and wording the result. Attribute does the searching;
 * Description and QueryAnswer turn its two texts into a caption or a reply, and NumberText puts
 * the caption behind the number. An empty text means "not known" throughout, so callers test for
 * emptiness rather than for errors. The loaders at the end fill a network table, which may stay
 * empty without stopping the district answers.
 */
#include "attribution/Attribution.h"

#include "attribution/AreaCode.h"
#include "platform/Error.h"
#include "platform/Gbk.h"
#include "platform/ProgramDir.h"

#include <QFileInfo>
#include <QHash>

#include <exception>

namespace quorix {
namespace {

// The result is empty alike for a null table, for digits that match no code and for an entry with
// an empty district. Longer codes win: with "010" and "01065" in the table, 1065881234 gets the
// district of "01065".
QString lookUp(const TAreaCode *table, const QString &digits)
{
    if (!table)
        return {};
    // The match holds the table and an index, not the searched bytes, so the temporary array may
    // end with this statement.
    const std::optional<AreaMatch> cell = table->Find(digits.toLatin1());
    return cell ? fromGbk(cell->district()) : QString();
}

} // namespace

NumberAttribution NumberAttributor::Attribute(const PhoneNumber &number) const
{
    NumberAttribution a;
    a.Number = number;
    // Only mobile numbers are looked up in the network table.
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
    // The remaining kinds keep both texts empty. Find skips a code's prefix byte, so digits such
    // as 10086 would otherwise match the area code "010".
    default:
        break;
    }
    return a;
}

QString NumberAttributor::Description(const PhoneNumber &number) const
{
    // The limit counts the characters of the shown form, not the national digits.
    if (number.Shown().size() < 9)
        return QString();
    const NumberAttribution a = Attribute(number);
    if (a.Number.Kind == NumberKind::International)
        return kInternational;
    if (!a.District.isEmpty() && !a.Network.isEmpty())
        return a.District + QLatin1Char(' ') + a.Network;
    if (!a.District.isEmpty())
        return a.District;
    if (!a.Network.isEmpty())
        return a.Network + QStringLiteral(", 归属地未知");
    return QString();
}

QString NumberAttributor::NumberText(const PhoneNumber &number) const
{
    QString text = number.Shown();
    // Brackets appear only around a known description, and the extension follows the closing
    // bracket.
    if (const QString known = Description(number); !known.isEmpty())
        text += QLatin1Char('(') + known + QLatin1Char(')');
    if (!number.Extension.isEmpty())
        text += QLatin1Char(' ') + number.ExtensionText();
    return text;
}

QString ServiceNumberName(const QString &digits)
{
    // Emergency and public numbers, the carriers' service lines and the
    // nationwide service lines of banks, insurers and utilities, as their
    // operators publish them.
    static const QHash<QString, QString> known{
        {QStringLiteral("110"), QStringLiteral("匪警")},
        {QStringLiteral("119"), QStringLiteral("火警")},
        {QStringLiteral("120"), QStringLiteral("急救中心")},
        {QStringLiteral("122"), QStringLiteral("交通事故报警")},
        {QStringLiteral("114"), QStringLiteral("查号台")},
        {QStringLiteral("12306"), QStringLiteral("铁路客户服务中心")},
        {QStringLiteral("12315"), QStringLiteral("消费者投诉举报")},
        {QStringLiteral("12345"), QStringLiteral("政务服务便民热线")},
        {QStringLiteral("10086"), QStringLiteral("中国移动客服")},
        {QStringLiteral("10010"), QStringLiteral("中国联通客服")},
        {QStringLiteral("10000"), QStringLiteral("中国电信客服")},
        {QStringLiteral("10099"), QStringLiteral("中国广电客服")},
        {QStringLiteral("11183"), QStringLiteral("中国邮政EMS客服")},
        {QStringLiteral("95588"), QStringLiteral("中国工商银行客服")},
        {QStringLiteral("95533"), QStringLiteral("中国建设银行客服")},
        {QStringLiteral("95599"), QStringLiteral("中国农业银行客服")},
        {QStringLiteral("95566"), QStringLiteral("中国银行客服")},
        {QStringLiteral("95559"), QStringLiteral("交通银行客服")},
        {QStringLiteral("95555"), QStringLiteral("招商银行客服")},
        {QStringLiteral("95580"), QStringLiteral("中国邮政储蓄银行客服")},
        {QStringLiteral("95528"), QStringLiteral("上海浦东发展银行客服")},
        {QStringLiteral("95568"), QStringLiteral("中国民生银行客服")},
        {QStringLiteral("95558"), QStringLiteral("中信银行客服")},
        {QStringLiteral("95595"), QStringLiteral("中国光大银行客服")},
        {QStringLiteral("95561"), QStringLiteral("兴业银行客服")},
        {QStringLiteral("95519"), QStringLiteral("中国人寿客服")},
        {QStringLiteral("95518"), QStringLiteral("中国人民财产保险客服")},
        {QStringLiteral("95511"), QStringLiteral("中国平安客服")},
        {QStringLiteral("95500"), QStringLiteral("中国太平洋保险客服")},
        {QStringLiteral("95598"), QStringLiteral("国家电网客服")},
        {QStringLiteral("95338"), QStringLiteral("顺丰速运客服")},
    };
    // Exact names come before the ranges: 95588 gets its bank's name, while an unlisted 95001
    // falls through to the general 95 text.
    if (const auto it = known.constFind(digits); it != known.constEnd())
        return *it;
    // The ranges of the national numbering plan: 95xxx nationwide service
    // lines, 96xxx a province's, 100xx the carriers', 12xxx public services.
    if (digits.size() == 5 && digits.startsWith(QLatin1String("95")))
        return QStringLiteral("全国性服务号码");
    if (digits.size() == 5 && digits.startsWith(QLatin1String("96")))
        return QStringLiteral("地方服务号码");
    if (digits.size() == 5 && digits.startsWith(QLatin1String("100")))
        return QStringLiteral("电信运营商服务号码");
    if (digits.size() == 5 && digits.startsWith(QLatin1String("12")))
        return QStringLiteral("公益服务号码");
    // Empty tells the caller that neither a name nor a range fits, as for 111 or 10199.
    return QString();
}

QString NumberAttributor::QueryAnswer(const QString &typed) const
{
    // The typed number is read here, once.
    const PhoneNumber number = ParsePhoneNumber(typed);
    const QString &digits = number.National;
    qsizetype zeros = 0;
    while (zeros < digits.size() && digits.at(zeros) == QLatin1Char('0'))
        ++zeros;
    const QString significant = digits.mid(zeros);
    // An area code typed alone, with its trunk 0: "010", "0755".
    if (number.Kind == NumberKind::Other && zeros == 1 && (significant.size() == 2 || significant.size() == 3) &&
        districts_) {
        // FindCode compares the whole code, prefix byte included, so the "0" is put back: "0755"
        // leaves "755" and is searched as "0755". This has to run before the length test below,
        // which would call so few digits local.
        if (const std::optional<AreaMatch> cell = districts_->FindCode(QByteArray("0") + significant.toLatin1()))
            return fromGbk(cell->district());
    }
    // These kinds are answered without a table search; mobile, fixed-line and other numbers go on
    // below.
    switch (number.Kind) {
    case NumberKind::Short:
    case NumberKind::Service:
        if (const QString name = ServiceNumberName(digits); !name.isEmpty())
            return name;
        return kLocal;
    case NumberKind::NonGeographic:
        return kNationalService;
    case NumberKind::International:
        // Zeros typed ahead of a short number are no international prefix.
        if (!number.Received.contains(QLatin1Char('+')) && number.National.size() <= 8)
            return kLocal;
        return kInternational;
    case NumberKind::Empty:
    case NumberKind::Local:
        return kLocal;
    default:
        break;
    }
    // Leading zeros don't count here: 0012345678 has eight significant digits and is local.
    if (significant.size() <= 8)
        return kLocal;
    const NumberAttribution a = Attribute(number);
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
    // Attribute searched with any leading zeros still in place, and these are compared with the
    // digits after a code's prefix byte. So 0755 followed by a subscriber number misses the code
    // "0755", while the stripped 755 form finds it.
    return asTyped.isEmpty() ? kUnknown : asTyped;
}

QString NetworkFilePath() { return ShippedDir() + QStringLiteral("carrier.dat"); }

void LoadNetworkFile(TAreaCode &table, const QString &fileName)
{
    // Cleared first so that a missing file leaves an empty table, not the previous entries.
    table.Clear();
    // A missing file is no error here. The test must precede LoadAreaFile, which would create the
    // file.
    if (!QFileInfo::exists(fileName))
        return;
    LoadAreaFile(table, fileName);
}

// Returns an empty text on success, also when the file is missing, and otherwise a message for the
// caller. LoadAreaFile keeps the entries read before a bad record, hence the clearing after a
// failure.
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
