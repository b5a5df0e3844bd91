#include "shell/DeviceSettings.h"

#include "platform/PrivateProfile.h"

namespace quorix {
namespace {

const QString kDeviceSet = QStringLiteral("DEVICESET");
const QString kSystem = QStringLiteral("SYSTEM");

int digitValue(const QString &oneChar)
{
    if (oneChar.size() == 1 && oneChar[0] >= QLatin1Char('0') && oneChar[0] <= QLatin1Char('9'))
        return oneChar[0].unicode() - '0';
    return 0;
}

} // namespace

CDeviceSettings::CDeviceSettings(const QString &fileName) : fileName_(fileName) {}

DeviceSettingsValues CDeviceSettings::ReadAll() const
{
    const PrivateProfile::Snapshot file(fileName_);
    const auto oneChar = [&](const QString &key, const QString &dflt) {
        return file.readString(kDeviceSet, key, dflt, 2);
    };
    DeviceSettingsValues v;
    v.DevType = oneChar(QStringLiteral("DEVTYPE"), QStringLiteral("3")) == QLatin1String("3") ? DeviceTelephonyLine
                                                                                              : DeviceModem;
    v.DevNum = digitValue(oneChar(QStringLiteral("DEVNUM"), QStringLiteral("-1")));
    v.ModemSet1 = digitValue(oneChar(QStringLiteral("MODEMSET1"), QStringLiteral("0")));
    v.ModemSet2 = digitValue(oneChar(QStringLiteral("MODEMSET2"), QStringLiteral("0")));
    v.AutoStart = file.readInt(kSystem, QStringLiteral("AUTOSTART"), 0);
    v.DelHeader = file.readInt(kSystem, QStringLiteral("DELHEADER"), 0);
    v.IsDtmf = file.readInt(kSystem, QStringLiteral("ISDTMF"), 0);
    return v;
}

void CDeviceSettings::WriteTelephonyDevice(int devNum) const
{
    PrivateProfile::writeString(fileName_, kDeviceSet, QStringLiteral("DEVTYPE"), QStringLiteral("3"));
    PrivateProfile::writeString(fileName_, kDeviceSet, QStringLiteral("DEVNUM"), QString::number(devNum));
}

void CDeviceSettings::WriteModemDevice(int devNum, int modemSet1, int modemSet2) const
{
    PrivateProfile::writeString(fileName_, kDeviceSet, QStringLiteral("DEVTYPE"), QStringLiteral("4"));
    PrivateProfile::writeString(fileName_, kDeviceSet, QStringLiteral("DEVNUM"), QString::number(devNum));
    PrivateProfile::writeString(fileName_, kDeviceSet, QStringLiteral("MODEMSET1"), QString::number(modemSet1));
    PrivateProfile::writeString(fileName_, kDeviceSet, QStringLiteral("MODEMSET2"), QString::number(modemSet2));
}

void CDeviceSettings::WriteSwitch(const QString &key, bool on) const
{
    PrivateProfile::writeString(fileName_, kSystem, key, on ? QStringLiteral("1") : QStringLiteral("0"));
}

} // namespace quorix
