#include "shell/DeviceSettings.h"

#include "platform/SettingsTable.h"

namespace quorix {
namespace {

// [DEVICESET]: values read into room for one character.
const SettingsTable<DeviceSettingsValues> &deviceSet()
{
    static const SettingsTable<DeviceSettingsValues> table(
        QStringLiteral("DEVICESET"),
        {
            {&DeviceSettingsValues::DevType, {.key = "DEVTYPE", .defaultValue = "3", .digit = true}},
            {&DeviceSettingsValues::DevNum, {.key = "DEVNUM", .defaultValue = "-1", .digit = true}},
            {&DeviceSettingsValues::ModemSet1, {.key = "MODEMSET1", .defaultValue = "0", .digit = true}},
            {&DeviceSettingsValues::ModemSet2, {.key = "MODEMSET2", .defaultValue = "0", .digit = true}},
        });
    return table;
}

// [SYSTEM]: the main window's switches.
const SettingsTable<DeviceSettingsValues> &systemSwitches()
{
    static const SettingsTable<DeviceSettingsValues> table(
        QStringLiteral("SYSTEM"), {
                                      {&DeviceSettingsValues::AutoStart, {.key = "AUTOSTART", .defaultValue = "0"}},
                                      {&DeviceSettingsValues::DelHeader, {.key = "DELHEADER", .defaultValue = "0"}},
                                      {&DeviceSettingsValues::IsDtmf, {.key = "ISDTMF", .defaultValue = "0"}},
                                  });
    return table;
}

} // namespace

CDeviceSettings::CDeviceSettings(const QString &fileName) : fileName_(fileName) {}

DeviceSettingsValues CDeviceSettings::ReadAll() const
{
    const PrivateProfile::Snapshot file(fileName_);
    DeviceSettingsValues v;
    deviceSet().read(file, v);
    systemSwitches().read(file, v);
    // Whatever is not the telephony line is the modem.
    v.DevType = v.DevType == DeviceTelephonyLine ? DeviceTelephonyLine : DeviceModem;
    return v;
}

void CDeviceSettings::WriteTelephonyDevice(int devNum) const
{
    deviceSet().write(fileName_, &DeviceSettingsValues::DevType, DeviceTelephonyLine);
    deviceSet().write(fileName_, &DeviceSettingsValues::DevNum, devNum);
}

void CDeviceSettings::WriteModemDevice(int devNum, int modemSet1, int modemSet2) const
{
    deviceSet().write(fileName_, &DeviceSettingsValues::DevType, DeviceModem);
    deviceSet().write(fileName_, &DeviceSettingsValues::DevNum, devNum);
    deviceSet().write(fileName_, &DeviceSettingsValues::ModemSet1, modemSet1);
    deviceSet().write(fileName_, &DeviceSettingsValues::ModemSet2, modemSet2);
}

void CDeviceSettings::WriteSwitch(int DeviceSettingsValues::*which, bool on) const
{
    systemSwitches().write(fileName_, which, on ? 1 : 0);
}

} // namespace quorix
