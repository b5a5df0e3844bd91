/*
 * Runs one telephone line over TAPI, from start-up and device choice to calls, and turns the
 * service's messages into posts to a notifier. Initialize comes first, since the later calls need
 * the application handle it obtains; a device is then selected and opened, and only an open line
 * can make a call. Answers and events return through LineCallback, which finds the object by its
 * instance number and passes the message on to the call state and caller ID handlers. The call
 * handles these collect leave again through ReleaseCall, which frees them and reports the end of
 * announced calls. The free functions at the end start the line, list the devices and describe one
 * as text.
 */
#include "callid/TapiLine.h"

#include "callid/CallNotifications.h"

#include <QHash>
#include <QLoggingCategory>

#include <algorithm>
#include <exception>

Q_LOGGING_CATEGORY(lcTapi, "quorix.tapi")

namespace quorix {

namespace {

// The line objects alive, by their callback instance. Messages are delivered
// later through the event queue, so one may name an object that is gone.
QHash<quintptr, CTAPILine *> &liveLines()
{
    static QHash<quintptr, CTAPILine *> lines;
    return lines;
}

// Counts up from 1 instead of using the object's address: a new object may get the address of a
// destroyed one, and a late message would then reach the wrong line.
quintptr nextInstance()
{
    static quintptr next = 0;
    return ++next;
}

// The trace texts keep their line ends; the log adds its own.
void trace(const char *text) { qCDebug(lcTapi, "%s", QByteArray(text).chopped(1).constData()); }

// Built on first use from the QUORIX_LINEERR_CODES list. Codes are signed but keyed by their
// unsigned form, so a LastError has to be cast to quint32 before the lookup. A code listed with a
// null text is left out and reads as unknown in GetErrorText.
const QHash<quint32, QString> &errorTexts()
{
    static const QHash<quint32, QString> texts = [] {
        QHash<quint32, QString> t;
        auto add = [&t](qint32 code, const char16_t *text) {
            if (text != nullptr)
                t.insert(quint32(code), QString::fromUtf16(text));
        };
#define QUORIX_LINEERR_TEXT(name, value, text) add(LINEERR_##name, text);
        QUORIX_LINEERR_CODES(QUORIX_LINEERR_TEXT)
#undef QUORIX_LINEERR_TEXT
        return t;
    }();
    return texts;
}

// A bit or value of a line's capabilities with the name its description shows.
struct ShownName {
    // The mode lists test this as a bit mask, while kStringFormats compares it as a whole value.
    quint32 value;
    const char *name;
};

// Named after its constant.
#define QUORIX_SHOWN(constant)                                                                                         \
    ShownName { constant, #constant }

// Each list in the order the description names them. Two names are shown as
// the description has always spelt them.
constexpr ShownName kStringFormats[] = {QUORIX_SHOWN(STRINGFORMAT_ASCII), QUORIX_SHOWN(STRINGFORMAT_DBCS),
                                        ShownName{STRINGFORMAT_UNICODE, "STRINGFORMAT_UNICODe"},
                                        QUORIX_SHOWN(STRINGFORMAT_BINARY)};
constexpr ShownName kBearerModes[] = {
    QUORIX_SHOWN(LINEBEARERMODE_VOICE),    QUORIX_SHOWN(LINEBEARERMODE_SPEECH),
    QUORIX_SHOWN(LINEBEARERMODE_DATA),     QUORIX_SHOWN(LINEBEARERMODE_ALTSPEECHDATA),
    QUORIX_SHOWN(LINEBEARERMODE_MULTIUSE), QUORIX_SHOWN(LINEBEARERMODE_NONCALLSIGNALING)};
constexpr ShownName kAddressModes[] = {QUORIX_SHOWN(LINEADDRESSMODE_ADDRESSID),
                                       QUORIX_SHOWN(LINEADDRESSMODE_DIALABLEADDR)};
constexpr ShownName kMediaModes[] = {QUORIX_SHOWN(LINEMEDIAMODE_ADSI),
                                     QUORIX_SHOWN(LINEMEDIAMODE_AUTOMATEDVOICE),
                                     QUORIX_SHOWN(LINEMEDIAMODE_DATAMODEM),
                                     ShownName{LINEMEDIAMODE_DIGITALDATA, "LINEMEDIAMODE_DITAIGALDATA"},
                                     QUORIX_SHOWN(LINEMEDIAMODE_G3FAX),
                                     QUORIX_SHOWN(LINEMEDIAMODE_G4FAX),
                                     QUORIX_SHOWN(LINEMEDIAMODE_INTERACTIVEVOICE),
                                     QUORIX_SHOWN(LINEMEDIAMODE_MIXED),
                                     QUORIX_SHOWN(LINEMEDIAMODE_TDD),
                                     QUORIX_SHOWN(LINEMEDIAMODE_TELETEX),
                                     QUORIX_SHOWN(LINEMEDIAMODE_UNKNOWN),
                                     QUORIX_SHOWN(LINEMEDIAMODE_VIDEOTEX)};
constexpr ShownName kToneModes[] = {QUORIX_SHOWN(LINETONEMODE_BEEP), QUORIX_SHOWN(LINETONEMODE_BILLING),
                                    QUORIX_SHOWN(LINETONEMODE_BUSY), QUORIX_SHOWN(LINETONEMODE_CUSTOM),
                                    QUORIX_SHOWN(LINETONEMODE_RINGBACK)};

#undef QUORIX_SHOWN

} // namespace

// Both references are kept and used up to the destructor, which may still post call ends, so the
// service and the notifier must outlive this object.
CTAPILine::CTAPILine(ILineService &service, CallNotifier &notifier)
    : service_(service), notifier_(notifier), Instance(nextInstance())
{
    liveLines().insert(Instance, this);
}

CTAPILine::~CTAPILine()
{
    // Leaving the table comes first, so that no message is routed to the object while it is being
    // taken down. Calls go before the line and the line before the application handle, each
    // resting on the next.
    liveLines().remove(Instance);
    ReleaseAllCalls();
    Close();
    if (LineApp != 0) {
        service_.lineShutdown(LineApp);
        LineApp = 0;
    }
}

QList<HCALL> CTAPILine::GetCalls() const
{
    QList<HCALL> calls = IncomingCalls;
    // The service writes OutgoingCall itself, so the same handle may already stand among the
    // incoming calls; the check keeps it from being listed twice.
    if (OutgoingCall != 0 && !calls.contains(OutgoingCall))
        calls.append(OutgoingCall);
    return calls;
}

// Ends this object's hold on a call, whichever way the call went. A handle found neither in the
// lists nor in AnnouncedLines causes no service call and no post, so releasing the same call twice
// reports its end once.
void CTAPILine::ReleaseCall(HCALL call)
{
    if (call == 0)
        return;
    // Whoever was told of the caller learns that the call is over, and what
    // its device told of it (read before the handle goes).
    std::optional<CallEnd> end;
    const auto announced = AnnouncedLines.constFind(call);
    if (announced != AnnouncedLines.cend()) {
        // Unknown and -1 stand when the service can't give the call's details any more. The entry
        // is read before the erase, which invalidates the iterator.
        end = CallEnd{*announced, call, CallOutcome::Unknown, -1};
        AnnouncedLines.erase(announced);
        LINECALLINFO info;
        if (service_.lineGetCallInfo(call, &info) == 0) {
            end->Outcome = info.Outcome;
            end->RingSeconds = info.RingSeconds;
        }
    }
    const bool incoming = IncomingCalls.removeAll(call) > 0;
    const bool outgoing = call == OutgoingCall;
    if (outgoing)
        OutgoingCall = 0;
    // A handle that was both incoming and outgoing is still deallocated just once, and one this
    // object does not hold is left alone.
    if (incoming || outgoing)
        service_.lineDeallocateCall(call);
    if (end)
        notifier_.PostCallEnded(*end);
}

void CTAPILine::ReleaseAllCalls()
{
    // GetCalls returns its own list, so ReleaseCall can take handles out of IncomingCalls during
    // the loop.
    for (HCALL call : GetCalls())
        ReleaseCall(call);
}

// True means that the service started and reports at least one device, not that a version was
// agreed with each. With no devices the result is false and LastError stays as it was.
bool CTAPILine::Initialize()
{
    LINEINITIALIZEEXPARAMS params;
    params.dwTotalSize = 24;
    // With this option TAPI delivers its messages through a hidden window, so the thread that
    // initialises must keep its message loop running to get callbacks.
    params.dwOptions = LINEINITIALIZEEXOPTION_USEHIDDENWINDOW;
    const qint32 rc = service_.lineInitializeEx(&LineApp, &CTAPILine::LineCallback, QStringLiteral("电话API程序"),
                                                &NumDevs, &APIHighVersion, params);
    if (rc != 0) {
        LastError = rc;
        return false;
    }
    if (NumDevs == 0)
        return false;

    // The object has room for ten devices; later ones are never offered.
    const quint32 count = std::min<quint32>(NumDevs, kMaxDevices);
    for (quint32 i = 0; i < count; ++i) {
        LINEEXTENSIONID ext;
        quint32 version = 0;
        if (service_.lineNegotiateAPIVersion(LineApp, i, APILowVersion, APIHighVersion, &version, &ext) != 0) {
            // Version 0 marks a device that can't be used; ListTapiLines leaves it out. The loop
            // goes on, so one failing device does not hide the others.
            APIVersion[i] = 0;
            continue;
        }
        APIVersion[i] = version;
        ExtensionID[i] = ext;
        MaxAPIVersion = std::max(MaxAPIVersion, version);
    }
    LoadDevCaps();
    return true;
}

// An ID out of range leaves the selection alone. The capabilities are read again in either case,
// so the result then speaks of the device selected before.
bool CTAPILine::SelectDevice(quint32 deviceID)
{
    if (deviceID < NumDevs && deviceID < quint32(kMaxDevices))
        CurrentDevice = deviceID;
    return LoadDevCaps();
}

quint32 CTAPILine::GetAPIVersion() const
{
    return CurrentDevice < quint32(kMaxDevices) ? APIVersion[CurrentDevice] : 0;
}

bool CTAPILine::LoadDevCaps()
{
    // Read into a local first, so that the fields change together or not at all.
    LINEDEVCAPS caps;
    const qint32 rc = service_.lineGetDevCaps(LineApp, CurrentDevice, GetAPIVersion(), 0, &caps);
    if (rc != 0) {
        LastError = rc;
        return false;
    }
    LineName = caps.LineName;
    ProviderInfo = caps.ProviderInfo;
    SwitchInfo = caps.SwitchInfo;
    PermanentLineID = caps.dwPermanentLineID;
    StringFormat = caps.dwStringFormat;
    NumAddresses = caps.dwNumAddresses;
    MaxRate = caps.dwMaxRate;
    BearerModes = caps.dwBearerModes;
    AddressModes = caps.dwAddressModes;
    MediaModes = caps.dwMediaModes;
    GenerateToneMaxNumFreq = caps.dwGenerateToneMaxNumFreq;
    GenerateToneModes = caps.dwGenerateToneModes;
    NumTerminals = caps.dwNumTerminals;
    LineFeatures = caps.dwLineFeatures;
    return true;
}

// Judges the capabilities last loaded. Both bits are needed: a line may carry voice as a bearer
// and yet offer no interactive voice, as one meant only for data would.
bool CTAPILine::IsVoiceLine() const
{
    return (BearerModes & LINEBEARERMODE_VOICE) && (MediaModes & LINEMEDIAMODE_INTERACTIVEVOICE);
}

bool CTAPILine::Open(quint32 privileges, quint32 mediaModes)
{
    // Opening again would overwrite the handle of the open line, which could then no longer be
    // closed.
    if (Line != 0)
        return false;
    // Instance comes back as dwCallbackInstance with each message for this line and is the key
    // LineCallback looks up.
    const qint32 rc =
        service_.lineOpen(LineApp, CurrentDevice, &Line, GetAPIVersion(), 0, Instance, privileges, mediaModes);
    OpenErrorText.clear();
    if (rc != 0) {
        Line = 0;
        LastError = rc;
        OpenErrorText = service_.lineGetOpenErrorText(CurrentDevice);
        return false;
    }
    // Kept apart from LineName and CurrentDevice, which move on when another device is selected
    // while this line stays open. Caller announcements use these copies.
    OpenLineName = LineName;
    OpenDevice = CurrentDevice;
    InService = true;
    return true;
}

// False means either that no line was open or that the service failed to close it; only the second
// sets LastError. The handle is forgotten in both outcomes, so Open can be tried again.
bool CTAPILine::Close()
{
    if (Line == 0)
        return false;
    // The line's calls end with it.
    ReleaseAllCalls();
    const qint32 rc = service_.lineClose(Line);
    Line = 0;
    InService = true;
    if (rc != 0) {
        LastError = rc;
        return false;
    }
    return true;
}

// True only means that the request was accepted. If lineMakeCall returns 7, 7 is kept in
// MakeCallRequest, and the LINE_REPLY whose first parameter is 7 brings the outcome. Zero or a
// negative result goes to LastError.
bool CTAPILine::MakeCall(const QString &number)
{
    if (Line == 0)
        return false;
    const qint32 rc = service_.lineMakeCall(Line, &OutgoingCall, number, 0);
    if (rc > 0) {
        MakeCallRequest = rc;
        return true;
    }
    LastError = rc;
    return false;
}

// Drops the outgoing call only. The handle stays in OutgoingCall after the request, until the idle
// state or the closing of the line releases it.
bool CTAPILine::Drop()
{
    if (OutgoingCall == 0)
        return false;
    const qint32 rc = service_.lineDrop(OutgoingCall, QByteArray());
    if (rc > 0) {
        DropRequest = rc;
        return true;
    }
    LastError = rc;
    return false;
}

bool CTAPILine::ConfigDialog(QObject *owner, const QString &deviceClass)
{
    const qint32 rc = service_.lineConfigDialog(CurrentDevice, owner, deviceClass);
    if (rc != 0) {
        LastError = rc;
        return false;
    }
    return true;
}

QString CTAPILine::GetIcon() const
{
    QString icon;
    if (service_.lineGetIcon(CurrentDevice, QString(), &icon) != 0)
        return QString();
    return icon;
}

// Reading clears the code, so a second read gives 0. Successful calls do not clear it, so a code
// may stem from an earlier step than the last one.
qint32 CTAPILine::TakeLastError()
{
    const qint32 code = LastError;
    LastError = 0;
    return code;
}

QString CTAPILine::GetErrorText(quint32 code) { return errorTexts().value(code, QStringLiteral("未知错误")); }

void CTAPILine::LineCallback(quint32 hDevice, quint32 dwMessage, quintptr dwCallbackInstance, quintptr dwParam1,
                             quintptr dwParam2, quintptr)
{
    // An instance no longer in the table yields a null pointer, and the message is dropped.
    if (CTAPILine *self = liveLines().value(dwCallbackInstance))
        self->OnMessage(hDevice, dwMessage, dwParam1, dwParam2);
}

// What hDevice holds depends on the message: a call handle for LINE_CALLINFO and LINE_CALLSTATE,
// the line handle for LINE_LINEDEVSTATE.
void CTAPILine::OnMessage(quint32 hDevice, quint32 dwMessage, quintptr dwParam1, quintptr dwParam2)
{
    switch (dwMessage) {
    case LINE_CALLINFO:
        OnCallInfo(hDevice, quint32(dwParam1));
        break;
    case LINE_CALLSTATE:
        OnCallState(hDevice, quint32(dwParam1));
        break;
    case LINE_CLOSE:
        ReleaseAllCalls();
        break;
    case LINE_REPLY: {
        const qint32 request = qint32(dwParam1);
        // Zero means that no request is pending, so a reply numbered 0 must not match. Clearing
        // the stored number makes each reply count once.
        if (request != 0 && request == MakeCallRequest) {
            MakeCallRequest = 0;
            // A non-zero second parameter is the error of the failed call. Close then ends the
            // line together with any other call still on it.
            if (dwParam2 != 0)
                Close();
            trace("TAPI_MAKECALLRESULT\n");
        } else if (request != 0 && request == DropRequest) {
            DropRequest = 0;
            trace("TAPI_DROPCALLRESULT\n");
        }
        break;
    }
    case LINE_APPNEWCALL:
        notifier_.PostRinging(RingTagTelephonyLine);
        break;
    case LINE_LINEDEVSTATE:
        if (hDevice == Line && (dwParam1 == LINEDEVSTATE_INSERVICE || dwParam1 == LINEDEVSTATE_OUTOFSERVICE)) {
            InService = dwParam1 == LINEDEVSTATE_INSERVICE;
            notifier_.PostLineService(InService);
        } else if (hDevice == Line && dwParam1 == LINEDEVSTATE_CAPSCHANGE) {
            notifier_.PostLineCapsChanged();
        }
        break;
    default:
        break;
    }
}

void CTAPILine::OnCallState(HCALL call, quint32 state)
{
    switch (state) {
    case LINECALLSTATE_IDLE:
        // Released before the ringing stops, so the end of an announced call is posted ahead of
        // PostRingingStopped.
        ReleaseCall(call);
        notifier_.PostRingingStopped();
        trace("TAPI_IDLE \n");
        break;
    case LINECALLSTATE_OFFERING:
        // OnCallInfo may have listed the call already, and a call made from here must not count as
        // incoming.
        if (call != 0 && call != OutgoingCall && !IncomingCalls.contains(call))
            IncomingCalls.append(call);
        notifier_.PostRinging(RingTagTelephonyLine);
        break;
    case LINECALLSTATE_RINGBACK:
        notifier_.PostRinging(RingTagTelephonyLine);
        break;
    case LINECALLSTATE_CONNECTED:
        trace("TAPI_CONNECTED \n");
        break;
    case LINECALLSTATE_DISCONNECTED: {
        // The caller has gone: this call, whichever of the line's it is.
        const qint32 rc = service_.lineDrop(call, QByteArray());
        if (rc > 0)
            DropRequest = rc;
        else if (rc < 0)
            LastError = rc;
        // The handle is not freed here: the drop is only a request, and the idle state that
        // follows it releases the call.
        trace("TAPI_DISCONNECTED \n");
        notifier_.PostRingingStopped();
        break;
    }
    default:
        break;
    }
}

void CTAPILine::OnCallInfo(HCALL call, quint32 changed)
{
    if (changed != LINECALLINFOSTATE_CALLERID)
        return;
    LINECALLINFO info;
    const qint32 rc = service_.lineGetCallInfo(call, &info);
    if (rc != 0) {
        // Nothing to show without the number; leave a trace for whoever looks.
        qCDebug(lcTapi, "TAPI_CALLINFO failed 0x%08x", unsigned(rc));
        return;
    }
    // The caller may be known before the call is offered.
    if (call != 0 && call != OutgoingCall && !IncomingCalls.contains(call))
        IncomingCalls.append(call);
    QByteArray number = info.CallerID;
    // The number is cut at its first zero byte, so padding from the device does not travel on:
    // "1234" followed by two zero bytes becomes four bytes. The bytes are passed on undecoded.
    const qsizetype end = number.indexOf('\0');
    if (end >= 0)
        number.truncate(end);
    const QString line = info.LineLabel.isEmpty() ? OpenLineName : info.LineLabel;
    // This entry makes ReleaseCall report the end of the call, under the same line name as the
    // announcement.
    if (call != 0)
        AnnouncedLines.insert(call, line);
    IncomingCall incoming{number, info.CallerIDName, line, int(OpenDevice)};
    incoming.Call = call;
    incoming.CallKey = info.CallKey;
    notifier_.PostIncomingCall(incoming);
}

// The line list's side.

bool StartTapiLine(CTAPILine &line, QStringList *messages)
{
    const auto tell = [messages](const QString &text) {
        if (messages)
            messages->append(text);
    };
    try {
        // The high word is the major version and the low word the minor one: this first try offers
        // 1.3 to 3.0, the second only 1.3 to 1.4.
        line.SetLowAPIVersion(0x00010003);
        line.SetHighAPIVersion(0x00030000);
        if (line.Initialize())
            return true;
        // Taking the error also clears it, so the second try does not start with the first one's
        // code.
        tell(CTAPILine::GetErrorText(quint32(line.TakeLastError())));
        line.SetLowAPIVersion(0x00010003);
        line.SetHighAPIVersion(0x00010004);
        if (line.Initialize())
            return true;
        tell(QStringLiteral("致命的错误, TAPI版本协商失败"));
    } catch (const std::exception &e) {
        // An exception is only logged; the caller gets false and no message for it.
        qCDebug(lcTapi, "TAPI start-up: %s", e.what());
    }
    return false;
}

// Has to select each device in turn to read its name, so the last one is the current device
// afterwards. Entries carry the device number because it can differ from the list position: if
// device 1 has no version, the second entry is device 2.
QList<TapiLineEntry> ListTapiLines(CTAPILine &line)
{
    QList<TapiLineEntry> entries;
    const quint32 count = std::min<quint32>(line.GetNumDevs(), CTAPILine::kMaxDevices);
    for (quint32 i = 0; i < count; ++i) {
        line.SelectDevice(i);
        if (line.GetAPIVersion() != 0)
            entries.append(TapiLineEntry{line.GetLineName(), i});
    }
    return entries;
}

QStringList DescribeTapiLine(CTAPILine &line, std::optional<quint32> device)
{
    QStringList out;
    if (!device) {
        out << QStringLiteral("没有有效的TAPI线路选中");
        return out;
    }
    // The description is read from the line object's fields, so this changes its selected device
    // as well.
    line.SelectDevice(*device);
    auto bits = [&out](quint32 value, const auto &names) {
        for (const ShownName &n : names) {
            if (value & n.value)
                out << QLatin1Char('\t') + QLatin1String(n.name);
        }
    };
    out << QStringLiteral("TAPI线路: #%1").arg(line.GetCurrentDevice());
    out << QStringLiteral("TAPI线路名称: %1").arg(line.GetLineName());
    out << QStringLiteral("TAPI服务提供商名称: %1").arg(line.GetProviderInfo());
    out << QStringLiteral("TAPI转换信息: %1").arg(line.GetSwitchInfo());
    out << QStringLiteral("固定的线路标识: %1").arg(qint32(line.GetPermanentLineID()));
    // A format is a single value, not a set of bits. In TAPI, Unicode is 3, and a bit test would
    // also name ASCII (1) and DBCS (2).
    for (const ShownName &format : kStringFormats) {
        if (line.GetStringFormat() == format.value)
            out << QStringLiteral("字符串格式: ") + QLatin1String(format.name);
    }
    // Counts are shown as signed numbers, so 0xFFFFFFFF appears as -1.
    out << QStringLiteral("与本线路相关联的地址数目: %1").arg(qint32(line.GetNumAddresses()));
    out << QStringLiteral("最大数据传输率: %1").arg(qint32(line.GetMaxRate()));
    out << QStringLiteral("支持的载荷模式:");
    bits(line.GetBearerModes(), kBearerModes);
    out << QStringLiteral("支持的地址模式");
    bits(line.GetAddressModes(), kAddressModes);
    out << QStringLiteral("支持的媒体形式");
    bits(line.GetMediaModes(), kMediaModes);
    if (line.GetGenerateToneMaxNumFreq() != 0) {
        out << QStringLiteral("是否支持Line Tone Generation: 是");
        bits(line.GetGenerateToneModes(), kToneModes);
    } else {
        out << QStringLiteral("是否支持Line Tone Generation: 否");
    }
    out << (line.IsVoiceLine() ? QStringLiteral("是否支持语音呼叫: 是") : QStringLiteral("是否支持语音呼叫: 否"));
    out << QStringLiteral("线路终端数目: %1").arg(qint32(line.GetNumTerminals()));
    return out;
}

} // namespace quorix
