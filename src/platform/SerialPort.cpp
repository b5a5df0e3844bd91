/*
 * Maps COM numbers to Linux tty devices and drives one such device as an event-raising serial
 * port. A number is resolved through the PORTS section of the settings, or by its rank among the
 * devices no key claims. Once open, socket notifiers report incoming data and room for output on
 * the object's own thread, while a second thread blocks on the modem status lines and queues its
 * findings back to it. A generation number, raised at each open and close, ties those queued
 * findings to the opening they came from. Closing stops that thread before the descriptor goes
 * away.
 */
#include "platform/SerialPort.h"

#include "platform/Error.h"
#include "platform/PrivateProfile.h"
#include "platform/ProgramDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>

#include <fcntl.h>
#include <linux/serial.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace quorix {
namespace {

std::function<QStringList()> &devicesOverride()
{
    static std::function<QStringList()> lister;
    return lister;
}

// Ports without a key take devices in this order; within a kind by number.
QStringList devicesOfKind(const QString &devDir, const QString &prefix)
{
    // Device nodes are not regular files, so QDir::System is needed to have them listed.
    const QStringList names = QDir(devDir).entryList({prefix + QLatin1Char('*')}, QDir::System | QDir::Files);
    QList<std::pair<uint, QString>> numbered;
    for (const QString &name : names) {
        bool isNumber = false;
        // Comparing numbers puts ttyUSB2 before ttyUSB10, which a sort by name would not; a name
        // whose rest is not a plain number is left out.
        const uint number = QStringView(name).mid(prefix.size()).toUInt(&isNumber);
        if (isNumber)
            numbered.append({number, name});
    }
    std::sort(numbered.begin(), numbered.end());
    QStringList paths;
    for (const auto &entry : numbered)
        paths.append(devDir + QLatin1Char('/') + entry.second);
    return paths;
}

// Every PC has device nodes for legacy serial ports whether or not a UART is
// behind them; the serial core reports type 0 (unknown) for the empty ones.
bool isRealLegacyPort(const QString &sysTtyDir, const QString &path)
{
    QFile type(sysTtyDir + QLatin1Char('/') + path.section(QLatin1Char('/'), -1) + QStringLiteral("/type"));
    if (!type.open(QIODevice::ReadOnly))
        return false;
    return type.readAll().trimmed().toInt() != 0;
}

QString errorText(int error) { return qt_error_string(error); }

// Interrupts the status-line wait when the port closes.
int wakeSignal() { return SIGRTMIN + 5; }

// A real-time signal without a handler ends the process, so this must run before the first wake
// signal is sent. The handler is shared by the whole process, hence set once.
void installWakeHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa = {};
        sa.sa_handler = [](int) {};
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0; // no SA_RESTART: the blocked ioctl must return EINTR
        sigaction(wakeSignal(), &sa, nullptr);
    });
}

} // namespace

QString CommPortName(int port) { return QStringLiteral("COM%1").arg(port); }

QStringList SystemSerialDevices()
{
    if (devicesOverride())
        return devicesOverride()();
    return ListSerialDevices(QStringLiteral("/dev"), QStringLiteral("/sys/class/tty"));
}

QStringList ListSerialDevices(const QString &devDir, const QString &sysTtyDir)
{
    QStringList devices = devicesOfKind(devDir, QStringLiteral("ttyACM"));
    devices += devicesOfKind(devDir, QStringLiteral("ttyUSB"));
    for (const QString &path : devicesOfKind(devDir, QStringLiteral("ttyS"))) {
        if (isRealLegacyPort(sysTtyDir, path))
            devices.append(path);
    }
    return devices;
}

void setSystemSerialDevicesOverride(std::function<QStringList()> lister) { devicesOverride() = std::move(lister); }

