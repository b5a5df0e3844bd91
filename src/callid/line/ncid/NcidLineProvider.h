#pragma once

#include "callid/line/LineProvider.h"

#include <QHash>
#include <QTimer>

#include <memory>

class QTcpSocket;

namespace quorix {

// [NCID] in sysset.ini. No HOST: no NCID line.
struct NcidSettings {
    QString host;
    int port = 3333;

    static NcidSettings load();
};

// The NCID client: keeps one connection to a Network Caller ID server while
// the line is open and turns its announcements into calls. The server's
// replayed log (everything before "300") is history and is not reported.
class NcidLineProvider final : public LineProvider {
    Q_OBJECT
public:
    static constexpr int kMaxLineBytes = 1024;

    explicit NcidLineProvider(QObject *parent = nullptr);
    ~NcidLineProvider() override;

    LINEDEVCAPS caps() const override;
    qint32 open() override;
    void close() override;
    bool isOpen() const override { return open_; }
    qint32 configDialog(QObject *owner) override;

    bool isConnected() const;
    // Reconnection waits first, doubling up to most; a call the server never
    // ends is over after callTimeout without rings.
    void setReconnectDelays(int firstMs, int mostMs);
    void setCallTimeout(int ms) { callMs_ = ms; }

private:
    struct ActiveCall {
        quint32 key = 0;
        QTimer *timer = nullptr;
    };

    void connectNow();
    void onConnected();
    void onReadyRead();
    void onLost();
    void handleLine(const QByteArray &line);
    ActiveCall &callOn(const QString &label);
    void endCall(const QString &label);
    void endAllCalls(bool report);

    std::unique_ptr<QTcpSocket> socket_;
    QTimer reconnect_;
    QTimer connectTimeout_;
    QByteArray buffer_;
    bool skipping_ = false;
    bool started_ = false;
    bool open_ = false;
    QString host_;
    int port_ = 0;
    int firstDelayMs_ = 1000;
    int mostDelayMs_ = 60000;
    int delayMs_ = 1000;
    int callMs_ = 8000;
    quint32 nextKey_ = 1;
    QHash<QString, ActiveCall> calls_;
};

} // namespace quorix
