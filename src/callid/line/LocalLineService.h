/*
 * Declares the line service that applications call through ILineService and that owns the
 * providers behind it. Providers are registered first, then applications initialize, open lines
 * and receive call handles. The private records link these stages by handle and device number, and
 * the on... handlers translate provider signals into messages sent through post.
 */
#pragma once

#include "callid/line/LineProvider.h"
#include "callid/line/LineService.h"

#include <QHash>
#include <QObject>

#include <memory>
#include <vector>

namespace quorix {

// The program's own line service: line devices come from registered
// providers, numbered 0, 1, ... in registration order. Callbacks go through
// this object's event queue, on the thread it lives on.
class LocalLineService final : public QObject, public ILineService {
    Q_OBJECT
public:
    // The high half is the major version and the low half the minor one, so the range is 1.3 to
    // 2.2 and plain integer comparison orders versions correctly.
    static constexpr quint32 kLowestVersion = 0x00010003;
    static constexpr quint32 kHighestVersion = 0x00020002;

    explicit LocalLineService(QObject *parent = nullptr);
    ~LocalLineService() override;

    // Takes the provider; returns its device identifier.
    quint32 addProvider(std::unique_ptr<LineProvider> provider);
    quint32 deviceCount() const { return quint32(providers_.size()); }
    // The service keeps ownership; the result is null for an identifier no provider has.
    LineProvider *provider(quint32 deviceID) const;

    qint32 lineInitializeEx(HLINEAPP *lineApp, LINECALLBACK callback, const QString &appName, quint32 *numDevs,
                            quint32 *apiVersion, const LINEINITIALIZEEXPARAMS &params) override;
    qint32 lineNegotiateAPIVersion(HLINEAPP lineApp, quint32 deviceID, quint32 apiLowVersion, quint32 apiHighVersion,
                                   quint32 *apiVersion, LINEEXTENSIONID *extensionID) override;
    qint32 lineGetDevCaps(HLINEAPP lineApp, quint32 deviceID, quint32 apiVersion, quint32 extVersion,
                          LINEDEVCAPS *caps) override;
    qint32 lineOpen(HLINEAPP lineApp, quint32 deviceID, HLINE *line, quint32 apiVersion, quint32 extVersion,
                    quintptr callbackInstance, quint32 privileges, quint32 mediaModes) override;
    qint32 lineClose(HLINE line) override;
    qint32 lineMakeCall(HLINE line, HCALL *call, const QString &destAddress, quint32 countryCode) override;
    qint32 lineDrop(HCALL call, const QByteArray &userUserInfo) override;
    qint32 lineDeallocateCall(HCALL call) override;
    qint32 lineGetCallInfo(HCALL call, LINECALLINFO *info) override;
    qint32 lineConfigDialog(quint32 deviceID, QObject *owner, const QString &deviceClass) override;
    qint32 lineGetIcon(quint32 deviceID, const QString &deviceClass, QString *icon) override;
    qint32 lineShutdown(HLINEAPP lineApp) override;
    QString lineGetOpenErrorText(quint32 deviceID) const override;

private:
    struct App {
        LINECALLBACK callback = nullptr;
        QString name;
    };
    // One successful lineOpen. The instance value is the caller's own and is handed back with
    // messages about the line and its calls.
    struct Line {
        HLINEAPP app = 0;
        quint32 device = 0;
        quintptr instance = 0;
        quint32 privileges = 0;
    };
    // One line's view of a provider call. The application and device repeat what the line holds,
    // so messages and lookups need no detour through lines_.
    struct Call {
        HLINE line = 0;
        HLINEAPP app = 0;
        quint32 device = 0;
        // The provider's number for the call, unique at most within its device and distinct from
        // the HCALL applications see.
        quint32 key = 0;
        quint32 state = 0;
        LINECALLINFO info;
    };

    void onCallOffered(quint32 device, quint32 key);
    void onCallerId(quint32 device, quint32 key, const QByteArray &number, const QString &name,
                    const QString &lineLabel, const QString &callKey);
    void onCallEnded(quint32 device, quint32 key, CallOutcome outcome, int ringSeconds);
    void onDeviceFailed(quint32 device);
    void onServiceChanged(quint32 device, bool inService);
    // LINE_LINEDEVSTATE with `state` to every line open on the device.
    void postDeviceState(quint32 device, quint32 state);
    QList<HCALL> callsFor(quint32 device, quint32 key) const;
    // Records the state and posts LINE_CALLSTATE; the call must be in calls_.
    void setState(HCALL call, quint32 state, quint32 detail);
    void post(HLINEAPP app, quint32 device, quint32 message, quintptr instance, quintptr p1, quintptr p2, quintptr p3);
    qint32 nextRequest();
    bool deviceOpenElsewhere(quint32 device, HLINE except) const;
    void forgetLine(HLINE line);

    // The position is the device identifier, so this only grows.
    std::vector<std::unique_ptr<LineProvider>> providers_;
    QHash<HLINEAPP, App> apps_;
    QHash<HLINE, Line> lines_;
    QHash<HCALL, Call> calls_;
    // Shared by all three kinds of handle. Starting at 1 keeps 0 free as the unset value in the
    // records above.
    quint32 nextHandle_ = 1;
    qint32 nextRequest_ = 1;
};

} // namespace quorix
