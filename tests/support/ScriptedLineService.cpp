/*
 * Plays the part of a telephony line service for tests. Each operation usually logs its arguments
 * first and then returns the result scripted in the public fields, so refused requests show up in
 * the log too. Initialization and opening a line also store the callback and its instance value,
 * which deliver() uses to send messages back to the code under test. A test therefore has to let
 * that code initialize before it calls deliver().
 */
#include "support/ScriptedLineService.h"

#include <QTest>

#include <algorithm>

namespace quorix::test {

// An operation that passes no brief text leaves no trace in a Brief log.
void ScriptedLineService::write(const QString &full, const QString &brief)
{
    if (detail == LogDetail::Full)
        log << full;
    else if (!brief.isEmpty())
        log << brief;
}

qint32 ScriptedLineService::lineInitializeEx(HLINEAPP *app, LINECALLBACK cb, const QString &appName, quint32 *devs,
                                             quint32 *apiVersion, const LINEINITIALIZEEXPARAMS &params)
{
    write(QStringLiteral("init %1 %2 %3").arg(appName).arg(params.dwTotalSize).arg(params.dwOptions),
          QStringLiteral("init"));
    // Recorded before the counter goes up, so the first call is stored as attempt 0, together with
    // the version the caller asked for.
    initVersions.append({*apiVersion, quint32(attempts)});
    // With initResults holding one error, the first call returns that error and the second, past
    // the end of the list, returns 0.
    const qint32 rc = attempts < initResults.size() ? initResults.at(attempts) : 0;
    ++attempts;
    // A failed attempt registers no callback and leaves the caller's outputs as they were.
    if (rc != 0)
        return rc;
    callback = cb;
    *app = lineApp;
    *devs = numDevs;
    *apiVersion = serviceVersion;
    return 0;
}

qint32 ScriptedLineService::lineNegotiateAPIVersion(HLINEAPP, quint32 deviceID, quint32 low, quint32 high,
                                                    quint32 *apiVersion, LINEEXTENSIONID *ext)
{
    write(QStringLiteral("negotiate %1 %2 %3").arg(deviceID).arg(low, 0, 16).arg(high, 0, 16));
    // Without a scripted error the device's version is 0x00010004 plus its ID, capped at the
    // highest version asked for. With high 0x00020002, device 1 gives 0x00010005; with high
    // 0x00010003 it gives 0x00010003. The low bound is only logged.
    if (negotiateErrors.contains(deviceID))
        return negotiateErrors.value(deviceID);
    *apiVersion = std::min<quint32>(high, 0x00010004 + deviceID);
    ext->dwExtensionID0 = deviceID;
    return 0;
}

qint32 ScriptedLineService::lineGetDevCaps(HLINEAPP, quint32 deviceID, quint32 apiVersion, quint32, LINEDEVCAPS *out)
{
    write(QStringLiteral("caps %1 %2").arg(deviceID).arg(apiVersion, 0, 16));
    if (capsResult != 0)
        return capsResult;
    if (caps.contains(deviceID)) {
        *out = caps.value(deviceID);
    } else {
        // Unscripted devices still get distinct names and permanent IDs: device 1 has the ID 101.
        // The other fields keep what the caller put in.
        out->LineName = QStringLiteral("线路%1").arg(deviceID);
        out->dwPermanentLineID = 100 + deviceID;
    }
    return 0;
}

qint32 ScriptedLineService::lineOpen(HLINEAPP app, quint32 deviceID, HLINE *line, quint32 apiVersion,
                                     quint32 extVersion, quintptr instance, quint32 privileges, quint32 mediaModes)
{
    // The instance value may differ from run to run, so the log only tells whether it was given
    // ("i") or not ("0"). That keeps expected log lines stable.
    write(QStringLiteral("open %1 %2 %3 %4 %5 %6 %7")
              .arg(app)
              .arg(deviceID)
              .arg(apiVersion, 0, 16)
              .arg(extVersion)
              .arg(instance != 0 ? QStringLiteral("i") : QStringLiteral("0"))
              .arg(privileges, 0, 16)
              .arg(mediaModes, 0, 16),
          QStringLiteral("open %1 %2 %3").arg(deviceID).arg(privileges, 0, 16).arg(mediaModes, 0, 16));
    if (openResult != 0)
        return openResult;
    *line = openedLine;
    // The parameter hides the field of the same name, hence this->. A refused open does not get
    // here and keeps the earlier instance.
    this->instance = instance;
    return 0;
}

qint32 ScriptedLineService::lineClose(HLINE line)
{
    write(QStringLiteral("close %1").arg(line), QStringLiteral("close %1").arg(line));
    return closeResult;
}

qint32 ScriptedLineService::lineMakeCall(HLINE line, HCALL *call, const QString &dest, quint32 country)
{
    write(QStringLiteral("makecall %1 %2 %3").arg(line).arg(dest).arg(country),
          QStringLiteral("makecall %1").arg(dest));
    // Only a positive result hands out a call handle; with 0 or a negative one *call is left
    // alone.
    if (makeCallResult > 0)
        *call = outgoingCall;
    return makeCallResult;
}

qint32 ScriptedLineService::lineDrop(HCALL call, const QByteArray &uui)
{
    // Of the user data only its size is logged.
    write(QStringLiteral("drop %1 %2").arg(call).arg(uui.size()), QStringLiteral("drop %1").arg(call));
    return dropResult;
}

qint32 ScriptedLineService::lineDeallocateCall(HCALL call)
{
    write(QStringLiteral("dealloc %1").arg(call));
    return 0;
}

qint32 ScriptedLineService::lineGetCallInfo(HCALL call, LINECALLINFO *info)
{
    write(QStringLiteral("callinfo %1").arg(call));
    // On success, a call without an entry in callInfos gets the shared callInfo.
    if (callInfoResult != 0)
        return callInfoResult;
    *info = callInfos.value(call, callInfo);
    return 0;
}

qint32 ScriptedLineService::lineConfigDialog(quint32 deviceID, QObject *, const QString &deviceClass)
{
    write(QStringLiteral("config %1 [%2]").arg(deviceID).arg(deviceClass), QStringLiteral("config %1").arg(deviceID));
    return configResult;
}

// Not logged at any level of detail.
qint32 ScriptedLineService::lineGetIcon(quint32, const QString &, QString *out)
{
    *out = icon;
    return 0;
}

qint32 ScriptedLineService::lineShutdown(HLINEAPP app)
{
    write(QStringLiteral("shutdown %1").arg(app));
    return 0;
}

void ScriptedLineService::deliver(quint32 device, quint32 message, quintptr p1, quintptr p2, quintptr p3) const
{
    // QVERIFY marks the test as failed and returns from this function, so a missing callback is
    // not called.
    QVERIFY(callback != nullptr);
    callback(device, message, instance, p1, p2, p3);
}

} // namespace quorix::test
