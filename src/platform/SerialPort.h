#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <thread>

class QSocketNotifier;

namespace quorix {

// CommEvent values of the port's single event.
enum CommEventCode : int {
    comEvReceive = 2, // characters received
    comEvCD = 5,      // carrier-detect line changed
    comEvRing = 6,    // ring indicator
};

inline constexpr int kFirstCommPort = 1;
inline constexpr int kLastCommPort = 8;

// The serial port as the modem control sees it: a port number 1..8 (COM1..COM8),
// open/close, write, the counts of characters waiting each way, read, the carrier
// state and one event. Every event is raised on the thread the port lives on.
// Failures are thrown as quorix::Error with a text that names the port.
class ISerialPort : public QObject {
    Q_OBJECT
public:
    explicit ISerialPort(QObject *parent = nullptr) : QObject(parent) {}
    ~ISerialPort() override = default;

    // Set only while the port is closed (throws otherwise).
    virtual void SetCommPort(int port) = 0;
    virtual int CommPort() const = 0;

    virtual bool PortOpen() const = 0;
    // Opening a port that does not exist or is in use throws; closing a closed port does nothing.
    virtual void SetPortOpen(bool open) = 0;

    // Queues the text for sending at once; throws while the port is closed.
    virtual void Output(const QByteArray &text) = 0;
    virtual int InBufferCount() const = 0;
    virtual int OutBufferCount() const = 0;
    // All received characters waiting, removed from the port.
    virtual QByteArray Input() = 0;
    virtual bool CDHolding() const = 0;

    // CommEvent of the event being raised (or last raised).
    int CommEvent() const { return commEvent_; }

Q_SIGNALS:
    void OnComm(int commEvent);
    // The device went away under an open port (a USB modem unplugged): the port
    // has closed itself; the text names the port and the system's reason.
    void DeviceLost(const QString &message);

protected:
    void RaiseComm(int commEvent)
    {
        commEvent_ = commEvent;
        Q_EMIT OnComm(commEvent);
    }

private:
    int commEvent_ = 0;
};

// "COM3"
QString CommPortName(int port);

// The device path behind COMn: the key COMn of the section [PORTS] in sysset.ini,
// else the next system serial device not named by a key (USB modems /dev/ttyACM*,
// /dev/ttyUSB* first, then the real /dev/ttyS* ports). Empty: COMn has no device.
QString CommPortDevice(int port);

// The serial devices the system reports, in the order ports take them.
QStringList SystemSerialDevices();
// The same scan over given folders (the system's are /dev and /sys/class/tty).
QStringList ListSerialDevices(const QString &devDir, const QString &sysTtyDir);
// Tests replace the system's list; an empty function restores it.
void setSystemSerialDevicesOverride(std::function<QStringList()> lister);

// The port over a POSIX terminal device: 9600 8N1, raw, DTR on, no flow control,
// opened exclusively (TIOCEXCL and flock). Received characters raise event 2 as
// they arrive; ring indicator and carrier-detect changes come from a helper thread
// waiting on the status lines and are handed to this object's thread. Devices
// without status lines (pseudo-terminals) simply raise no such events.
class PosixSerialPort final : public ISerialPort {
    Q_OBJECT
public:
    explicit PosixSerialPort(QObject *parent = nullptr);
    ~PosixSerialPort() override;

    void SetCommPort(int port) override;
    int CommPort() const override { return port_; }
    bool PortOpen() const override { return fd_ >= 0; }
    void SetPortOpen(bool open) override;
    void Output(const QByteArray &text) override;
    int InBufferCount() const override;
    int OutBufferCount() const override;
    QByteArray Input() override;
    bool CDHolding() const override;

    // The device path of the open port (empty while closed).
    QString DevicePath() const { return openPath_; }

private:
    void open();
    void close();
    QString label() const;
    [[noreturn]] void fail(int error) const;
    void onReadable();
    void onWritable();
    int flushPending() const; // 0 or the errno of a failed write
    void deviceLost(int error);
    void startLineWatcher();
    void stopLineWatcher();
    void lineWatcher(int fd, quint64 generation);
    void lineEvent(quint64 generation, int commEvent);

    int port_ = 1;
    int fd_ = -1;
    QString openPath_;
    QSocketNotifier *readNotifier_ = nullptr; // children; released with deleteLater
    QSocketNotifier *writeNotifier_ = nullptr;
    mutable QByteArray pendingOut_; // not yet taken by the driver
    QByteArray pendingIn_;          // read while probing a readable port
    std::thread watcher_;
    std::atomic<bool> stopWatcher_{false};
    std::atomic<bool> watcherDone_{true};
    quint64 generation_ = 0; // drops status-line events of an earlier opening
};

} // namespace quorix