// Settles a port by its own key first, else by rank. Say COM2 is set to /dev/ttyUSB0, COM1 and
// COM3 have no key, and the system lists ttyUSB0, ttyUSB1 and ttyS0: ttyUSB0 is taken, COM1 gets
// ttyUSB1, and COM3, with one keyless port before it, gets ttyS0. The result is empty for a number
// out of range or when the free devices run out.
QString CommPortDevice(int port)
{
    if (port < kFirstCommPort || port > kLastCommPort)
        return {};
    const PrivateProfile::Snapshot ini(SystemSettingsFile());
    // Entry n-1 belongs to COMn; an empty entry means the port has no key.
    QStringList mapped;
    for (int n = kFirstCommPort; n <= kLastCommPort; ++n)
        mapped.append(ini.readString(QStringLiteral("PORTS"), CommPortName(n), QString(), 260).trimmed());
    if (!mapped[port - 1].isEmpty())
        return mapped[port - 1];

    // A key may name the device through a link (/dev/serial/by-id/...): compare what it leads to.
    auto resolved = [](const QString &path) {
        // The canonical path is empty for a device that is not there now; the path as written then
        // stands in for it.
        const QString target = QFileInfo(path).canonicalFilePath();
        return target.isEmpty() ? path : target;
    };
    QStringList taken;
    for (const QString &path : std::as_const(mapped)) {
        if (!path.isEmpty())
            taken.append(resolved(path));
    }
    QStringList free = SystemSerialDevices();
    free.removeIf([&](const QString &device) { return taken.contains(resolved(device)); });
    qsizetype rank = 0;
    for (int n = kFirstCommPort; n < port; ++n) {
        if (mapped[n - 1].isEmpty())
            ++rank;
    }
    return rank < free.size() ? free[rank] : QString();
}

PosixSerialPort::PosixSerialPort(QObject *parent) : ISerialPort(parent) {}

PosixSerialPort::~PosixSerialPort() { close(); }

void PosixSerialPort::SetCommPort(int port)
{
    if (PortOpen())
        throw Error(label() + QStringLiteral(": the port number cannot change while the port is open"));
    port_ = port;
}

// Closing a closed port does nothing, but opening an open one throws.
void PosixSerialPort::SetPortOpen(bool open)
{
    if (open == PortOpen()) {
        if (open)
            throw Error(label() + QStringLiteral(": port already open"));
        return;
    }
    if (open)
        this->open();
    else
        close();
}

QString PosixSerialPort::label() const
{
    return openPath_.isEmpty() ? CommPortName(port_)
                               : CommPortName(port_) + QStringLiteral(" (") + openPath_ + QLatin1Char(')');
}

void PosixSerialPort::fail(int error) const { throw Error(label() + QStringLiteral(": ") + errorText(error)); }

// Opens in steps that each give up by throwing; fd_ is set only after the last step that can give
// up, so a failed open leaves the port closed.
void PosixSerialPort::open()
{
    const QString path = CommPortDevice(port_);
    if (path.isEmpty())
        throw Error(CommPortName(port_) + QStringLiteral(": ") + errorText(ENODEV));
    openPath_ = path;
    auto giveUp = [this](int fd, int error) {
        if (fd >= 0)
            ::close(fd);
        // The text is built before openPath_ is cleared, because label() takes the device path
        // from there.
        const QString text = label() + QStringLiteral(": ") + errorText(error);
        openPath_.clear();
        throw Error(text);
    };

    // O_NONBLOCK keeps the open from waiting for a carrier and later reads and writes from
    // blocking; O_NOCTTY keeps the device from becoming the controlling terminal; O_CLOEXEC keeps
    // started programs from inheriting the descriptor, and the lock with it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        giveUp(-1, errno);
    // A key can name any path, so a file that is no terminal is turned away here.
    if (!isatty(fd))
        giveUp(fd, ENOTTY);
    // The lock keeps out other programs that follow the same rule (root ignores TIOCEXCL).
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        giveUp(fd, errno == EWOULDBLOCK ? EBUSY : errno);
    if (ioctl(fd, TIOCEXCL) != 0)
        giveUp(fd, errno);

    termios tio = {};
    if (tcgetattr(fd, &tio) != 0)
        giveUp(fd, errno);
    // Raw mode passes bytes unchanged: no echo, no line editing, no translation of line ends.
    cfmakeraw(&tio);
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    // CLOCAL keeps a dropped carrier from hanging up the terminal; HUPCL lowers the modem lines at
    // the last close.
    tio.c_cflag |= CS8 | CREAD | CLOCAL | HUPCL;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        // The ioctl below may overwrite errno, so the cause is saved first.
        const int error = errno;
        ioctl(fd, TIOCNXCL);
        giveUp(fd, error);
    }
    int dtr = TIOCM_DTR;
    ioctl(fd, TIOCMBIS, &dtr); // a pseudo-terminal has no DTR line
    // Drops bytes that arrived or were queued before the settings above took hold.
    tcflush(fd, TCIOFLUSH);

    fd_ = fd;
    ++generation_;
    readNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(readNotifier_, &QSocketNotifier::activated, this, &PosixSerialPort::onReadable);
    writeNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
    // A serial line can nearly always take more, so this notifier would fire without pause; it is
    // on only while output is left over.
    writeNotifier_->setEnabled(false);
    connect(writeNotifier_, &QSocketNotifier::activated, this, &PosixSerialPort::onWritable);
    startLineWatcher();
}

