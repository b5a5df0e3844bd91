#pragma once

#include "calllog/CallLogStore.h"
#include "platform/ProgramDir.h"

#include <QDateTime>
#include <QObject>
#include <QString>

namespace quorix {

// The calls missed since the history was last opened, for the tray icon. When
// it was opened is kept in sysset.ini ([HISTORY] SEEN, UTC), so the count
// lasts over a restart. Counted from the store's journal: none, none missed.
class MissedCalls : public QObject {
    Q_OBJECT
public:
    explicit MissedCalls(CallLogStore &log, const QString &settingsFile = SystemSettingsFile(),
                         QObject *parent = nullptr);

    int count() const { return count_; }
    // The history was opened now: every call so far has been seen. False when
    // the time could not be kept (the count starts again from now all the same).
    bool historyOpened();
    // Counts again, as after the journal changed under the store.
    void recount();

    static inline const QString kSection = QStringLiteral("HISTORY");
    static inline const QString kSeenKey = QStringLiteral("SEEN");

Q_SIGNALS:
    void changed(int count);

private:
    CallLogStore &log_;
    QString settingsFile_;
    QDateTime seen_; // invalid: the history was never opened
    int count_ = 0;
};

} // namespace quorix
