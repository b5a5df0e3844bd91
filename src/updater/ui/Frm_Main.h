/*
 * Declares the widget that the updater talks to through IUpdateView, so that one object is both
 * the window on screen and the receiver of progress, status texts, questions and failures. It
 * holds its CUpdater in a unique_ptr, which ties the updater's life to the window's.
 */
#pragma once

#include "updater/Updater.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

namespace quorix {

// The updater's window: "升级程序" runs the whole update, "退出程序" (during an
// update "中断升级") leaves or stops the running transfer.
class TFrm_Main : public QWidget, public IUpdateView {
    Q_OBJECT
public:
    // askPassword answers the FTP password question; empty: a masked input box.
    explicit TFrm_Main(UpdaterSettings settings, std::function<QString()> askPassword = {}, QWidget *parent = nullptr);
    ~TFrm_Main() override;

    void onUpdate();
    void onLeaveOrStop();

    // Dereferences Updater_ without a test, so the pointer must be set before the first call; the
    // reference must not be kept longer than the window.
    CUpdater &Updater() { return *Updater_; }
    bool CancelRequested() const { return CancelRequested_; }

    // IUpdateView
    void WorkBegin(qint64 expected) override;
    bool Work(qint64 done, qint64 total) override;
    void WorkEnd() override;
    void SetStatus(const QString &text) override;
    void SetCaption(const QString &text) override;
    void SetWholeRange(int maximum) override;
    void StepWhole() override;
    QString AskFtpPassword() override;
    bool AskFetchSameVersion() override;
    HalfFetchedChoice AskHalfFetched() override;
    void ReportFailure(const QString &message) override;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void greetAndReadSettings();

    std::unique_ptr<CUpdater> Updater_;
    // Calling an empty std::function throws std::bad_function_call, so the default value has to be
    // tested for before a call.
    std::function<QString()> AskPassword_;
    QString ProgressFormat;
    bool CancelRequested_ = false;
    bool Shown_ = false;

    // These start as null, and a raw pointer by itself owns nothing.
    QLabel *picture = nullptr;
    QLabel *captionLabel = nullptr;
    QLabel *statusLabel = nullptr;
    QLabel *currentProgressLabel = nullptr;
    QProgressBar *currentProgress = nullptr;
    QLabel *wholeProgressLabel = nullptr;
    QProgressBar *wholeProgress = nullptr;
    QPushButton *updateButton = nullptr;
    QPushButton *leaveButton = nullptr;
};

} // namespace quorix
