#pragma once

#include "callid/line/NetworkLineProvider.h"
#include "callid/line/ncid/NcidMessages.h"

#include <QHash>
#include <QTimer>

#include <memory>

class QTcpSocket;

namespace quorix {

// [NCID] in sysset.ini. No HOST: no NCID line.
struct NcidSettings {
    QString host;
    int port;

    static NcidSettings load();
};

// The NCID client: keeps one connection to a Network Caller ID server while
// the line is open and turns its announcements into calls. The server's
// replayed log (everything before "300") is history and is not reported.
class NcidLineProvider final : public NetworkLineProvider {
    Q_OBJECT
public:
    explicit NcidLineProvider(QObject *parent = nullptr);
    ~NcidLineProvider() override;

    qint32 open() override;
    void close() override;
    bool isOpen() const override { return open_; }

    bool isConnected() const;
    // Reconnection waits first, doubling up to most; a call the server never
    // ends is over after callTimeout without rings.
    void setReconnectDelays(int firstMs, int mostMs);
    void setCallTimeout(int ms) { callMs_ = ms; }

private:
    QString lineName() const override;
    QList<LineConfigField> settingsFields() const override;

    void connectNow();
    void onConnected();
    void onReadyRead();
    void onLost();
    void handleEvent(const NcidEvent &event);

    std::unique_ptr<QTcpSocket> socket_;
    QTimer reconnect_;
    QTimer connectTimeout_;
    NcidMessageReader reader_;
    // The call whose caller ID was announced last on each phone line.
    QHash<QString, quint32> announcedOn_;
    bool open_ = false;
    QString host_;
    int port_ = 0;
    int firstDelayMs_ = 1000;
    int mostDelayMs_ = 60000;
    int delayMs_ = 1000;
    int callMs_ = 8000;
};

} // namespace quorix
