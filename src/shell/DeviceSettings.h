#pragma once

#include "platform/ProgramDir.h"

#include <QList>
#include <QString>
#include <QStringList>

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

// One monitored device as sysset.ini keeps it: the kind, the line's position in
// the list of lines or the modem's port (0 = COM1), and the modem's two command
// positions.
struct StoredDevice {
    DeviceKind Kind = DeviceTelephonyLine;
    int Index = 0;
    int ModemSet1 = 0;
    int ModemSet2 = 0;

    friend bool operator==(const StoredDevice &, const StoredDevice &) = default;
};

// The device choice and the three switches of the main window, in sysset.ini.
// The first monitored device is the one DEVICESET names; the others are listed
// in [MOREDEVICES]: COUNT, then DEVICE1.. as "3,<line>" or
// "4,<port>,<MODEMSET1>,<MODEMSET2>".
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

    // The devices monitored besides the first. Entries that cannot be read, a
    // second modem and a device named twice (also the first device again,
    // given as `first`) are passed over, each with a text in `skipped`. A file
    // without the section lists none: it was written for one device.
    QList<StoredDevice> ReadMoreDevices(const StoredDevice &first, QStringList *skipped = nullptr) const;
    // Writes the first device as the DEVICESET keys and the others as the list.
    void WriteDevices(const StoredDevice &first, const QList<StoredDevice> &more) const;
    static constexpr int kMaxMoreDevices = 32;

    const QString &fileName() const { return fileName_; }

private:
    QString fileName_;
};

} // namespace quorix
