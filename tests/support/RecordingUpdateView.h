#pragma once

#include "updater/Updater.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace quorix::test {

// Records what an update shows and answers the FTP password question;
// `onWork` may stop a transfer (return false) or act in the middle of one.
class RecordingUpdateView final : public IUpdateView {
public:
    void WorkBegin(qint64 expected) override
    {
        ++transfers;
        lastExpected = expected;
    }
    bool Work(qint64 done, qint64 total) override
    {
        lastDone = done;
        lastTotal = total;
        return onWork ? onWork(done) : true;
    }
    void WorkEnd() override {}
    void SetStatus(const QString &text) override { statuses.append(text); }
    void SetCaption(const QString &text) override { caption = text; }
    void SetWholeRange(int maximum) override { wholeMaximum = maximum; }
    void StepWhole() override { ++wholeSteps; }
    QString AskFtpPassword() override
    {
        ++passwordQuestions;
        return password;
    }

    std::function<bool(qint64)> onWork;
    QString password;
    int passwordQuestions = 0;
    int transfers = 0;
    qint64 lastExpected = -1;
    qint64 lastDone = 0;
    qint64 lastTotal = -1;
    QStringList statuses;
    QString caption;
    int wholeMaximum = 0;
    int wholeSteps = 0;
};

} // namespace quorix::test
