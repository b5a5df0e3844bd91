/*
 * Defines the contract between the telephony line and the service that drives its devices, using
 * TAPI's names and numbers. An application registers with lineInitializeEx, negotiates a version
 * for a device, reads its capabilities, opens it, and at the end closes it and shuts down. Events
 * on an open line come back through the callback as bare numbers, and the receiver fetches a
 * call's details with lineGetCallInfo. Separate handles stand for the registration, the open line
 * and a call; they are all plain quint32, so the compiler does not catch one passed for another.
 */
#pragma once

#include "callid/CallOutcome.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QtGlobal>

namespace quorix {

// The telephony line service: the line operations the program uses, with the
// numbering and codes telephony applications have always used for them.

using HLINEAPP = quint32;
using HLINE = quint32;
using HCALL = quint32;

// Error codes returned by the line operations (negative results), with the
// text the program shows for each; nullptr where it shows "未知错误".
#define QUORIX_LINEERR_CODES(X)                                                                                        \
    X(ALLOCATED, 0x80000001, u"所要求得资源（如串行口）已经分配给另一个进程了")                                        \
    X(BADDEVICEID, 0x80000002, u"指定的设备ID超出范围")                                                                \
    X(BEARERMODEUNAVAIL, 0x80000003, u"指定的模式超出范围")                                                            \
    X(CALLUNAVAIL, 0x80000005, u"在这个地址目前没有可用的呼叫出现")                                                    \
    X(COMPLETIONOVERRUN, 0x80000006, u"Completion Overrun")                                                            \
    X(CONFERENCEFULL, 0x80000007, u"Conference Full")                                                                  \
    X(DIALBILLING, 0x80000008, u"服务提供者不支持等待付费得音频$")                                                     \
    X(DIALDIALTONE, 0x80000009, u"服务提供者不支持等待拨号的音频W")                                                    \
    X(DIALPROMPT, 0x8000000A, u"服务提供者不支持等待提示符？")                                                         \
    X(DIALQUIET, 0x8000000B, u"服务提供者不支持等待静默@")                                                             \
    X(INCOMPATIBLEAPIVERSION, 0x8000000C, u"指定的版本号不兼容")                                                       \
    X(INCOMPATIBLEEXTVERSION, 0x8000000D, u"指定的扩展号不兼容")                                                       \
    X(INIFILECORRUPT, 0x8000000E, u"初始化文件错误")                                                                   \
    X(INUSE, 0x8000000F, u"指定的线路正在使用")                                                                        \
    X(INVALADDRESS, 0x80000010, u"指定的地址包含无效字符")                                                             \
    X(INVALADDRESSID, 0x80000011, u"指定的地址超出范围")                                                               \
    X(INVALADDRESSMODE, 0x80000012, u"无效的地址模式")                                                                 \
    X(INVALADDRESSSTATE, 0x80000013, u"无效的地址状态")                                                                \
    X(INVALAPPHANDLE, 0x80000014, u"指定的应用程序句柄失无效的")                                                       \
    X(INVALAPPNAME, 0x80000015, u"Invalid App Name")                                                                   \
    X(INVALBEARERMODE, 0x80000016, u"Invalid Bearer Mode")                                                             \
    X(INVALCALLCOMPLMODE, 0x80000017, u"Invalid Call Completion Mode")                                                 \
    X(INVALCALLHANDLE, 0x80000018, u"Invalid Call Handle")                                                             \
    X(INVALCALLPARAMS, 0x80000019, u"Invalid Call Params")                                                             \
    X(INVALCALLPRIVILEGE, 0x8000001A, u"Invalid Call Privilege")                                                       \
    X(INVALCALLSELECT, 0x8000001B, u"Invalid Call Select")                                                             \
    X(INVALCALLSTATE, 0x8000001C, u"指定的呼叫对请求动作来说未处于正确地呼叫状态")                                     \
    X(INVALCALLSTATELIST, 0x8000001D, u"Invalid Call State List")                                                      \
    X(INVALCARD, 0x8000001E, u"Invalid Card")                                                                          \
    X(INVALCOMPLETIONID, 0x8000001F, u"Invalid Completion ID")                                                         \
    X(INVALCONFCALLHANDLE, 0x80000020, u"Invalid Conf Call Handle")                                                    \
    X(INVALCONSULTCALLHANDLE, 0x80000021, u"Invalid Consult Call Handle")                                              \
    X(INVALCOUNTRYCODE, 0x80000022, u"指定的国家代码是无效的")                                                         \
    X(INVALDEVICECLASS, 0x80000023, u"Invalid Device Class")                                                           \
    X(INVALDEVICEHANDLE, 0x80000024, u"Invalid Device Handle")                                                         \
    X(INVALDIALPARAMS, 0x80000025, nullptr)                                                                            \
    X(INVALDIGITLIST, 0x80000026, u"Invalid Digit List")                                                               \
    X(INVALDIGITMODE, 0x80000027, u"Invalid Digit Mode")                                                               \
    X(INVALDIGITS, 0x80000028, u"Invalid Digits")                                                                      \
    X(INVALEXTVERSION, 0x80000029, u"Invalid Ext Version")                                                             \
    X(INVALGROUPID, 0x8000002A, u"Invalid Group ID")                                                                   \
    X(INVALLINEHANDLE, 0x8000002B, u"指定的线路句柄无效")                                                              \
    X(INVALLINESTATE, 0x8000002C, u"Invalid Line State")                                                               \
    X(INVALLOCATION, 0x8000002D, u"Invalid Location")                                                                  \
    X(INVALMEDIALIST, 0x8000002E, u"Invalid Media List")                                                               \
    X(INVALMEDIAMODE, 0x8000002F, u"指定的媒体模式无效")                                                               \
    X(INVALMESSAGEID, 0x80000030, u"Invalid Message ID")                                                               \
    X(INVALPARAM, 0x80000032, u"有一个参数已被确定为无效的")                                                           \
    X(INVALPARKID, 0x80000033, u"Invalid Park ID")                                                                     \
    X(INVALPARKMODE, 0x80000034, u"Invalid Park Mode")                                                                 \
    X(INVALPOINTER, 0x80000035, u"指针没有引用一个有效的内存位置")                                                     \
    X(INVALPRIVSELECT, 0x80000036, u"Invalid Priv Select")                                                             \
    X(INVALRATE, 0x80000037, u"Invalid Rate")                                                                          \
    X(INVALREQUESTMODE, 0x80000038, u"Invalid Request Mode")                                                           \
    X(INVALTERMINALID, 0x80000039, u"Invalid Terminal ID")                                                             \
    X(INVALTERMINALMODE, 0x8000003A, u"Invalid Terminal Mode")                                                         \
    X(INVALTIMEOUT, 0x8000003B, u"Invalid Time Out")                                                                   \
    X(INVALTONE, 0x8000003C, u"Invalid Tone")                                                                          \
    X(INVALTONELIST, 0x8000003D, u"Invalid Tone List")                                                                 \
    X(INVALTONEMODE, 0x8000003E, u"Invalid Tone Mode")                                                                 \
    X(INVALTRANSFERMODE, 0x8000003F, u"Invalid Transfer Mode")                                                         \
    X(LINEMAPPERFAILED, 0x80000040, u"Line Mapper Failed")                                                             \
    X(NOCONFERENCE, 0x80000041, u"No Conference")                                                                      \
    X(NODEVICE, 0x80000042, u"No Device")                                                                              \
    X(NODRIVER, 0x80000043, u"服务提供者发现它的一个组件丢失了")                                                       \
    X(NOMEM, 0x80000044, u"没有足够的内存用于所请求的动作")                                                            \
    X(NOREQUEST, 0x80000045, u"No Request")                                                                            \
    X(NOTOWNER, 0x80000046, u"所请求的动作被拒绝，因为应用程序并不拥有这个呼叫")                                       \
    X(NOTREGISTERED, 0x80000047, u"Not Registered")                                                                    \
    X(OPERATIONFAILED, 0x80000048, u"因不明原因，请求失败")                                                            \
    X(OPERATIONUNAVAIL, 0x80000049, u"服务提供者不支持此请求")                                                         \
    X(RATEUNAVAIL, 0x8000004A, u"Rate Unavailable")                                                                    \
    X(RESOURCEUNAVAIL, 0x8000004B, u"没有足够的资源完成此请求")                                                        \
    X(REQUESTOVERRUN, 0x8000004C, u"Request Overrun")                                                                  \
    X(STRUCTURETOOSMALL, 0x8000004D, u"指定的结构太小而不能包含定长数据")                                              \
    X(TARGETNOTFOUND, 0x8000004E, u"Target Not found")                                                                 \
    X(TARGETSELF, 0x8000004F, u"Target Self")                                                                          \
    X(UNINITIALIZED, 0x80000050, u"Uninitialized")                                                                     \
    X(USERUSERINFOTOOBIG, 0x80000051, u"UserUser Info Too Big")                                                        \
    X(REINIT, 0x80000052, u"Re-init")                                                                                  \
    X(ADDRESSBLOCKED, 0x80000053, u"Address Blocked")                                                                  \
    X(BILLINGREJECTED, 0x80000054, u"Billing Rejected")                                                                \
    X(INVALFEATURE, 0x80000055, u"Invalid Feature")                                                                    \
    X(NOMULTIPLEINSTANCE, 0x80000056, u"No Multiple Instance")

// Turns a table row into a signed constant with the same 32 bits, so an error compares directly
// with a qint32 result and is below zero: 0x80000049 becomes -2147483575. The text column is
// ignored here but must stay in the row, because the list can be expanded again with another macro
// that uses it.
#define QUORIX_DEFINE_LINEERR(name, value, text) inline constexpr qint32 LINEERR_##name = qint32(quint32(value));
// Values 0x80000004 and 0x80000031 have no row and so no constant; code that maps a number back to
// a name or text needs a fallback for them.
QUORIX_LINEERR_CODES(QUORIX_DEFINE_LINEERR)
#undef QUORIX_DEFINE_LINEERR

// Messages delivered to the registered callback.
enum LineMessage : quint32 {
    // The message says which items changed, as bits in parameter 1, not what they now are. The
    // receiver reads the new values with lineGetCallInfo while it still holds the call handle.
    LINE_CALLINFO = 1,
    // Parameter 1 is the new state. As with LINE_CALLINFO, the device handle of the callback is a
    // call handle in TAPI's convention, not a line handle.
    LINE_CALLSTATE = 2,
    // In TAPI this tells that the line was closed from the service's side, after which its handle
    // is no longer valid.
    LINE_CLOSE = 3,
    // Concerns the device and not a call; parameter 1 is one of the LINEDEVSTATE values below.
    LINE_LINEDEVSTATE = 8,
    // Answers an asynchronous request. In TAPI's convention parameter 1 repeats the positive
    // identifier the request returned and parameter 2 is 0 or a LINEERR code, so a caller has to
    // keep the identifier to recognise its answer.
    LINE_REPLY = 12,
    // Announces a call the application did not start itself. In TAPI's convention the device
    // handle is the line and parameter 2 the new call's handle, which the receiver then has to
    // release with lineDeallocateCall.
    LINE_APPNEWCALL = 23,
};

// Call states (LINE_CALLSTATE parameter 1).
inline constexpr quint32 LINECALLSTATE_IDLE = 0x1;
// An incoming call is waiting to be answered; it is the start of the ringing phase.
inline constexpr quint32 LINECALLSTATE_OFFERING = 0x2;
// Belongs to an outgoing call: the far end is being rung. It must not be taken for an incoming
// ring.
inline constexpr quint32 LINECALLSTATE_RINGBACK = 0x20;
inline constexpr quint32 LINECALLSTATE_CONNECTED = 0x100;
// The other side has gone, but the call is not yet idle. The handle remains to be released in
// either state, as neither one frees it.
inline constexpr quint32 LINECALLSTATE_DISCONNECTED = 0x4000;

// In TAPI this accompanies LINECALLSTATE_DISCONNECTED as parameter 2 and gives the reason for the
// disconnection.
inline constexpr quint32 LINEDISCONNECTMODE_NORMAL = 0x1;

// A line's device state (LINE_LINEDEVSTATE parameter 1): whether what the
// device takes its calls from (a caller-ID server, a phone system) is there.
inline constexpr quint32 LINEDEVSTATE_INSERVICE = 0x40;
// A bit of its own, not the absence of LINEDEVSTATE_INSERVICE. A message that carries neither bit,
// such as a capabilities change, says nothing about service and should leave the known service
// state alone.
inline constexpr quint32 LINEDEVSTATE_OUTOFSERVICE = 0x80;
// What the device tells of itself (LINEDEVCAPS, its state text) changed.
inline constexpr quint32 LINEDEVSTATE_CAPSCHANGE = 0x00100000;

// What a line can do (LINEDEVCAPS::dwLineFeatures).
inline constexpr quint32 LINEFEATURE_MAKECALL = 0x8;

// Changed call-information items (LINE_CALLINFO parameter 1).
inline constexpr quint32 LINECALLINFOSTATE_CALLERID = 0x8000;

// The privileges are bits passed to lineOpen. Asking for none is itself a set bit, 0x1, so a test
// against zero does not detect it.
inline constexpr quint32 LINECALLPRIVILEGE_NONE = 0x1;
// Lets the application watch calls and read their information without controlling them.
inline constexpr quint32 LINECALLPRIVILEGE_MONITOR = 0x2;
// Needed to control incoming calls; acting on a call without owning it is what LINEERR_NOTOWNER
// reports. Monitor and owner combine to 0x2 | 0x4 = 0x6.
inline constexpr quint32 LINECALLPRIVILEGE_OWNER = 0x4;

// Bearer modes are single bits that dwBearerModes combines. A device offering voice and data
// reports 0x1 | 0x8 = 0x9, so test with & and not with ==.
inline constexpr quint32 LINEBEARERMODE_VOICE = 0x1;
inline constexpr quint32 LINEBEARERMODE_SPEECH = 0x2;
inline constexpr quint32 LINEBEARERMODE_MULTIUSE = 0x4;
inline constexpr quint32 LINEBEARERMODE_DATA = 0x8;
inline constexpr quint32 LINEBEARERMODE_ALTSPEECHDATA = 0x10;
inline constexpr quint32 LINEBEARERMODE_NONCALLSIGNALING = 0x20;

// Address modes are bits as well; a device that supports both forms reports 0x3 in dwAddressModes.
inline constexpr quint32 LINEADDRESSMODE_ADDRESSID = 0x1;
inline constexpr quint32 LINEADDRESSMODE_DIALABLEADDR = 0x2;

// Media modes are bits used both in dwMediaModes, for what a device supports, and in lineOpen, for
// what the application asks for. The unknown mode is a real bit, 0x2, and differs from an empty
// mask.
inline constexpr quint32 LINEMEDIAMODE_UNKNOWN = 0x2;
// Interactive and automated voice are separate bits, together 0x4 | 0x8 = 0xC. A test for voice
// has to decide whether either bit is enough or both are needed.
inline constexpr quint32 LINEMEDIAMODE_INTERACTIVEVOICE = 0x4;
inline constexpr quint32 LINEMEDIAMODE_AUTOMATEDVOICE = 0x8;
inline constexpr quint32 LINEMEDIAMODE_DATAMODEM = 0x10;
inline constexpr quint32 LINEMEDIAMODE_G3FAX = 0x20;
inline constexpr quint32 LINEMEDIAMODE_TDD = 0x40;
inline constexpr quint32 LINEMEDIAMODE_G4FAX = 0x80;
inline constexpr quint32 LINEMEDIAMODE_DIGITALDATA = 0x100;
inline constexpr quint32 LINEMEDIAMODE_TELETEX = 0x200;
inline constexpr quint32 LINEMEDIAMODE_VIDEOTEX = 0x400;
// The sequence skips 0x800: the bit before this one is 0x400. Loops that shift through the mask
// must tolerate a position without a name.
inline constexpr quint32 LINEMEDIAMODE_MIXED = 0x1000;
inline constexpr quint32 LINEMEDIAMODE_ADSI = 0x2000;

// Tone modes are bits combined in dwGenerateToneModes. Custom tones are the ones built from chosen
// frequencies, to which dwGenerateToneMaxNumFreq applies.
inline constexpr quint32 LINETONEMODE_CUSTOM = 0x1;
inline constexpr quint32 LINETONEMODE_RINGBACK = 0x2;
inline constexpr quint32 LINETONEMODE_BUSY = 0x4;
inline constexpr quint32 LINETONEMODE_BEEP = 0x8;
inline constexpr quint32 LINETONEMODE_BILLING = 0x10;

// Unlike the groups above, these are consecutive numbers and not bits. Unicode, 3, equals ASCII |
// DBCS, so a mask test would give false matches; compare with ==.
inline constexpr quint32 STRINGFORMAT_ASCII = 1;
inline constexpr quint32 STRINGFORMAT_DBCS = 2;
inline constexpr quint32 STRINGFORMAT_UNICODE = 3;
inline constexpr quint32 STRINGFORMAT_BINARY = 4;

// A value for LINEINITIALIZEEXPARAMS::dwOptions that selects how events are delivered. In TAPI it
// means callbacks run through the registering thread's message loop, so that thread has to keep
// processing events.
inline constexpr quint32 LINEINITIALIZEEXOPTION_USEHIDDENWINDOW = 1;

// Start-up options handed to lineInitializeEx by const reference, so the service cannot report a
// needed or used size back through it.
struct LINEINITIALIZEEXPARAMS {
    quint32 dwTotalSize = 0;
    quint32 dwNeededSize = 0;
    quint32 dwUsedSize = 0;
    quint32 dwOptions = 0;
    // Kept 64 bits wide so that a native handle fits whatever the platform's pointer size.
    quint64 hEvent = 0;
};

// The four words form one 128-bit identifier, so two are equal only when all four match.
// Negotiation fills it in for a device.
struct LINEEXTENSIONID {
    quint32 dwExtensionID0 = 0;
    quint32 dwExtensionID1 = 0;
    quint32 dwExtensionID2 = 0;
    quint32 dwExtensionID3 = 0;
};

// A line device's capabilities. Sized to its content: the texts are complete.
struct LINEDEVCAPS {
    // The texts are ordinary strings that own their memory, so a copy of the structure stays valid
    // after the service changes or closes the device.
    QString LineName;
    QString ProviderInfo;
    QString SwitchInfo;
    // Identifies the device lastingly in TAPI's convention, whereas the device ID is a position
    // that can shift when devices are added or removed. Use this one to remember a line between
    // runs.
    quint32 dwPermanentLineID = 0;
    // One STRINGFORMAT value, not a mask; 0 matches none of them.
    quint32 dwStringFormat = 0;
    quint32 dwNumAddresses = 0;
    // In bits per second by TAPI's convention; 0 is also the default when a device fills in
    // nothing.
    quint32 dwMaxRate = 0;
    quint32 dwBearerModes = 0;
    quint32 dwAddressModes = 0;
    quint32 dwMediaModes = 0;
    // The most frequencies a custom tone may mix. It is a count, unlike dwGenerateToneModes beside
    // it, which is a mask.
    quint32 dwGenerateToneMaxNumFreq = 0;
    quint32 dwGenerateToneModes = 0;
    quint32 dwNumTerminals = 0;
    // Test LINEFEATURE_MAKECALL here before offering to dial. A LineProvider that does not
    // override makeCall answers LINEERR_OPERATIONUNAVAIL.
    quint32 dwLineFeatures = 0;
};

// A call's information: the caller's number as 8-bit text (empty when unknown).
struct LINECALLINFO {
    // Held as bytes, so a reader has to decode it, while the name below is already decoded text.
    // Numbers prepared by callerNumber are UTF-8 and may still contain a plus sign, separators or
    // an extension.
    QByteArray CallerID;
    QString CallerIDName;
    // The phone line the call came in on, where a device watches several and
    // names them (an NCID server's LINE); empty otherwise.
    QString LineLabel;
    // A single LINECALLSTATE value; the initial 0 is none of the named states, not idle, which is
    // 0x1.
    quint32 dwCallState = 0;
    // Once the call is over: what its device told of it (picked up or not,
    // seconds rung; -1 not told).
    CallOutcome Outcome = CallOutcome::Unknown;
    // Zero is a real duration, so test for -1 before calculating with it or showing it.
    // LineProvider::callEnded uses the same marker.
    int RingSeconds = -1;
    // The device's identity for the call, as IncomingCall::CallKey; empty: none.
    QString CallKey{};
};

// The application's callback: (device handle, message, callback instance, parameters 1 to 3).
using LINECALLBACK = void (*)(quint32 hDevice, quint32 dwMessage, quintptr dwCallbackInstance, quintptr dwParam1,
                              quintptr dwParam2, quintptr dwParam3);

// The line operations. Results: 0 (or a positive request identifier where a
// request is asynchronous) on success, a LINEERR code otherwise. Callbacks are
// delivered later on the registering thread's event queue, never inside the
// call that caused them. Every positive request identifier is answered by one
// LINE_REPLY.
class ILineService {
public:
    // Virtual so that an implementation can be deleted through this interface. CTAPILine keeps a
    // reference to the service and does not own it, so the service must outlive the line object.
    virtual ~ILineService() = default;

