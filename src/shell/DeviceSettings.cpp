/*
 * Loads and stores the monitored devices and the main window's switches in one settings file. Two
 * static tables tie fields of the values struct to keys, and both the full read and the single-key
 * writes go through them. The further devices form a counted list handled apart from the tables,
 * with one helper parsing an entry and another writing it. An object holds only the file name, so
 * both read methods go back to the file on each call. The list reader needs the first device from
 * its caller to recognise a repeat of it.
 */
#include "shell/DeviceSettings.h"

#include "platform/SettingsTable.h"

#include <algorithm>
#include <optional>

namespace quorix {
namespace {

// [DEVICESET]: values read into room for one character.
const SettingsTable<DeviceSettingsValues> &deviceSet()
{
    // Built on the first call and shared from then on. The defaults here, not the struct's
    // initializers, stand for missing keys: without DEVTYPE the text "3" applies, the telephony
    // line.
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
    // WriteSwitch has only a member pointer to go by and the key comes from this table, so a new
    // switch needs a row here as well as a field.
    static const SettingsTable<DeviceSettingsValues> table(
        QStringLiteral("SYSTEM"), {
                                      {&DeviceSettingsValues::AutoStart, {.key = "AUTOSTART", .defaultValue = "0"}},
                                      {&DeviceSettingsValues::DelHeader, {.key = "DELHEADER", .defaultValue = "0"}},
                                      {&DeviceSettingsValues::IsDtmf, {.key = "ISDTMF", .defaultValue = "0"}},
                                  });
    return table;
}

const QString kMoreDevices = QStringLiteral("MOREDEVICES");

// "3,<line>" or "4,<port>,<set1>,<set2>"; none when the text is no such entry.
std::optional<StoredDevice> parseDevice(const QString &text)
{
    // Empty text still gives one empty part, which fails the number check below. So does a
    // trailing comma: "3,1," has an empty third part.
    const QStringList parts = text.split(QLatin1Char(','));
    QList<int> numbers;
    for (const QString &part : parts) {
        bool ok = false;
        const int n = part.trimmed().toInt(&ok);
        if (!ok)
            return std::nullopt;
        numbers.append(n);
    }
    StoredDevice d;
    if (numbers.size() == 2 && numbers[0] == DeviceTelephonyLine && numbers[1] >= 0) {
        d.Kind = DeviceTelephonyLine;
        d.Index = numbers[1];
        return d;
    }
    // The commands' positions may be -1: typed by hand.
    if (numbers.size() == 4 && numbers[0] == DeviceModem && numbers[1] >= 0 && numbers[1] <= 7 && numbers[2] >= -1 &&
        numbers[3] >= -1) {
        // "4,1,-1,0" gives port 1 with positions -1 and 0; "4,8,0,0" is refused because ports end
        // at 7.
        d.Kind = DeviceModem;
        d.Index = numbers[1];
        d.ModemSet1 = numbers[2];
        d.ModemSet2 = numbers[3];
        return d;
    }
    return std::nullopt;
}

QString deviceText(const StoredDevice &d)
{
    if (d.Kind == DeviceModem)
        return QStringLiteral("%1,%2,%3,%4").arg(int(DeviceModem)).arg(d.Index).arg(d.ModemSet1).arg(d.ModemSet2);
    return QStringLiteral("%1,%2").arg(int(DeviceTelephonyLine)).arg(d.Index);
}

// Whether two entries watch the same device: one modem, one entry per line.
bool sameDevice(const StoredDevice &a, const StoredDevice &b)
{
    return a.Kind == b.Kind && (a.Kind == DeviceModem || a.Index == b.Index);
}

} // namespace

CDeviceSettings::CDeviceSettings(const QString &fileName) : fileName_(fileName) {}

// The two tables name different fields, so their order does not matter. The kind is narrowed
// afterwards: a DEVTYPE of 0 comes out as DeviceModem.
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

// Leaves the MODEMSET keys alone, so the positions of an earlier modem stay in the file.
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

namespace quorix {

QList<StoredDevice> CDeviceSettings::ReadMoreDevices(const StoredDevice &first, QStringList *skipped) const
{
    const PrivateProfile::Snapshot file(fileName_);
    // A COUNT of -5 becomes 0 and 100 becomes 32, so a damaged number cannot make the loop run
    // long.
    const int count = std::clamp(file.readInt(kMoreDevices, QStringLiteral("COUNT"), 0), 0, kMaxMoreDevices);
    QList<StoredDevice> devices;
    const auto skip = [skipped](const QString &why) {
        if (skipped)
            skipped->append(why);
    };
    for (int i = 1; i <= count; ++i) {
        const QString key = QStringLiteral("DEVICE%1").arg(i);
        // A DEVICE entry missing below COUNT arrives as empty text, fails to parse and is reported
        // like "DEVICE2=".
        const QString text = file.readString(kMoreDevices, key, QString(), 256).trimmed();
        const std::optional<StoredDevice> device = parseDevice(text);
        if (!device) {
            skip(QStringLiteral("%1=%2").arg(key, text));
            continue;
        }
        const auto same = [&device](const StoredDevice &d) { return sameDevice(d, *device); };
        // The earlier entry wins. If the first device is a modem, every modem in the list is
        // passed over.
        if (sameDevice(first, *device) || std::any_of(devices.cbegin(), devices.cend(), same)) {
            skip(QStringLiteral("%1=%2").arg(key, text));
            continue;
        }
        // Passed-over entries leave no gap, so a position in the result need not match the DEVICE
        // number.
        devices.append(*device);
    }
    return devices;
}

void CDeviceSettings::WriteDevices(const StoredDevice &first, const QList<StoredDevice> &more) const
{
    if (first.Kind == DeviceModem)
        WriteModemDevice(first.Index, first.ModemSet1, first.ModemSet2);
    else
        WriteTelephonyDevice(first.Index);
    // Devices past the 32nd are not written. An empty list still sets an existing COUNT to 0, or
    // the old entries would come back on the next read; the default of -1 tells a missing COUNT
    // from a stored 0.
    const qsizetype count = std::min<qsizetype>(more.size(), kMaxMoreDevices);
    // A file that never listed more devices stays as one device writes it.
    if (count == 0 && PrivateProfile::readInt(fileName_, kMoreDevices, QStringLiteral("COUNT"), -1) < 0)
        return;
    PrivateProfile::writeString(fileName_, kMoreDevices, QStringLiteral("COUNT"), QString::number(count));
    // Entries beyond COUNT are left as they are and never read.
    for (qsizetype i = 0; i < count; ++i)
        PrivateProfile::writeString(fileName_, kMoreDevices, QStringLiteral("DEVICE%1").arg(i + 1),
                                    deviceText(more.at(i)));
}

} // namespace quorix
