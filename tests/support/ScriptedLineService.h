#pragma once

#include "callid/line/LineService.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QStringList>

namespace quorix::test {

// A line service that answers from a script and writes down what it was
// asked. Devices it has no capabilities scripted for are named "线路<n>".
class ScriptedLineService final : public ILineService {
public:
    // How much the log says: every operation with all its arguments, or only
    // what a window decides (registration, open, close, calls, configuration).
    enum class LogDetail { Full, Brief };

    // The script.
    QList<qint32> initResults; // one per attempt; missing: 0
    HLINEAPP lineApp = 77;
    quint32 numDevs = 2;
    quint32 serviceVersion = 0x00020002;
    QMap<quint32, qint32> negotiateErrors;
    QMap<quint32, LINEDEVCAPS> caps;
    qint32 capsResult = 0;
    HLINE openedLine = 300;
    qint32 openResult = 0;
    qint32 closeResult = 0;
    HCALL outgoingCall = 400;
    qint32 makeCallResult = 5;
    qint32 dropResult = 6;
    qint32 configResult = 0;
    LINECALLINFO callInfo;               // for calls without their own below
    QMap<HCALL, LINECALLINFO> callInfos; // by call
    qint32 callInfoResult = 0;
    QString icon = QStringLiteral(":/line.png");

    // What happened.
    LogDetail detail = LogDetail::Full;
    QStringList log;
    QList<QPair<quint32, quint32>> initVersions; // (asked high version, attempt)
    LINECALLBACK callback = nullptr;
    quintptr instance = 0; // the callback instance of the last opened line
    int attempts = 0;

    qint32 lineInitializeEx(HLINEAPP *app, LINECALLBACK cb, const QString &appName, quint32 *devs, quint32 *apiVersion,
                            const LINEINITIALIZEEXPARAMS &params) override;
    qint32 lineNegotiateAPIVersion(HLINEAPP, quint32 deviceID, quint32 low, quint32 high, quint32 *apiVersion,
                                   LINEEXTENSIONID *ext) override;
    qint32 lineGetDevCaps(HLINEAPP, quint32 deviceID, quint32 apiVersion, quint32, LINEDEVCAPS *out) override;
    qint32 lineOpen(HLINEAPP app, quint32 deviceID, HLINE *line, quint32 apiVersion, quint32 extVersion,
                    quintptr instance, quint32 privileges, quint32 mediaModes) override;
    qint32 lineClose(HLINE line) override;
    qint32 lineMakeCall(HLINE line, HCALL *call, const QString &dest, quint32 country) override;
    qint32 lineDrop(HCALL call, const QByteArray &uui) override;
    qint32 lineDeallocateCall(HCALL call) override;
    qint32 lineGetCallInfo(HCALL call, LINECALLINFO *info) override;
    qint32 lineConfigDialog(quint32 deviceID, QObject *, const QString &deviceClass) override;
    qint32 lineGetIcon(quint32, const QString &, QString *out) override;
    qint32 lineShutdown(HLINEAPP app) override;

    // Delivers a message to the registered callback with the open line's
    // callback instance, as the service does from its event queue.
    void deliver(quint32 device, quint32 message, quintptr p1, quintptr p2 = 0, quintptr p3 = 0) const;

private:
    void write(const QString &full, const QString &brief = QString());
};

} // namespace quorix::test
