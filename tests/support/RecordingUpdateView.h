#pragma once

#include "updater/Updater.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace quorix::test {

// Records what an update shows and reports, and answers its questions (the
// questions asked are recorded by name, in order); `onWork` may stop a
// transfer (return false) or act in the middle of one.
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
    bool AskFetchSameVersion() override
    {
        questions.append(QStringLiteral("same version"));
        return fetchSameVersion;
    }
    HalfFetchedChoice AskHalfFetched() override
    {
        questions.append(QStringLiteral("half fetched"));
        return halfFetched;
    }
    void ReportFailure(const QString &message) override { failures.append(message); }

    std::function<bool(qint64)> onWork;
    QString password;
    bool fetchSameVersion = true;
    HalfFetchedChoice halfFetched = HalfFetchedChoice::Continue;
    int passwordQuestions = 0;
    QStringList questions;
    QStringList failures;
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
