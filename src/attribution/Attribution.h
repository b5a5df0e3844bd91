#pragma once

#include "callid/PhoneNumber.h"

#include <QString>

namespace quorix {

class TAreaCode;

// What is known of where one number belongs.
struct NumberAttribution {
    PhoneNumber Number;
    QString District; // area.dat's district, empty when unknown
    QString Network;  // mobile network (中国移动 …), empty when unknown or not a mobile
};

// Tells the district and the mobile network of a number, from the attribution
// table and the network side table (both in area.dat's layout).
class NumberAttributor {
public:
    // Either table may be null: nothing is known from it.
    NumberAttributor(const TAreaCode *districts, const TAreaCode *networks) : districts_(districts), networks_(networks)
    {}

    // Reduces the number (country code, trunk 0, separators) and looks up its
    // national number: a mobile's district and network, a fixed line's area.
    NumberAttribution Attribute(const PhoneNumber &number) const;

    // Row 1 of the caller window: the number as dialled, then in round brackets
    // what is known: "075588889999(广东省深圳市)", "13800138000(北京市 中国移动)",
    // "19212345678(中国广电, 归属地未知)", "0014155552671(国际来电)". Numbers under 9
    // characters are shown as they are. An extension follows: " 分机 123".
    QString NumberText(const PhoneNumber &number) const;
    // What NumberText puts in the brackets ("广东省深圳市 中国移动", "国际来电");
    // empty when it shows none.
    QString Description(const PhoneNumber &number) const;

    // The attribution query window's answer for what the user typed: an area
    // code alone ("0755") gives its district; numbers of 8 digits or fewer
    // without an area code "本地号码"; a mobile its district and network, or
    // "手机号码 (中国电信, 归属地未知)" when only the network is known; a foreign
    // number "国际来电"; 400 and 800 numbers "全国统一服务号码"; the well-known
    // short numbers (ServiceNumberName) their service; any other number the
    // tables do not know the table's old answer.
    QString QueryAnswer(const QString &typed) const;

    static inline const QString kInternational = QStringLiteral("国际来电");
    static inline const QString kUnknown = QStringLiteral("系统中无此号码记录，请提交给软件作者");
    static inline const QString kLocal = QStringLiteral("本地号码");
    static inline const QString kNationalService = QStringLiteral("全国统一服务号码");

private:
    const TAreaCode *districts_;
    const TAreaCode *networks_;
};

// What a well-known short number is: "匪警" for 110, "中国移动客服" for
// 10086, "中国工商银行客服" for 95588 …; empty for any other number. The
// numbers are the national emergency numbers, the carriers' 100xx service
// lines and the nationwide 95xxx/96xxx service lines as the carriers,
// banks and services publish them on their own sites (checked December 2026).
QString ServiceNumberName(const QString &digits);

// ShippedDir() + "carrier.dat": the mobile networks, shipped beside area.dat.
QString NetworkFilePath();
// Fills the table from a file in area.dat's layout; a missing file leaves it
// empty and is no error (numbers then show no network). Throws as LoadAreaFile
// for a file that exists but cannot be read.
void LoadNetworkFile(TAreaCode &table, const QString &fileName);
inline void LoadNetworkFile(TAreaCode &table) { LoadNetworkFile(table, NetworkFilePath()); }

// LoadNetworkFile without throwing: a file that exists but cannot be read
// leaves the table empty, is logged, and gives the user's text
// (kNetworksUnreadable and what is wrong); empty when the table loaded or
// there is no file.
QString LoadNetworks(TAreaCode &table, const QString &fileName);
inline QString LoadNetworks(TAreaCode &table) { return LoadNetworks(table, NetworkFilePath()); }
inline const QString kNetworksUnreadable =
    QStringLiteral("手机网络数据文件carrier.dat无法读取，手机号码将不显示所属网络：");

} // namespace quorix
