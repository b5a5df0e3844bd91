#pragma once

#include "callid/line/LineService.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace quorix {

class CallNotifier;

// The program's telephony line: registers with the line service, negotiates
// versions with its devices, describes and opens the chosen one, follows the
// call on it and reports Ringing, IncomingCall and RingingStopped.
class CTAPILine {
public:
    static constexpr int kMaxDevices = 10;

    CTAPILine(ILineService &service, CallNotifier &notifier);
    virtual ~CTAPILine();
    CTAPILine(const CTAPILine &) = delete;
    CTAPILine &operator=(const CTAPILine &) = delete;

    void SetLowAPIVersion(quint32 version) { APILowVersion = version; }
    void SetHighAPIVersion(quint32 version) { APIHighVersion = version; }

    bool Initialize();
    bool SelectDevice(quint32 deviceID);
    bool LoadDevCaps();

    quint32 GetNumDevs() const { return NumDevs; }
    quint32 GetCurrentDevice() const { return CurrentDevice; }
    QString GetLineName() const { return LineName; }
    QString GetProviderInfo() const { return ProviderInfo; }
    QString GetSwitchInfo() const { return SwitchInfo; }
    quint32 GetPermanentLineID() const { return PermanentLineID; }
    quint32 GetStringFormat() const { return StringFormat; }
    quint32 GetNumAddresses() const { return NumAddresses; }
    quint32 GetMediaModes() const { return MediaModes; }
    quint32 GetMaxRate() const { return MaxRate; }
    quint32 GetBearerModes() const { return BearerModes; }
    quint32 GetAddressModes() const { return AddressModes; }
    quint32 GetGenerateToneMaxNumFreq() const { return GenerateToneMaxNumFreq; }
    quint32 GetGenerateToneModes() const { return GenerateToneModes; }
    quint32 GetNumTerminals() const { return NumTerminals; }
    quint32 GetLineFeatures() const { return LineFeatures; }
    // Whether the open line's device has what it takes calls from (its
    // server); true while closed.
    bool IsInService() const { return InService; }
    quint32 GetAPIVersion() const;
    quint32 GetMaxAPIVersion() const { return MaxAPIVersion; }
    quint32 GetLowAPIVersion() const { return APILowVersion; }
    quint32 GetHighAPIVersion() const { return APIHighVersion; }
    HLINE GetLine() const { return Line; }
    // The device the line was opened on.
    quint32 GetOpenDevice() const { return OpenDevice; }
    // The calls on the line the object holds a handle of: incoming ones from
    // their offer to their idle state, and the one it made.
    QList<HCALL> GetCalls() const;
    // The call MakeCall started, until it is dropped or ends; 0 when none.
    HCALL GetOutgoingCall() const { return OutgoingCall; }
    qint32 GetLastError() const { return LastError; }
    // The service's own words for the last failed Open (empty when it has none).
    QString GetOpenErrorText() const { return OpenErrorText; }

    bool IsVoiceLine() const;
    bool Open(quint32 privileges, quint32 mediaModes);
    bool Close();
    bool MakeCall(const QString &number);
    bool Drop();
    bool ConfigDialog(QObject *owner, const QString &deviceClass);
    // The current device's icon (a file or resource name), empty when it has none.
    QString GetIcon() const;

    qint32 TakeLastError();
    static QString GetErrorText(quint32 code);

    // Receives the service's messages and hands them to the line object the
    // callback instance names; a message for an object that is gone is dropped.
    static void LineCallback(quint32 hDevice, quint32 dwMessage, quintptr dwCallbackInstance, quintptr dwParam1,
                             quintptr dwParam2, quintptr dwParam3);

private:
    void OnMessage(quint32 hDevice, quint32 dwMessage, quintptr dwParam1, quintptr dwParam2);
    void OnCallState(HCALL call, quint32 state);
    void OnCallInfo(HCALL call, quint32 changed);
    void ReleaseCall(HCALL call);
    void ReleaseAllCalls();

    ILineService &service_;
    CallNotifier &notifier_;

    quint32 NumDevs = 0;
    quint32 CurrentDevice = 0;
    HLINEAPP LineApp = 0;
    std::array<quint32, kMaxDevices> APIVersion{};
    quint32 APILowVersion = 0x00010003;
    quint32 APIHighVersion = 0x00030000;
    std::array<LINEEXTENSIONID, kMaxDevices> ExtensionID{};
    quint32 MaxAPIVersion = 0;
    qint32 LastError = 0;
    QString OpenErrorText;
    QString LineName;
    QString ProviderInfo;
    QString SwitchInfo;
    quint32 PermanentLineID = 0;
    quint32 StringFormat = 0;
    quint32 NumAddresses = 0;
    quint32 MediaModes = 0;
    quint32 MaxRate = 0;
    quint32 BearerModes = 0;
    quint32 AddressModes = 0;
    quint32 GenerateToneMaxNumFreq = 0;
    quint32 GenerateToneModes = 0;
    quint32 NumTerminals = 0;
    quint32 LineFeatures = 0;
    bool InService = true;
    HLINE Line = 0;
    // The open line's name, which calls without a line label of their own
    // carry; the listing of lines changes LineName meanwhile.
    QString OpenLineName;
    // The device of the open line, which its calls name as theirs.
    quint32 OpenDevice = 0;
    // What the callback instance of this object's line is: the key under
    // which the callback finds the object.
    quintptr Instance = 0;
    // Incoming calls by handle, each with nothing but its handle: what a call
    // says is read from the service when the call's message comes.
    QList<HCALL> IncomingCalls;
    // The line each call whose caller was announced came in on, until the
    // call is released.
    QHash<HCALL, QString> AnnouncedLines;
    HCALL OutgoingCall = 0;
    qint32 MakeCallRequest = 0;
    qint32 DropRequest = 0;
};

// The line list's side of the telephony line.

// Start-up: versions 0x00010003..0x00030000, then on failure the error text
// and one more attempt with 0x00010003..0x00010004; after that failure
// "致命的错误, TAPI版本协商失败". The texts go to `messages` (when given) in the
// order the user is told them. Returns whether the line is registered.
// Errors raised on the way are swallowed.
bool StartTapiLine(CTAPILine &line, QStringList *messages = nullptr);

// One entry of the list of lines: the line's name and the device it names.
struct TapiLineEntry {
    QString Name;
    quint32 Device = 0;
};

// The lines to offer: devices 0 to 9 whose version negotiation succeeded, in
// device order. Selects each device on the way.
QList<TapiLineEntry> ListTapiLines(CTAPILine &line);

// The description of the selected line (nullopt: no entry selected). Selects
// the device and lists its capabilities, one text per line.
QStringList DescribeTapiLine(CTAPILine &line, std::optional<quint32> device);

} // namespace quorix
