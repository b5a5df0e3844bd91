#include "callid/TapiLine.h"

#include "callid/CallNotifications.h"
#include "platform/MessageBox.h"

#include <QHash>
#include <QLoggingCategory>

#include <algorithm>
#include <exception>

Q_LOGGING_CATEGORY(lcTapi, "quorix.tapi")

namespace quorix {

CTAPILine *myTAPILine = nullptr;

namespace {

// The trace texts keep their line ends; the log adds its own.
void trace(const char *text) { qCDebug(lcTapi, "%s", QByteArray(text).chopped(1).constData()); }

const QHash<quint32, QString> &errorTexts()
{
    static const QHash<quint32, QString> texts = [] {
        QHash<quint32, QString> t;
        auto add = [&t](qint32 code, const char16_t *text) { t.insert(quint32(code), QString::fromUtf16(text)); };
        add(LINEERR_ALLOCATED, u"所要求得资源（如串行口）已经分配给另一个进程了");
        add(LINEERR_BADDEVICEID, u"指定的设备ID超出范围");
        add(LINEERR_BEARERMODEUNAVAIL, u"指定的模式超出范围");
        add(LINEERR_CALLUNAVAIL, u"在这个地址目前没有可用的呼叫出现");
        add(LINEERR_DIALBILLING, u"服务提供者不支持等待付费得音频$");
        add(LINEERR_DIALDIALTONE, u"服务提供者不支持等待拨号的音频W");
        add(LINEERR_DIALPROMPT, u"服务提供者不支持等待提示符？");
        add(LINEERR_DIALQUIET, u"服务提供者不支持等待静默@");
        add(LINEERR_INCOMPATIBLEAPIVERSION, u"指定的版本号不兼容");
        add(LINEERR_INCOMPATIBLEEXTVERSION, u"指定的扩展号不兼容");
        add(LINEERR_INIFILECORRUPT, u"初始化文件错误");
        add(LINEERR_INUSE, u"指定的线路正在使用");
        add(LINEERR_INVALADDRESS, u"指定的地址包含无效字符");
        add(LINEERR_INVALADDRESSID, u"指定的地址超出范围");
        add(LINEERR_INVALADDRESSMODE, u"无效的地址模式");
        add(LINEERR_INVALADDRESSSTATE, u"无效的地址状态");
        add(LINEERR_INVALAPPHANDLE, u"指定的应用程序句柄失无效的");
        add(LINEERR_INVALCALLSTATE, u"指定的呼叫对请求动作来说未处于正确地呼叫状态");
        add(LINEERR_INVALCOUNTRYCODE, u"指定的国家代码是无效的");
        add(LINEERR_INVALLINEHANDLE, u"指定的线路句柄无效");
        add(LINEERR_INVALMEDIAMODE, u"指定的媒体模式无效");
        add(LINEERR_INVALPARAM, u"有一个参数已被确定为无效的");
        add(LINEERR_INVALPOINTER, u"指针没有引用一个有效的内存位置");
        add(LINEERR_NODRIVER, u"服务提供者发现它的一个组件丢失了");
        add(LINEERR_NOMEM, u"没有足够的内存用于所请求的动作");
        add(LINEERR_NOTOWNER, u"所请求的动作被拒绝，因为应用程序并不拥有这个呼叫");
        add(LINEERR_OPERATIONFAILED, u"因不明原因，请求失败");
        add(LINEERR_OPERATIONUNAVAIL, u"服务提供者不支持此请求");
        add(LINEERR_RESOURCEUNAVAIL, u"没有足够的资源完成此请求");
        add(LINEERR_STRUCTURETOOSMALL, u"指定的结构太小而不能包含定长数据");
        add(LINEERR_COMPLETIONOVERRUN, u"Completion Overrun");
        add(LINEERR_CONFERENCEFULL, u"Conference Full");
        add(LINEERR_INVALAPPNAME, u"Invalid App Name");
        add(LINEERR_INVALBEARERMODE, u"Invalid Bearer Mode");
        add(LINEERR_INVALCALLCOMPLMODE, u"Invalid Call Completion Mode");
        add(LINEERR_INVALCALLHANDLE, u"Invalid Call Handle");
        add(LINEERR_INVALCALLPARAMS, u"Invalid Call Params");
        add(LINEERR_INVALCALLPRIVILEGE, u"Invalid Call Privilege");
        add(LINEERR_INVALCALLSELECT, u"Invalid Call Select");
        add(LINEERR_INVALCALLSTATELIST, u"Invalid Call State List");
        add(LINEERR_INVALCARD, u"Invalid Card");
        add(LINEERR_INVALCOMPLETIONID, u"Invalid Completion ID");
        add(LINEERR_INVALCONFCALLHANDLE, u"Invalid Conf Call Handle");
        add(LINEERR_INVALCONSULTCALLHANDLE, u"Invalid Consult Call Handle");
        add(LINEERR_INVALDEVICECLASS, u"Invalid Device Class");
        add(LINEERR_INVALDEVICEHANDLE, u"Invalid Device Handle");
        add(LINEERR_INVALDIGITLIST, u"Invalid Digit List");
        add(LINEERR_INVALDIGITMODE, u"Invalid Digit Mode");
        add(LINEERR_INVALDIGITS, u"Invalid Digits");
        add(LINEERR_INVALEXTVERSION, u"Invalid Ext Version");
        add(LINEERR_INVALGROUPID, u"Invalid Group ID");
        add(LINEERR_INVALLINESTATE, u"Invalid Line State");
        add(LINEERR_INVALLOCATION, u"Invalid Location");
        add(LINEERR_INVALMEDIALIST, u"Invalid Media List");
        add(LINEERR_INVALMESSAGEID, u"Invalid Message ID");
        add(LINEERR_INVALPARKID, u"Invalid Park ID");
        add(LINEERR_INVALPARKMODE, u"Invalid Park Mode");
        add(LINEERR_INVALPRIVSELECT, u"Invalid Priv Select");
        add(LINEERR_INVALRATE, u"Invalid Rate");
        add(LINEERR_INVALREQUESTMODE, u"Invalid Request Mode");
        add(LINEERR_INVALTERMINALID, u"Invalid Terminal ID");
        add(LINEERR_INVALTERMINALMODE, u"Invalid Terminal Mode");
        add(LINEERR_INVALTIMEOUT, u"Invalid Time Out");
        add(LINEERR_INVALTONE, u"Invalid Tone");
        add(LINEERR_INVALTONELIST, u"Invalid Tone List");
        add(LINEERR_INVALTONEMODE, u"Invalid Tone Mode");
        add(LINEERR_INVALTRANSFERMODE, u"Invalid Transfer Mode");
        add(LINEERR_LINEMAPPERFAILED, u"Line Mapper Failed");
        add(LINEERR_NOCONFERENCE, u"No Conference");
        add(LINEERR_NODEVICE, u"No Device");
        add(LINEERR_NOREQUEST, u"No Request");
        add(LINEERR_NOTREGISTERED, u"Not Registered");
        add(LINEERR_RATEUNAVAIL, u"Rate Unavailable");
        add(LINEERR_REQUESTOVERRUN, u"Request Overrun");
        add(LINEERR_TARGETNOTFOUND, u"Target Not found");
        add(LINEERR_TARGETSELF, u"Target Self");
        add(LINEERR_UNINITIALIZED, u"Uninitialized");
        add(LINEERR_USERUSERINFOTOOBIG, u"UserUser Info Too Big");
        add(LINEERR_REINIT, u"Re-init");
        add(LINEERR_ADDRESSBLOCKED, u"Address Blocked");
        add(LINEERR_BILLINGREJECTED, u"Billing Rejected");
        add(LINEERR_INVALFEATURE, u"Invalid Feature");
        add(LINEERR_NOMULTIPLEINSTANCE, u"No Multiple Instance");
        return t;
    }();
    return texts;
}

} // namespace

CTAPILine::CTAPILine(ILineService &service, CallNotifier &notifier) : service_(service), notifier_(notifier)
{
    myTAPILine = this;
}

CTAPILine::~CTAPILine()
{
    if (Call != 0) {
        service_.lineDeallocateCall(Call);
        Call = 0;
    }
    Close();
    if (LineApp != 0) {
        service_.lineShutdown(LineApp);
        LineApp = 0;
    }
    if (myTAPILine == this)
        myTAPILine = nullptr;
}

bool CTAPILine::Initialize()
{
    LINEINITIALIZEEXPARAMS params;
    params.dwTotalSize = 24;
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
    return true;
}

bool CTAPILine::IsVoiceLine() const
{
    return (BearerModes & LINEBEARERMODE_VOICE) && (MediaModes & LINEMEDIAMODE_INTERACTIVEVOICE);
}

bool CTAPILine::Open(quint32 privileges, quint32 mediaModes)
{
    if (Line != 0)
        return false;
    const qint32 rc =
        service_.lineOpen(LineApp, CurrentDevice, &Line, GetAPIVersion(), 0, 0, privileges, mediaModes);
    if (rc != 0) {
        Line = 0;
        LastError = rc;
        return false;
    }
    return true;
}

bool CTAPILine::Close()
{
    if (Line == 0)
        return false;
    const qint32 rc = service_.lineClose(Line);
    Line = 0;
    if (rc != 0) {
        LastError = rc;
        return false;
    }
    return true;
}

bool CTAPILine::MakeCall(const QString &number)
{
    if (Line == 0)
        return false;
    const qint32 rc = service_.lineMakeCall(Line, &Call, number, 0);
    if (rc > 0) {
        MakeCallRequest = rc;
        return true;
    }
    LastError = rc;
    return false;
}

bool CTAPILine::Drop()
{
    if (Call == 0)
        return false;
    const qint32 rc = service_.lineDrop(Call, QByteArray());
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

qint32 CTAPILine::TakeLastError()
{
    const qint32 code = LastError;
    LastError = 0;
    return code;
}

QString CTAPILine::GetErrorText(quint32 code)
{
    return errorTexts().value(code, QStringLiteral("未知错误"));
}

void CTAPILine::LineCallback(quint32 hDevice, quint32 dwMessage, quintptr, quintptr dwParam1, quintptr dwParam2,
                             quintptr)
{
    CTAPILine *self = myTAPILine;
    if (self == nullptr)
        return;
    switch (dwMessage) {
    case LINE_CALLINFO:
        self->OnCallInfo(quint32(dwParam1));
        break;
    case LINE_CALLSTATE:
        self->OnCallState(hDevice, quint32(dwParam1));
        break;
    case LINE_CLOSE:
        if (self->Call != 0)
            self->service_.lineDeallocateCall(self->Call);
        self->Call = 0;
        break;
    case LINE_REPLY: {
        const qint32 request = qint32(dwParam1);
        if (request != 0 && request == self->MakeCallRequest) {
            self->MakeCallRequest = 0;
            if (dwParam2 != 0)
                self->Close();
            trace("TAPI_MAKECALLRESULT\n");
        } else if (request != 0 && request == self->DropRequest) {
            self->DropRequest = 0;
            trace("TAPI_DROPCALLRESULT\n");
        }
        break;
    }
    case LINE_APPNEWCALL:
        self->notifier_.PostRinging(RingTagTelephonyLine);
        break;
    default:
        break;
    }
}

void CTAPILine::OnCallState(HCALL call, quint32 state)
{
    switch (state) {
    case LINECALLSTATE_IDLE:
        if (Call != 0) {
            service_.lineDeallocateCall(Call);
            Call = 0;
        }
        notifier_.PostRingingStopped();
        trace("TAPI_IDLE \n");
        break;
    case LINECALLSTATE_OFFERING:
        Call = call;
        notifier_.PostRinging(RingTagTelephonyLine);
        break;
    case LINECALLSTATE_RINGBACK:
        notifier_.PostRinging(RingTagTelephonyLine);
        break;
    case LINECALLSTATE_CONNECTED:
        trace("TAPI_CONNECTED \n");
        break;
    case LINECALLSTATE_DISCONNECTED:
        Drop();
        trace("TAPI_DISCONNECTED \n");
        notifier_.PostRingingStopped();
        break;
    default:
        break;
    }
}

void CTAPILine::OnCallInfo(quint32 changed)
{
    if (changed != LINECALLINFOSTATE_CALLERID)
        return;
    LINECALLINFO info;
    const qint32 rc = service_.lineGetCallInfo(Call, &info);
    if (rc != 0) {
        // Nothing to show without the number; leave a trace for whoever looks.
        qCDebug(lcTapi, "TAPI_CALLINFO failed 0x%08x", unsigned(rc));
        return;
    }
    QByteArray number = info.CallerID;
    const qsizetype end = number.indexOf('\0');
    if (end >= 0)
        number.truncate(end);
    qsizetype zeros = 0;
    while (zeros < number.size() && number.at(zeros) == '0')
        ++zeros;
    notifier_.PostIncomingCall(IncomingCall{number.mid(zeros)});
}

// The main window's side.

bool StartTapiLine(CTAPILine &line)
{
    try {
        line.SetLowAPIVersion(0x00010003);
        line.SetHighAPIVersion(0x00030000);
        if (line.Initialize())
            return true;
        showMessage(CTAPILine::GetErrorText(quint32(line.TakeLastError())), QString(), MsgIcon::None, MsgButtons::Ok);
        line.SetLowAPIVersion(0x00010003);
        line.SetHighAPIVersion(0x00010004);
        if (line.Initialize())
            return true;
        showMessage(QStringLiteral("致命的错误, TAPI版本协商失败"), QString(), MsgIcon::None, MsgButtons::Ok);
    } catch (const std::exception &e) {
        qCDebug(lcTapi, "TAPI start-up: %s", e.what());
    }
    return false;
}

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
    line.SelectDevice(*device);
    auto bits = [&out](quint32 value, std::initializer_list<std::pair<quint32, const char *>> names) {
        for (const auto &[bit, name] : names) {
            if (value & bit)
                out << QLatin1Char('\t') + QLatin1String(name);
        }
    };
    out << QStringLiteral("TAPI线路: #%1").arg(line.GetCurrentDevice());
    out << QStringLiteral("TAPI线路名称: %1").arg(line.GetLineName());
    out << QStringLiteral("TAPI服务提供商名称: %1").arg(line.GetProviderInfo());
    out << QStringLiteral("TAPI转换信息: %1").arg(line.GetSwitchInfo());
    out << QStringLiteral("固定的线路标识: %1").arg(qint32(line.GetPermanentLineID()));
    switch (line.GetStringFormat()) {
    case STRINGFORMAT_ASCII:
        out << QStringLiteral("字符串格式: STRINGFORMAT_ASCII");
        break;
    case STRINGFORMAT_DBCS:
        out << QStringLiteral("字符串格式: STRINGFORMAT_DBCS");
        break;
    case STRINGFORMAT_UNICODE:
        out << QStringLiteral("字符串格式: STRINGFORMAT_UNICODe");
        break;
    case STRINGFORMAT_BINARY:
        out << QStringLiteral("字符串格式: STRINGFORMAT_BINARY");
        break;
    default:
        break;
    }
    out << QStringLiteral("与本线路相关联的地址数目: %1").arg(qint32(line.GetNumAddresses()));
    out << QStringLiteral("最大数据传输率: %1").arg(qint32(line.GetMaxRate()));
    out << QStringLiteral("支持的载荷模式:");
    bits(line.GetBearerModes(), {{0x1, "LINEBEARERMODE_VOICE"},
                                 {0x2, "LINEBEARERMODE_SPEECH"},
                                 {0x8, "LINEBEARERMODE_DATA"},
                                 {0x10, "LINEBEARERMODE_ALTSPEECHDATA"},
                                 {0x4, "LINEBEARERMODE_MULTIUSE"},
                                 {0x20, "LINEBEARERMODE_NONCALLSIGNALING"}});
    out << QStringLiteral("支持的地址模式");
    bits(line.GetAddressModes(), {{0x1, "LINEADDRESSMODE_ADDRESSID"}, {0x2, "LINEADDRESSMODE_DIALABLEADDR"}});
    out << QStringLiteral("支持的媒体形式");
    bits(line.GetMediaModes(), {{0x2000, "LINEMEDIAMODE_ADSI"},
                                {0x8, "LINEMEDIAMODE_AUTOMATEDVOICE"},
                                {0x10, "LINEMEDIAMODE_DATAMODEM"},
                                {0x100, "LINEMEDIAMODE_DITAIGALDATA"},
                                {0x20, "LINEMEDIAMODE_G3FAX"},
                                {0x80, "LINEMEDIAMODE_G4FAX"},
                                {0x4, "LINEMEDIAMODE_INTERACTIVEVOICE"},
                                {0x1000, "LINEMEDIAMODE_MIXED"},
                                {0x40, "LINEMEDIAMODE_TDD"},
                                {0x200, "LINEMEDIAMODE_TELETEX"},
                                {0x2, "LINEMEDIAMODE_UNKNOWN"},
                                {0x400, "LINEMEDIAMODE_VIDEOTEX"}});
    if (line.GetGenerateToneMaxNumFreq() != 0) {
        out << QStringLiteral("是否支持Line Tone Generation: 是");
        bits(line.GetGenerateToneModes(), {{0x8, "LINETONEMODE_BEEP"},
                                           {0x10, "LINETONEMODE_BILLING"},
                                           {0x4, "LINETONEMODE_BUSY"},
                                           {0x1, "LINETONEMODE_CUSTOM"},
                                           {0x2, "LINETONEMODE_RINGBACK"}});
    } else {
        out << QStringLiteral("是否支持Line Tone Generation: 否");
    }
    out << (line.IsVoiceLine() ? QStringLiteral("是否支持语音呼叫: 是") : QStringLiteral("是否支持语音呼叫: 否"));
    out << QStringLiteral("线路终端数目: %1").arg(qint32(line.GetNumTerminals()));
    return out;
}

} // namespace quorix