    // Registers the application and yields the handle that later calls need and that lineShutdown
    // ends. The callback is a plain function pointer without an object; the value given to
    // lineOpen as callbackInstance lets it find one. Call this on the thread that should receive
    // the messages.
    virtual qint32 lineInitializeEx(HLINEAPP *lineApp, LINECALLBACK callback, const QString &appName, quint32 *numDevs,
                                    quint32 *apiVersion, const LINEINITIALIZEEXPARAMS &params) = 0;
    // Agrees on one version within the given range, separately for a device, and the result is
    // what lineGetDevCaps and lineOpen take. The high word is the major version: 0x00010003 to
    // 0x00030000 accepts 1.3 up to 3.0. A failure concerns this device and need not stop the
    // others from being tried.
    virtual qint32 lineNegotiateAPIVersion(HLINEAPP lineApp, quint32 deviceID, quint32 apiLowVersion,
                                           quint32 apiHighVersion, quint32 *apiVersion,
                                           LINEEXTENSIONID *extensionID) = 0;
    // Describes a device without opening it, so lines can be listed and shown before one is
    // chosen. It needs the version negotiated for that same device.
    virtual qint32 lineGetDevCaps(HLINEAPP lineApp, quint32 deviceID, quint32 apiVersion, quint32 extVersion,
                                  LINEDEVCAPS *caps) = 0;
    // Opens without call parameters.
    virtual qint32 lineOpen(HLINEAPP lineApp, quint32 deviceID, HLINE *line, quint32 apiVersion, quint32 extVersion,
                            quintptr callbackInstance, quint32 privileges, quint32 mediaModes) = 0;
    // Ends the use of one line but not the registration, so another device can be opened with the
    // same lineApp. Drop the stored handle afterwards.
    virtual qint32 lineClose(HLINE line) = 0;
    // A positive result means the request was accepted, not that the call went through; LINE_REPLY
    // tells that. Since callbacks never run inside the call, the caller has time to store the
    // identifier before the reply comes. Testing for == 0 would mistake an accepted request for a
    // failure.
    virtual qint32 lineMakeCall(HLINE line, HCALL *call, const QString &destAddress, quint32 countryCode) = 0;
    // Hangs up but does not release the handle; that is left to lineDeallocateCall. It can also
    // return a positive identifier, so keep that apart from the one of a pending lineMakeCall.
    virtual qint32 lineDrop(HCALL call, const QByteArray &userUserInfo) = 0;
    // Gives the handle back without hanging up, so a call in progress has to be dropped first.
    // Read what is still wanted with lineGetCallInfo before this.
    virtual qint32 lineDeallocateCall(HCALL call) = 0;
    // Fills the caller's structure with the call's information as it stands at that moment. A copy
    // taken at the offer can therefore lack the caller's number, which is announced by a later
    // LINE_CALLINFO.
    virtual qint32 lineGetCallInfo(HCALL call, LINECALLINFO *info) = 0;
    // Owner: the window the dialog belongs to, or none.
    virtual qint32 lineConfigDialog(quint32 deviceID, QObject *owner, const QString &deviceClass) = 0;
    // Icon: a file or resource name the window can load; empty when the device has none.
    virtual qint32 lineGetIcon(quint32 deviceID, const QString &deviceClass, QString *icon) = 0;
    // The counterpart of lineInitializeEx and the last step, after open lines are closed; lineApp
    // must not be used afterwards.
    virtual qint32 lineShutdown(HLINEAPP lineApp) = 0;
    // Why the last lineOpen of a device failed, in the system's words (for
    // instance the socket's error text); empty when it did not fail or the
    // service has nothing to add to the LINEERR code.
    virtual QString lineGetOpenErrorText(quint32 deviceID) const
    {
        // Has a body, unlike the other operations, so a service without texts of its own need not
        // override it; the caller then falls back on the LINEERR code.
        Q_UNUSED(deviceID);
        return QString();
    }
};

} // namespace quorix
