#pragma once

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

// Error codes returned by the line operations (negative results).
#define QUORIX_LINEERR_CODES(X)                                                                                        \
    X(ALLOCATED, 0x80000001)                                                                                           \
    X(BADDEVICEID, 0x80000002)                                                                                         \
    X(BEARERMODEUNAVAIL, 0x80000003)                                                                                   \
    X(CALLUNAVAIL, 0x80000005)                                                                                         \
    X(COMPLETIONOVERRUN, 0x80000006)                                                                                   \
    X(CONFERENCEFULL, 0x80000007)                                                                                      \
    X(DIALBILLING, 0x80000008)                                                                                         \
    X(DIALDIALTONE, 0x80000009)                                                                                        \
    X(DIALPROMPT, 0x8000000A)                                                                                          \
    X(DIALQUIET, 0x8000000B)                                                                                           \
    X(INCOMPATIBLEAPIVERSION, 0x8000000C)                                                                              \
    X(INCOMPATIBLEEXTVERSION, 0x8000000D)                                                                              \
    X(INIFILECORRUPT, 0x8000000E)                                                                                      \
    X(INUSE, 0x8000000F)                                                                                               \
    X(INVALADDRESS, 0x80000010)                                                                                        \
    X(INVALADDRESSID, 0x80000011)                                                                                      \
    X(INVALADDRESSMODE, 0x80000012)                                                                                    \
    X(INVALADDRESSSTATE, 0x80000013)                                                                                   \
    X(INVALAPPHANDLE, 0x80000014)                                                                                      \
    X(INVALAPPNAME, 0x80000015)                                                                                        \
    X(INVALBEARERMODE, 0x80000016)                                                                                     \
    X(INVALCALLCOMPLMODE, 0x80000017)                                                                                  \
    X(INVALCALLHANDLE, 0x80000018)                                                                                     \
    X(INVALCALLPARAMS, 0x80000019)                                                                                     \
    X(INVALCALLPRIVILEGE, 0x8000001A)                                                                                  \
    X(INVALCALLSELECT, 0x8000001B)                                                                                     \
    X(INVALCALLSTATE, 0x8000001C)                                                                                      \
    X(INVALCALLSTATELIST, 0x8000001D)                                                                                  \
    X(INVALCARD, 0x8000001E)                                                                                           \
    X(INVALCOMPLETIONID, 0x8000001F)                                                                                   \
    X(INVALCONFCALLHANDLE, 0x80000020)                                                                                 \
    X(INVALCONSULTCALLHANDLE, 0x80000021)                                                                              \
    X(INVALCOUNTRYCODE, 0x80000022)                                                                                    \
    X(INVALDEVICECLASS, 0x80000023)                                                                                    \
    X(INVALDEVICEHANDLE, 0x80000024)                                                                                   \
    X(INVALDIALPARAMS, 0x80000025)                                                                                     \
    X(INVALDIGITLIST, 0x80000026)                                                                                      \
    X(INVALDIGITMODE, 0x80000027)                                                                                      \
    X(INVALDIGITS, 0x80000028)                                                                                         \
    X(INVALEXTVERSION, 0x80000029)                                                                                     \
    X(INVALGROUPID, 0x8000002A)                                                                                        \
    X(INVALLINEHANDLE, 0x8000002B)                                                                                     \
    X(INVALLINESTATE, 0x8000002C)                                                                                      \
    X(INVALLOCATION, 0x8000002D)                                                                                       \
    X(INVALMEDIALIST, 0x8000002E)                                                                                      \
    X(INVALMEDIAMODE, 0x8000002F)                                                                                      \
    X(INVALMESSAGEID, 0x80000030)                                                                                      \
    X(INVALPARAM, 0x80000032)                                                                                          \
    X(INVALPARKID, 0x80000033)                                                                                         \
    X(INVALPARKMODE, 0x80000034)                                                                                       \
    X(INVALPOINTER, 0x80000035)                                                                                        \
    X(INVALPRIVSELECT, 0x80000036)                                                                                     \
    X(INVALRATE, 0x80000037)                                                                                           \
    X(INVALREQUESTMODE, 0x80000038)                                                                                    \
    X(INVALTERMINALID, 0x80000039)                                                                                     \
    X(INVALTERMINALMODE, 0x8000003A)                                                                                   \
    X(INVALTIMEOUT, 0x8000003B)                                                                                        \
    X(INVALTONE, 0x8000003C)                                                                                           \
    X(INVALTONELIST, 0x8000003D)                                                                                       \
    X(INVALTONEMODE, 0x8000003E)                                                                                       \
    X(INVALTRANSFERMODE, 0x8000003F)                                                                                   \
    X(LINEMAPPERFAILED, 0x80000040)                                                                                    \
    X(NOCONFERENCE, 0x80000041)                                                                                        \
    X(NODEVICE, 0x80000042)                                                                                            \
    X(NODRIVER, 0x80000043)                                                                                            \
    X(NOMEM, 0x80000044)                                                                                               \
    X(NOREQUEST, 0x80000045)                                                                                           \
    X(NOTOWNER, 0x80000046)                                                                                            \
    X(NOTREGISTERED, 0x80000047)                                                                                       \
    X(OPERATIONFAILED, 0x80000048)                                                                                     \
    X(OPERATIONUNAVAIL, 0x80000049)                                                                                    \
    X(RATEUNAVAIL, 0x8000004A)                                                                                         \
    X(RESOURCEUNAVAIL, 0x8000004B)                                                                                     \
    X(REQUESTOVERRUN, 0x8000004C)                                                                                      \
    X(STRUCTURETOOSMALL, 0x8000004D)                                                                                   \
    X(TARGETNOTFOUND, 0x8000004E)                                                                                      \
    X(TARGETSELF, 0x8000004F)                                                                                          \
    X(UNINITIALIZED, 0x80000050)                                                                                       \
    X(USERUSERINFOTOOBIG, 0x80000051)                                                                                  \
    X(REINIT, 0x80000052)                                                                                              \
    X(ADDRESSBLOCKED, 0x80000053)                                                                                      \
    X(BILLINGREJECTED, 0x80000054)                                                                                     \
    X(INVALFEATURE, 0x80000055)                                                                                        \
    X(NOMULTIPLEINSTANCE, 0x80000056)

