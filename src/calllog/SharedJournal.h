#pragma once

#include "calllog/CallJournal.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <memory>

class QTimer;

namespace quorix {

// Where the office's shared journal is: [JOURNAL] of sysset.ini. No HOST: the
// desk keeps its journal to itself.
struct SharedJournalSettings {
    QString Host;
    int Port = 5432;
    QString Database;
    QString User;
    QString Password; // kept protected in the file
    bool configured() const { return !Host.isEmpty(); }
};

// Reads [JOURNAL] of `fileName`. A password written there in clear (by hand)
// is stored protected on the way. A password that cannot be restored (another
// user's key) reads as empty, with the user's text in *problem.
SharedJournalSettings readSharedJournalSettings(const QString &fileName, QString *problem = nullptr);
// Writes [JOURNAL], the password protected. False when the file cannot be written.
bool writeSharedJournalSettings(const QString &fileName, const SharedJournalSettings &settings);

// The office's journal in a PostgreSQL database, one connection on the thread
// that makes the object (a connection belongs to its thread). A call is one row
// whatever the number of desks that saw it: its CallKey is unique, the row
// lists the desks. The program creates the tables and brings them up to date
// (journal_schema holds the version); tables of a newer version are only read.
class SharedJournal final : public JournalView {
public:
    static constexpr int kSchemaVersion = 2;
    static inline const QString kAwayText =
        QStringLiteral("无法连接共享来电记录库(PostgreSQL)，来电先记入本机记录库，连接恢复后自动补传。");
    static inline const QString kRefusedText = QStringLiteral(
        "共享来电记录库(PostgreSQL)拒绝登录：用户名或密码不对。来电先记入本机记录库，请在 sysset.ini 的 [JOURNAL] "
        "中改正，登录成功后自动补传。");
    static inline const QString kNewerText = QStringLiteral(
        "共享来电记录库由较新版本的程序建立，本程序只能查看，不能写入；来电先记入本机记录库，升级程序后补传。");
    static inline const QString kSchemaText =
        QStringLiteral("无法建立或升级共享来电记录库的表（数据库用户权限不够？），来电先记入本机记录库：");
    static inline const QString kNoDriverText =
        QStringLiteral("没有安装 PostgreSQL 数据库驱动(libqt6sql6-psql)，无法使用共享来电记录库。");

    explicit SharedJournal(const SharedJournalSettings &settings);
    ~SharedJournal() override;
    SharedJournal(const SharedJournal &) = delete;
    SharedJournal &operator=(const SharedJournal &) = delete;

    // Connects when not connected and brings the tables up to date; the
    // outcome in state() and error().
    JournalState connect();
    // Lets go of the connection (the server went away while in use).
    void disconnect();

    JournalState state() const override { return state_; }
    QString error() const override { return error_; }

    // Puts calls into the journal in one transaction: a call that is there
    // already (the same CallKey) gets the desk added, never a second row.
    // False, with the user's text in *error, when nothing was written.
    bool send(const QList<JournalCall> &calls, QString *error = nullptr);

    bool setNote(qint64 id, const QString &note, QString *error = nullptr) override;
    qint64 count(const JournalFilter &filter = {}) const override;
    QList<JournalCall> fetch(const JournalFilter &filter, JournalOrder order, bool descending, qint64 offset,
                             int limit) const override;
    QList<QPair<QString, int>> callsPerDay(const JournalFilter &filter) const override;
    QList<int> callsPerHour(const JournalFilter &filter) const override;
    QStringList lines() const override;
    QStringList desks() const override;

private:
    bool prepareSchema();
    // Takes the state and text of a failed connection or statement.
    void failWith(const QString &driverText);

    QString connection_;
    JournalState state_ = JournalState::Unusable;
    QString error_;
};

// Sends the calls of a desk's SQLite journal that are still to go to the
// shared journal, on a thread of its own: the road of a call never waits for
// the network. A call is marked sent only once the server has it; sending
// again after a failure never makes a second row. While the server is away it
// tries again after 1, 2, 4 ... up to 60 seconds.
class SharedJournalSender final : public QObject {
    Q_OBJECT
public:
    static constexpr int kBatch = 200;
    static constexpr int kLongestWaitMs = 60000;

    // Sends nothing before the first kick.
    SharedJournalSender(const QString &journalPath, const SharedJournalSettings &settings);
    ~SharedJournalSender() override;

    // Sends what is waiting, soon; from any thread.
    void kick();

Q_SIGNALS:
    // The shared journal works again (Writable, empty text) or not (the user's text).
    void stateChanged(quorix::JournalState state, const QString &text);
    // Calls reached the shared journal.
    void sent(int calls);

private:
    class Worker;
    QThread thread_;
    Worker *worker_;
};

} // namespace quorix