void PosixSerialPort::close()
{
    if (fd_ < 0)
        return;
    stopLineWatcher();
    // Notifiers may be closing from inside their own signal.
    for (QSocketNotifier *notifier : {readNotifier_, writeNotifier_}) {
        // deleteLater leaves the notifier alive until the event loop runs, so it is switched off
        // before its descriptor is closed.
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
    readNotifier_ = nullptr;
    writeNotifier_ = nullptr;
    // The exclusive mark belongs to the terminal and not to this descriptor, so it could outlast
    // the close if another process still has the device open.
    ioctl(fd_, TIOCNXCL);
    ::close(fd_); // also releases the flock
    fd_ = -1;
    ++generation_;
    openPath_.clear();
    pendingOut_.clear();
    pendingIn_.clear();
}

// Text joins the end of the queue, which keeps the order of earlier leftovers. If the driver takes
// 6 of 10 bytes, the other 4 wait for onWritable().
void PosixSerialPort::Output(const QByteArray &text)
{
    if (!PortOpen())
        throw Error(label() + QStringLiteral(": port is not open"));
    pendingOut_ += text;
    if (const int error = flushPending())
        fail(error);
    if (!pendingOut_.isEmpty())
        writeNotifier_->setEnabled(true);
}

// Returns 0 both when all is written and when the driver is full; callers tell the two apart by
// looking at pendingOut_. A write that takes nothing without an error counts as EIO, so the loop
// cannot spin.
int PosixSerialPort::flushPending() const
{
    while (fd_ >= 0 && !pendingOut_.isEmpty()) {
        const ssize_t written = ::write(fd_, pendingOut_.constData(), size_t(pendingOut_.size()));
        if (written > 0) {
            pendingOut_.remove(0, written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && errno == EAGAIN) {
            return 0;
        } else {
            return written < 0 ? errno : EIO;
        }
    }
    return 0;
}

void PosixSerialPort::onWritable()
{
    flushPending();
    if (writeNotifier_ && pendingOut_.isEmpty())
        writeNotifier_->setEnabled(false);
}

int PosixSerialPort::InBufferCount() const
{
    if (fd_ < 0)
        return 0;
    int waiting = 0;
    if (ioctl(fd_, FIONREAD, &waiting) != 0)
        waiting = 0;
    // Bytes already taken over by onReadable() count along with those still in the driver.
    return int(pendingIn_.size()) + waiting;
}

int PosixSerialPort::OutBufferCount() const
{
    if (fd_ < 0)
        return 0;
    // Hands over what the driver will take first; with 3 bytes still held here and 5 in the driver
    // the count is 8.
    flushPending();
    int queued = 0;
    if (ioctl(fd_, TIOCOUTQ, &queued) != 0)
        queued = 0;
    return int(pendingOut_.size()) + queued;
}

QByteArray PosixSerialPort::Input()
{
    // These bytes were read earlier than anything still in the driver, so they go first.
    QByteArray text = std::move(pendingIn_);
    pendingIn_.clear();
    if (fd_ < 0)
        return text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got > 0)
            text.append(buffer, got);
        else if (got < 0 && errno == EINTR)
            continue;
        else
            break; // drained, or a lost device that the read notifier reports
    }
    return text;
}