#define QUORIX_DEFINE_LINEERR(name, value) inline constexpr qint32 LINEERR_##name = qint32(quint32(value));
QUORIX_LINEERR_CODES(QUORIX_DEFINE_LINEERR)
#undef QUORIX_DEFINE_LINEERR

// Messages delivered to the registered callback.
enum LineMessage : quint32 {
    LINE_CALLINFO = 1,
    LINE_CALLSTATE = 2,
    LINE_CLOSE = 3,
    LINE_REPLY = 12,
    LINE_APPNEWCALL = 23,
};

// Call states (LINE_CALLSTATE parameter 1).
inline constexpr quint32 LINECALLSTATE_IDLE = 0x1;
inline constexpr quint32 LINECALLSTATE_OFFERING = 0x2;
inline constexpr quint32 LINECALLSTATE_RINGBACK = 0x20;
inline constexpr quint32 LINECALLSTATE_CONNECTED = 0x100;
inline constexpr quint32 LINECALLSTATE_DISCONNECTED = 0x4000;

inline constexpr quint32 LINEDISCONNECTMODE_NORMAL = 0x1;

// Changed call-information items (LINE_CALLINFO parameter 1).
inline constexpr quint32 LINECALLINFOSTATE_CALLERID = 0x8000;

inline constexpr quint32 LINECALLPRIVILEGE_NONE = 0x1;
inline constexpr quint32 LINECALLPRIVILEGE_MONITOR = 0x2;
inline constexpr quint32 LINECALLPRIVILEGE_OWNER = 0x4;

inline constexpr quint32 LINEBEARERMODE_VOICE = 0x1;
inline constexpr quint32 LINEBEARERMODE_SPEECH = 0x2;
inline constexpr quint32 LINEBEARERMODE_MULTIUSE = 0x4;
inline constexpr quint32 LINEBEARERMODE_DATA = 0x8;
inline constexpr quint32 LINEBEARERMODE_ALTSPEECHDATA = 0x10;
inline constexpr quint32 LINEBEARERMODE_NONCALLSIGNALING = 0x20;

inline constexpr quint32 LINEADDRESSMODE_ADDRESSID = 0x1;
inline constexpr quint32 LINEADDRESSMODE_DIALABLEADDR = 0x2;

inline constexpr quint32 LINEMEDIAMODE_UNKNOWN = 0x2;
inline constexpr quint32 LINEMEDIAMODE_INTERACTIVEVOICE = 0x4;
inline constexpr quint32 LINEMEDIAMODE_AUTOMATEDVOICE = 0x8;
inline constexpr quint32 LINEMEDIAMODE_DATAMODEM = 0x10;
inline constexpr quint32 LINEMEDIAMODE_G3FAX = 0x20;
inline constexpr quint32 LINEMEDIAMODE_TDD = 0x40;
inline constexpr quint32 LINEMEDIAMODE_G4FAX = 0x80;
inline constexpr quint32 LINEMEDIAMODE_DIGITALDATA = 0x100;
inline constexpr quint32 LINEMEDIAMODE_TELETEX = 0x200;
inline constexpr quint32 LINEMEDIAMODE_VIDEOTEX = 0x400;
inline constexpr quint32 LINEMEDIAMODE_MIXED = 0x1000;
inline constexpr quint32 LINEMEDIAMODE_ADSI = 0x2000;

