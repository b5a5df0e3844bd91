#pragma once

#include "platform/Error.h"
#include "platform/SerialPort.h"

#include <QByteArray>
#include <QList>
#include <QSet>

#include <functional>

namespace quorix::test {

// A serial port in memory, for what a pseudo-terminal cannot do: ring indicator
// and carrier-detect events, a port that never drains. Events are raised by the
// test, synchronously.
class FakeSerialPort final : public ISerialPort {
public:
    void SetCommPort(int port) override
    {
        if (open)
            throw Error(CommPortName(port_) + QStringLiteral(": port is open"));
        port_ = port;
    }
    int CommPort() const override { return port_; }
    bool PortOpen() const override { return open; }
    void SetPortOpen(bool wanted) override
    {
        if (wanted && !existing.contains(port_))
            throw Error(CommPortName(port_) + QStringLiteral(": No such device"));
        if (wanted && open)
            throw Error(CommPortName(port_) + QStringLiteral(": port already open"));
        if (wanted)
            openings.append(port_);
        open = wanted;
    }
    void Output(const QByteArray &text) override
    {
        if (!open)
            throw Error(CommPortName(port_) + QStringLiteral(": port is not open"));
        written += text;
        if (reply)
            inbound += reply(text);
    }
    int InBufferCount() const override { return int(inbound.size()); }
    int OutBufferCount() const override { return stuckOutput; }
    QByteArray Input() override
    {
        QByteArray text = inbound;
        inbound.clear();
        return text;
    }
    bool CDHolding() const override { return carrier; }

    void Raise(int commEvent) { RaiseComm(commEvent); }
    void Receive(const QByteArray &text)
    {
        inbound += text;
        RaiseComm(comEvReceive);
    }

    QSet<int> existing{1, 2, 3, 4, 5, 6, 7, 8};
    bool open = false;
    bool carrier = false;
    int stuckOutput = 0; // characters that never leave
    QByteArray written;
    QByteArray inbound;
    QList<int> openings;
    std::function<QByteArray(const QByteArray &)> reply; // what the modem answers to each write

private:
    int port_ = 1;
};

} // namespace quorix::test
