/*
 * Offers line devices to applications through TAPI-style calls and turns provider signals into
 * queued messages for them. An application initializes, opens a line on a numbered device and then
 * hears about calls through its callback. Signals arrive tagged with the device number and fan out
 * to the lines open on that device, so one provider call becomes a separate call handle for each
 * such line. The tables refer to each other by handle: a call names its line and application, a
 * line names its application and device. Closing therefore works downwards, from application to
 * lines to calls.
 */
#include "callid/line/LocalLineService.h"

#include <QLoggingCategory>
#include <QPointer>

#include <limits>

Q_LOGGING_CATEGORY(lcLineService, "quorix.lineservice")

namespace quorix {

LocalLineService::LocalLineService(QObject *parent) : QObject(parent) {}

LocalLineService::~LocalLineService()
{
    // A device stays open as long as a line uses it, so lines that were not closed before
    // destruction leave providers open here.
    for (auto &p : providers_) {
        if (p->isOpen())
            p->close();
    }
}

quint32 LocalLineService::addProvider(std::unique_ptr<LineProvider> provider)
{
    // The number is the index the provider is about to take, so the third one added gets 2. The
    // handlers below capture it by value, which means entries of providers_ must not be removed or
    // reordered afterwards.
    const quint32 device = quint32(providers_.size());
    LineProvider *p = provider.get();
    connect(p, &LineProvider::callOffered, this, [this, device](quint32 key) { onCallOffered(device, key); });
    connect(p, &LineProvider::callerIdKnown, this,
            [this, device](quint32 key, const QByteArray &number, const QString &name, const QString &lineLabel,
                           const QString &callKey) { onCallerId(device, key, number, name, lineLabel, callKey); });
    connect(p, &LineProvider::callEnded, this, [this, device](quint32 key, CallOutcome outcome, int ringSeconds) {
        onCallEnded(device, key, outcome, ringSeconds);
    });
    connect(p, &LineProvider::deviceFailed, this, [this, device] { onDeviceFailed(device); });
    connect(p, &LineProvider::serviceChanged, this,
            [this, device](bool inService) { onServiceChanged(device, inService); });
    connect(p, &LineProvider::capsChanged, this, [this, device] { postDeviceState(device, LINEDEVSTATE_CAPSCHANGE); });
    providers_.push_back(std::move(provider));
    return device;
}

LineProvider *LocalLineService::provider(quint32 deviceID) const
{
    // An unknown identifier gives null here, not an error code as in the line functions.
    return deviceID < providers_.size() ? providers_[deviceID].get() : nullptr;
}

qint32 LocalLineService::lineInitializeEx(HLINEAPP *lineApp, LINECALLBACK callback, const QString &appName,
                                          quint32 *numDevs, quint32 *apiVersion, const LINEINITIALIZEEXPARAMS &params)
{
    if (lineApp == nullptr || numDevs == nullptr || apiVersion == nullptr || callback == nullptr)
        return LINEERR_INVALPOINTER;
    if (params.dwTotalSize < 24)
        return LINEERR_STRUCTURETOOSMALL;
    // Callbacks are only ever delivered through the caller's event queue.
    if (params.dwOptions != LINEINITIALIZEEXOPTION_USEHIDDENWINDOW)
        return LINEERR_INVALPARAM;
    // The version is read as well as written: a caller passing 0x00010004 is accepted and gets
    // kHighestVersion back.
    if (*apiVersion < kLowestVersion)
        return LINEERR_INCOMPATIBLEAPIVERSION;
    // Applications, lines and calls draw their handles from the same counter. Until it wraps, a
    // handle of one kind passed where another is expected finds no entry, instead of matching an
    // unrelated one.
    const HLINEAPP app = nextHandle_++;
    apps_.insert(app, App{callback, appName});
    *lineApp = app;
    *numDevs = deviceCount();
    *apiVersion = kHighestVersion;
    return 0;
}

qint32 LocalLineService::lineNegotiateAPIVersion(HLINEAPP lineApp, quint32 deviceID, quint32 apiLowVersion,
                                                 quint32 apiHighVersion, quint32 *apiVersion,
                                                 LINEEXTENSIONID *extensionID)
{
    if (!apps_.contains(lineApp))
        return LINEERR_INVALAPPHANDLE;
    if (deviceID >= deviceCount())
        return LINEERR_BADDEVICEID;
    if (apiVersion == nullptr || extensionID == nullptr)
        return LINEERR_INVALPOINTER;
    // The two ranges must overlap, and the highest version in both is chosen. A request for
    // 0x00010003 to 0x00030000 yields 0x00020002, while 0x00010000 to 0x00010004 yields
    // 0x00010004.
    if (apiLowVersion > apiHighVersion || apiHighVersion < kLowestVersion || apiLowVersion > kHighestVersion)
        return LINEERR_INCOMPATIBLEAPIVERSION;
    *apiVersion = std::min(apiHighVersion, kHighestVersion);
    *extensionID = LINEEXTENSIONID{};
    return 0;
}

// Asks the provider on each call and caches nothing here, so an application told of
// LINEDEVSTATE_CAPSCHANGE gets the current values by calling again.
qint32 LocalLineService::lineGetDevCaps(HLINEAPP lineApp, quint32 deviceID, quint32 apiVersion, quint32 extVersion,
                                        LINEDEVCAPS *caps)
{
    if (!apps_.contains(lineApp))
        return LINEERR_INVALAPPHANDLE;
    if (deviceID >= deviceCount())
        return LINEERR_BADDEVICEID;
    if (apiVersion < kLowestVersion || apiVersion > kHighestVersion)
        return LINEERR_INCOMPATIBLEAPIVERSION;
    if (extVersion != 0)
        return LINEERR_INCOMPATIBLEEXTVERSION;
    if (caps == nullptr)
        return LINEERR_INVALPOINTER;
    *caps = providers_[deviceID]->caps();
    return 0;
}

qint32 LocalLineService::lineOpen(HLINEAPP lineApp, quint32 deviceID, HLINE *line, quint32 apiVersion,
                                  quint32 extVersion, quintptr callbackInstance, quint32 privileges, quint32)
{
    if (!apps_.contains(lineApp))
        return LINEERR_INVALAPPHANDLE;
    if (deviceID >= deviceCount())
        return LINEERR_BADDEVICEID;
    if (line == nullptr)
        return LINEERR_INVALPOINTER;
    if (apiVersion < kLowestVersion || apiVersion > kHighestVersion)
        return LINEERR_INCOMPATIBLEAPIVERSION;
    if (extVersion != 0)
        return LINEERR_INCOMPATIBLEEXTVERSION;
    // At least one privilege is required and unknown bits are refused. Combinations such as
    // monitor with owner pass.
    if (privileges == 0 ||
        (privileges & ~(LINECALLPRIVILEGE_NONE | LINECALLPRIVILEGE_MONITOR | LINECALLPRIVILEGE_OWNER)) != 0)
        return LINEERR_INVALPRIVSELECT;
    // Caller ID does not depend on the media of the call, so every media mode is
    // accepted and every call is offered.
    LineProvider *p = providers_[deviceID].get();
    // Several lines can share a device, so the provider is opened only when it is not open yet.
    // lineClose is the counterpart that closes it after the last line.
    if (!p->isOpen()) {
        const qint32 rc = p->open();
        if (rc != 0)
            return rc;
    }
    // The line is registered only after the device has opened, so a failed open leaves no entry
    // behind. Calls offered earlier are not replayed: a new line gets handles only for calls
    // offered from now on.
    const HLINE h = nextHandle_++;
    lines_.insert(h, Line{lineApp, deviceID, callbackInstance, privileges});
    *line = h;
    return 0;
}

// Tells whether a line other than `except` uses the device, which lets lineClose ask before its
// own line has been removed.
bool LocalLineService::deviceOpenElsewhere(quint32 device, HLINE except) const
{
    for (auto it = lines_.cbegin(); it != lines_.cend(); ++it) {
        if (it.key() != except && it->device == device)
            return true;
    }
    return false;
}

void LocalLineService::forgetLine(HLINE line)
{
    // The line's calls go with it; their handles become invalid.
    for (auto it = calls_.begin(); it != calls_.end();) {
        if (it->line == line)
            it = calls_.erase(it);
        else
            ++it;
    }
    lines_.remove(line);
}

qint32 LocalLineService::lineClose(HLINE line)
{
    const auto it = lines_.constFind(line);
    if (it == lines_.cend())
        return LINEERR_INVALLINEHANDLE;
    // Copied out because forgetLine erases the entry the iterator points to.
    const quint32 device = it->device;
    const bool shared = deviceOpenElsewhere(device, line);
    forgetLine(line);
    // The provider closes after the line is forgotten, so signals it emits while closing no longer
    // find this line.
    if (!shared && providers_[device]->isOpen())
        providers_[device]->close();
    return 0;
}

qint32 LocalLineService::lineMakeCall(HLINE line, HCALL *call, const QString &destAddress, quint32)
{
    const auto it = lines_.constFind(line);
    if (it == lines_.cend())
        return LINEERR_INVALLINEHANDLE;
    if (call == nullptr)
        return LINEERR_INVALPOINTER;
    return providers_[it->device]->makeCall(destAddress);
}

qint32 LocalLineService::lineDrop(HCALL call, const QByteArray &userUserInfo)
{
    const auto it = calls_.constFind(call);
    if (it == calls_.cend())
        return LINEERR_INVALCALLHANDLE;
    // User-user information is not supported, so even one byte counts as too much.
    if (userUserInfo.size() > 0)
        return LINEERR_USERUSERINFOTOOBIG;
    // Ended calls stay in the table until deallocated, so a drop can arrive after the end. The
    // provider is not asked then. The reply is queued, so the application has the request number
    // from the return value before LINE_REPLY brings the same number.
    if (it->state == LINECALLSTATE_DISCONNECTED || it->state == LINECALLSTATE_IDLE) {
        // The caller has gone already: nothing left to do but confirm.
        const qint32 request = nextRequest();
        const Line &l = lines_.value(it->line);
        post(it->app, it->line, LINE_REPLY, l.instance, quintptr(request), 0, 0);
        return request;
    }
    return providers_[it->device]->drop(it->key);
}

qint32 LocalLineService::lineDeallocateCall(HCALL call)
{
    // Only this handle goes. The provider's call continues, as do the handles other lines hold for
    // it, and later signals simply no longer find this one.
    if (!calls_.remove(call))
        return LINEERR_INVALCALLHANDLE;
    return 0;
}

qint32 LocalLineService::lineGetCallInfo(HCALL call, LINECALLINFO *info)
{
    const auto it = calls_.constFind(call);
    if (it == calls_.cend())
        return LINEERR_INVALCALLHANDLE;
    if (info == nullptr)
        return LINEERR_INVALPOINTER;
    *info = it->info;
    // The state is kept beside the stored information, not in it, so it has to be filled into the
    // copy.
    info->dwCallState = it->state;
    return 0;
}

qint32 LocalLineService::lineConfigDialog(quint32 deviceID, QObject *owner, const QString &deviceClass)
{
    if (deviceID >= deviceCount())
        return LINEERR_BADDEVICEID;
    // An empty class is accepted as the line device itself; otherwise only "tapi/line" matches, in
    // upper or lower case.
    if (!deviceClass.isEmpty() && deviceClass.compare(QLatin1String("tapi/line"), Qt::CaseInsensitive) != 0)
        return LINEERR_INVALDEVICECLASS;
    return providers_[deviceID]->configDialog(owner);
}

qint32 LocalLineService::lineGetIcon(quint32 deviceID, const QString &deviceClass, QString *icon)
{
    if (deviceID >= deviceCount())
        return LINEERR_BADDEVICEID;
    if (!deviceClass.isEmpty() && deviceClass.compare(QLatin1String("tapi/line"), Qt::CaseInsensitive) != 0)
        return LINEERR_INVALDEVICECLASS;
    if (icon == nullptr)
        return LINEERR_INVALPOINTER;
    *icon = providers_[deviceID]->icon();
    return 0;
}

QString LocalLineService::lineGetOpenErrorText(quint32 deviceID) const
{
    return deviceID < deviceCount() ? providers_[deviceID]->openErrorText() : QString();
}

qint32 LocalLineService::lineShutdown(HLINEAPP lineApp)
{
    if (!apps_.contains(lineApp))
        return LINEERR_INVALAPPHANDLE;
    // Handles are collected first because lineClose removes entries from lines_, which would
    // invalidate an iterator walking it.
    QList<HLINE> mine;
    for (auto it = lines_.cbegin(); it != lines_.cend(); ++it) {
        if (it->app == lineApp)
            mine.append(it.key());
    }
    for (HLINE l : mine)
        lineClose(l);
    // From here on, messages still queued for this application find no entry in post and are
    // dropped.
    apps_.remove(lineApp);
    return 0;
}

qint32 LocalLineService::nextRequest()
{
    const qint32 r = nextRequest_;
    // Wraps from 2147483647 to 1, so request numbers stay positive and cannot be mistaken for the
    // 0 that other functions return on success.
    nextRequest_ = nextRequest_ == std::numeric_limits<qint32>::max() ? 1 : nextRequest_ + 1;
    return r;
}

void LocalLineService::post(HLINEAPP app, quint32 device, quint32 message, quintptr instance, quintptr p1, quintptr p2,
                            quintptr p3)
{
    // Delivered after the current call has returned; dropped when the
    // application has shut down meanwhile.
    QMetaObject::invokeMethod(
        this,
        [this, app, device, message, instance, p1, p2, p3] {
            // The application is looked up at delivery, not when posting, since it may be gone by
            // then. The instance value travels with the message, so the line need not exist any
            // more.
            const auto it = apps_.constFind(app);
            if (it == apps_.cend())
                return;
            it->callback(device, message, instance, p1, p2, p3);
        },
        Qt::QueuedConnection);
}

// Finds the handles that stand for one provider call, one per line that was offered it and has not
// released it. Both device and key must match, because two providers may use the same key.
// Returning a separate list lets callers change calls_ while going through it.
QList<HCALL> LocalLineService::callsFor(quint32 device, quint32 key) const
{
    QList<HCALL> out;
    for (auto it = calls_.cbegin(); it != calls_.cend(); ++it) {
        if (it->device == device && it->key == key)
            out.append(it.key());
    }
    return out;
}

void LocalLineService::setState(HCALL call, quint32 state, quint32 detail)
{
    // The handle must exist, as operator[] would otherwise create an empty call. The state changes
    // at once but the message is queued, so a callback can find a newer state than its message
    // reports.
    Call &c = calls_[call];
    c.state = state;
    const Line &l = lines_.value(c.line);
    post(c.app, call, LINE_CALLSTATE, l.instance, state, detail, 0);
}

void LocalLineService::onCallOffered(quint32 device, quint32 key)
{
    for (auto it = lines_.cbegin(); it != lines_.cend(); ++it) {
        if (it->device != device)
            continue;
        const HCALL h = nextHandle_++;
        Call c;
        c.line = it.key();
        c.app = it->app;
        c.device = device;
        c.key = key;
        calls_.insert(h, c);
        // The strongest privilege wins: a line opened as both monitor and owner is told it owns
        // the call.
        const quint32 privilege =
            (it->privileges & LINECALLPRIVILEGE_OWNER) ? LINECALLPRIVILEGE_OWNER : LINECALLPRIVILEGE_MONITOR;
        // Posted before the offering state, so the application learns the handle before the first
        // message that refers to it. Both are queued, so no callback can open or close lines
        // during this loop.
        post(it->app, it.key(), LINE_APPNEWCALL, it->instance, 0, h, privilege);
        setState(h, LINECALLSTATE_OFFERING, 0);
    }
}

void LocalLineService::onCallerId(quint32 device, quint32 key, const QByteArray &number, const QString &name,
                                  const QString &lineLabel, const QString &callKey)
{
    for (HCALL h : callsFor(device, key)) {
        Call &c = calls_[h];
        // Stored before the message is posted, so lineGetCallInfo called from the callback already
        // returns the number and name.
        c.info.CallerID = number;
        c.info.CallerIDName = name;
        c.info.LineLabel = lineLabel;
        c.info.CallKey = callKey;
        post(c.app, h, LINE_CALLINFO, lines_.value(c.line).instance, LINECALLINFOSTATE_CALLERID, 0, 0);
    }
}

void LocalLineService::onCallEnded(quint32 device, quint32 key, CallOutcome outcome, int ringSeconds)
{
    for (HCALL h : callsFor(device, key)) {
        Call &c = calls_[h];
        // A repeated end report for a finished call sends nothing and leaves its outcome as it
        // was.
        if (c.state == LINECALLSTATE_IDLE)
            continue;
        // Read with the call's information until the call is deallocated.
        c.info.Outcome = outcome;
        c.info.RingSeconds = ringSeconds;
        // Both states are set before either message is delivered. When the callback receives
        // LINECALLSTATE_DISCONNECTED, lineGetCallInfo already reports LINECALLSTATE_IDLE.
        setState(h, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL);
        setState(h, LINECALLSTATE_IDLE, 0);
    }
}

void LocalLineService::onServiceChanged(quint32 device, bool inService)
{
    postDeviceState(device, inService ? LINEDEVSTATE_INSERVICE : LINEDEVSTATE_OUTOFSERVICE);
}

void LocalLineService::postDeviceState(quint32 device, quint32 state)
{
    for (auto it = lines_.cbegin(); it != lines_.cend(); ++it) {
        if (it->device == device)
            post(it->app, it.key(), LINE_LINEDEVSTATE, it->instance, state, 0, 0);
    }
}

void LocalLineService::onDeviceFailed(quint32 device)
{
    qCDebug(lcLineService, "line device %u stopped working", device);
    // Lines are only notified. Their entries stay until lineClose or lineShutdown, which also
    // closes the provider if it is still open.
    for (auto it = lines_.cbegin(); it != lines_.cend(); ++it) {
        if (it->device == device)
            post(it->app, it.key(), LINE_CLOSE, it->instance, 0, 0, 0);
    }
}

} // namespace quorix
