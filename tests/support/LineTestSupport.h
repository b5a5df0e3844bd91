#pragma once

#include "callid/line/LineConfigDialogs.h"
#include "callid/line/LocalLineService.h"

#include <QList>
#include <QMap>
#include <QStringList>

namespace quorix::test {

// Registers with a line service, opens one of its devices and writes down
// every message in words: "APPNEWCALL", "OFFERING", "CALLERID 13800138000 张三",
// "DISCONNECTED", "IDLE", "CLOSE", "REPLY". The caller ID is read when its
// message arrives, as an application would. One recorder at a time.
class LineRecorder {
public:
    explicit LineRecorder(LocalLineService &service);
    ~LineRecorder();
    LineRecorder(const LineRecorder &) = delete;
    LineRecorder &operator=(const LineRecorder &) = delete;

    qint32 open(quint32 device);
    qint32 close();

    LocalLineService &service;
    HLINEAPP app = 0;
    HLINE line = 0;
    QStringList events;
    QList<HCALL> calls; // in order of offering
    QStringList states; // the line's device states, apart from the call events

private:
    static void callback(quint32 hDevice, quint32 message, quintptr instance, quintptr p1, quintptr p2, quintptr p3);
};

// Answers configuration dialogs from a queue of values (key -> value); an
// empty queue cancels. Each answer the check refuses is typed over by the
// next. Records each showing's caption and the values it showed, the check's
// refusals and the errors told.
class ScriptedLineConfigDialogs final : public ILineConfigDialogs {
public:
    ScriptedLineConfigDialogs();
    ~ScriptedLineConfigDialogs() override;
    ScriptedLineConfigDialogs(const ScriptedLineConfigDialogs &) = delete;
    ScriptedLineConfigDialogs &operator=(const ScriptedLineConfigDialogs &) = delete;

    bool edit(QObject *owner, const QString &caption, QList<LineConfigField> &fields,
              const LineConfigCheck &check) override;
    void showError(QObject *owner, const QString &text) override;

    QList<QMap<QString, QString>> answers;
    QStringList captions;
    QList<QMap<QString, QString>> shown;
    QStringList refusals;
    QStringList errors;

private:
    ILineConfigDialogs *previous_;
};

} // namespace quorix::test