bool PosixSerialPort::CDHolding() const
{
    int bits = 0;
    return fd_ >= 0 && ioctl(fd_, TIOCMGET, &bits) == 0 && (bits & TIOCM_CD);
}

void PosixSerialPort::onReadable()
{
    if (fd_ < 0)
        return;
    int waiting = 0;
    if (ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0) {
        // The bytes stay in the driver until Input() fetches them, and the notifier fires again
        // for as long as some remain.
        RaiseComm(comEvReceive);
        return;
    }
    // Readable with nothing counted: data the count missed, or a hang-up.
    char buffer[4096];
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got > 0) {
        // This read has removed the bytes from the driver, so they are kept for Input().
        pendingIn_.append(buffer, got);
        RaiseComm(comEvReceive);
    } else if (got == 0) {
        deviceLost(ENODEV);
    } else if (errno != EAGAIN && errno != EINTR) {
        deviceLost(errno);
    }
}

void PosixSerialPort::deviceLost(int error)
{
    // close() clears the path that label() shows, so the text is made first; the signal goes out
    // last, when receivers find the port already closed.
    const QString text = label() + QStringLiteral(": ") + errorText(error);
    close();
    Q_EMIT DeviceLost(text);
}

void PosixSerialPort::startLineWatcher()
{
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) != 0)
        return; // no status lines
    installWakeHandler();
    // Both flags are reset before the thread starts, since it reads one and sets the other.
    stopWatcher_ = false;
    watcherDone_ = false;
    watcher_ = std::thread(&PosixSerialPort::lineWatcher, this, fd_, generation_);
}

// Returns only when the thread has ended, so close() can release the descriptor without the thread
// still using its number.
void PosixSerialPort::stopLineWatcher()
{
    if (!watcher_.joinable())
        return;
    stopWatcher_ = true;
    // The signal may land just before the thread blocks again: repeat until it has left.
    while (!watcherDone_) {
        pthread_kill(watcher_.native_handle(), wakeSignal());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    watcher_.join();
}

// Runs on the watcher thread with its own copies of descriptor and generation. It compares line
// levels and, where the driver has them, change counters, because a short pulse can leave the
// levels as they were.
void PosixSerialPort::lineWatcher(int fd, quint64 generation)
{
    serial_icounter_struct before = {};
    const bool counted = ioctl(fd, TIOCGICOUNT, &before) == 0;
    int lines = 0;
    ioctl(fd, TIOCMGET, &lines);
    while (!stopWatcher_) {
        // Sleeps until ring or carrier changes; the wake signal ends it with EINTR, and the loop
        // then checks stopWatcher_ again.
        if (ioctl(fd, TIOCMIWAIT, TIOCM_RNG | TIOCM_CD) != 0) {
            if (errno == EINTR)
                continue;
            break; // device gone or no support; the read side reports a loss
        }
        int now = 0;
        if (ioctl(fd, TIOCMGET, &now) != 0)
            break;
        serial_icounter_struct after = {};
        const bool countedNow = counted && ioctl(fd, TIOCGICOUNT, &after) == 0;
        const bool ringBefore = lines & TIOCM_RNG;
        const bool ringNow = now & TIOCM_RNG;
        // One event per ring: at its rising edge, or for a whole pulse that came and
        // went between two looks (drivers that count only the trailing edge).
        const bool ring =
            (ringNow && !ringBefore) || (!ringNow && !ringBefore && countedNow && after.rng != before.rng);
        const bool carrier = ((now ^ lines) & TIOCM_CD) || (countedNow && after.dcd != before.dcd);
        lines = now;
        if (countedNow)
            before = after;
        for (int event : {carrier ? int(comEvCD) : 0, ring ? int(comEvRing) : 0}) {
            if (event)
                QMetaObject::invokeMethod(
                    this, [this, generation, event] { lineEvent(generation, event); }, Qt::QueuedConnection);
        }
    }
    watcherDone_ = true;
}

// An event may still be queued when the port closes. If it was noted under generation 5, closing
// makes that 6 and reopening 7, so it is dropped.
void PosixSerialPort::lineEvent(quint64 generation, int commEvent)
{
    if (generation == generation_ && PortOpen())
        RaiseComm(commEvent);
}

} // namespace quorix