inline constexpr quint32 LINETONEMODE_CUSTOM = 0x1;
inline constexpr quint32 LINETONEMODE_RINGBACK = 0x2;
inline constexpr quint32 LINETONEMODE_BUSY = 0x4;
inline constexpr quint32 LINETONEMODE_BEEP = 0x8;
inline constexpr quint32 LINETONEMODE_BILLING = 0x10;

inline constexpr quint32 STRINGFORMAT_ASCII = 1;
inline constexpr quint32 STRINGFORMAT_DBCS = 2;
inline constexpr quint32 STRINGFORMAT_UNICODE = 3;
inline constexpr quint32 STRINGFORMAT_BINARY = 4;

inline constexpr quint32 LINEINITIALIZEEXOPTION_USEHIDDENWINDOW = 1;

struct LINEINITIALIZEEXPARAMS {
    quint32 dwTotalSize = 0;
    quint32 dwNeededSize = 0;
    quint32 dwUsedSize = 0;
    quint32 dwOptions = 0;
    quint64 hEvent = 0;
};

struct LINEEXTENSIONID {
    quint32 dwExtensionID0 = 0;
    quint32 dwExtensionID1 = 0;
    quint32 dwExtensionID2 = 0;
    quint32 dwExtensionID3 = 0;
};

// A line device's capabilities. Sized to its content: the texts are complete.
struct LINEDEVCAPS {
    QString LineName;
    QString ProviderInfo;
    QString SwitchInfo;
    quint32 dwPermanentLineID = 0;
    quint32 dwStringFormat = 0;
    quint32 dwNumAddresses = 0;
    quint32 dwMaxRate = 0;
    quint32 dwBearerModes = 0;
    quint32 dwAddressModes = 0;
    quint32 dwMediaModes = 0;
    quint32 dwGenerateToneMaxNumFreq = 0;
    quint32 dwGenerateToneModes = 0;
    quint32 dwNumTerminals = 0;
};

// A call's information: the caller's number as 8-bit text (empty when unknown).
struct LINECALLINFO {
    QByteArray CallerID;
    QString CallerIDName;
    quint32 dwCallState = 0;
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
    virtual ~ILineService() = default;

    virtual qint32 lineInitializeEx(HLINEAPP *lineApp, LINECALLBACK callback, const QString &appName, quint32 *numDevs,
                                    quint32 *apiVersion, const LINEINITIALIZEEXPARAMS &params) = 0;
    virtual qint32 lineNegotiateAPIVersion(HLINEAPP lineApp, quint32 deviceID, quint32 apiLowVersion,
                                           quint32 apiHighVersion, quint32 *apiVersion,
                                           LINEEXTENSIONID *extensionID) = 0;
    virtual qint32 lineGetDevCaps(HLINEAPP lineApp, quint32 deviceID, quint32 apiVersion, quint32 extVersion,
                                  LINEDEVCAPS *caps) = 0;
    // Opens without call parameters.
    virtual qint32 lineOpen(HLINEAPP lineApp, quint32 deviceID, HLINE *line, quint32 apiVersion, quint32 extVersion,
                            quintptr callbackInstance, quint32 privileges, quint32 mediaModes) = 0;
    virtual qint32 lineClose(HLINE line) = 0;
    virtual qint32 lineMakeCall(HLINE line, HCALL *call, const QString &destAddress, quint32 countryCode) = 0;
    virtual qint32 lineDrop(HCALL call, const QByteArray &userUserInfo) = 0;
    virtual qint32 lineDeallocateCall(HCALL call) = 0;
    virtual qint32 lineGetCallInfo(HCALL call, LINECALLINFO *info) = 0;
    // Owner: the window the dialog belongs to, or none.
    virtual qint32 lineConfigDialog(quint32 deviceID, QObject *owner, const QString &deviceClass) = 0;
    // Icon: a file or resource name the window can load; empty when the device has none.
    virtual qint32 lineGetIcon(quint32 deviceID, const QString &deviceClass, QString *icon) = 0;
    virtual qint32 lineShutdown(HLINEAPP lineApp) = 0;
};

} // namespace quorix
