#pragma once

#include "platform/ProgramDir.h"

#include <QString>

namespace quorix {

// Device kinds as stored in DEVTYPE.
enum DeviceKind : int { DeviceNone = 0, DeviceTelephonyLine = 3, DeviceModem = 4 };

struct DeviceSettingsValues {
    int DevType = DeviceTelephonyLine;
    int DevNum = 0;
    int ModemSet1 = 0;
    int ModemSet2 = 0;
    int AutoStart = 0;
    int DelHeader = 0;
    int IsDtmf = 0;
};

// The device choice and the three switches of the main window, in sysset.ini.
// Each write goes to the file at once; write failures are not reported.
class CDeviceSettings {
public:
    explicit CDeviceSettings(const QString &fileName = SystemSettingsFile());

    // DEVICESET values are read into room for one character: only the first
    // character counts, a non-digit reads as 0. SYSTEM values are integers.
    DeviceSettingsValues ReadAll() const;

    void WriteTelephonyDevice(int devNum) const;
    void WriteModemDevice(int devNum, int modemSet1, int modemSet2) const;
    // which: AutoStart, DelHeader or IsDtmf.
    void WriteSwitch(int DeviceSettingsValues::*which, bool on) const;

    const QString &fileName() const { return fileName_; }

private:
    QString fileName_;
};

} // namespace quorix
