#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QString>

#include <chrono>

class QFile;

namespace quorix {

struct TransferRequest;

// A transfer gives up when it cannot connect in `Connect`, or when, once
// connected, no byte arrives for `Stall`, or when it has not ended within
// `Deadline` plus one second for every `MinRate` bytes it may take in (its
// limit), so that a server trickling just fast enough never to stall is
// bounded too; each has its own message.
struct TransferTimeouts {
    std::chrono::milliseconds Connect{30000};
    std::chrono::seconds Stall{60};
    std::chrono::milliseconds Deadline{60000};
    qint64 MinRate = 2048; // bytes per second
};

// TooLarge: the server sent more than the transfer's limit; what came beyond
// the limit was not taken in. WriteFailed: the file could not take what came;
// the message is the system's reason, for the caller to name the file with.
enum class TransferFailure { Failed, Aborted, TooLarge, WriteFailed };

class TransferError : public Error {
public:
    TransferError(TransferFailure kind, QString message) : Error(std::move(message)), kind_(kind) {}
    TransferFailure kind() const { return kind_; }

private:
    TransferFailure kind_;
};

// Told about every transfer: its start, then at least every 100 ms the bytes
// so far and the expected total (-1 unknown). Returning false from Work stops
// the transfer, which then fails as aborted.
class ITransferProgress {
public:
    virtual ~ITransferProgress() = default;
    virtual void WorkBegin(qint64 expected) = 0;
    virtual bool Work(qint64 done, qint64 total) = 0;
    virtual void WorkEnd() = 0;
};

struct FtpLogin {
    QString Host;
    int Port = 21;
    QString User;
    QString Password;
};

// HTTP(S) and FTP transfers over libcurl, run on the calling thread. No proxy;
// https addresses are verified against the system's certificates; FTP in
// binary and active mode. Each failure raises TransferError with the address
// and the reason. Every transfer has a limit: a text is never held, a file
// never written, beyond it.
class CTransfer {
public:
    CTransfer(TransferTimeouts timeouts, ITransferProgress *progress);
    ~CTransfer();
    CTransfer(const CTransfer &) = delete;
    CTransfer &operator=(const CTransfer &) = delete;

    QByteArray HttpGetText(const QString &url, qint64 limit);
    // The response's content length; -1 when it names none.
    qint64 HttpHead(const QString &url);
    // Writes the body at the file's position, never past `limit` bytes of the
    // file. With rangeStart >= 0 asks for bytes rangeStart..rangeEnd (open
    // ended when rangeEnd < 0); a server that answers with the whole file
    // instead has it written from the start.
    void HttpGet(const QString &url, QFile &file, qint64 limit, qint64 rangeStart = -1, qint64 rangeEnd = -1);

    // SIZE of the file in folder ("/" based); -1 when the server names none.
    // Connects and logs in when not connected to that server as that user.
    qint64 FtpSize(const FtpLogin &login, const QString &folder, const QString &fileName);
    // RETR of a whole file as text.
    QByteArray FtpGetText(const FtpLogin &login, const QString &folder, const QString &fileName, qint64 limit);
    // RETR into the file at its position, from byte resumeFrom of the remote
    // file (REST). A server without restart support sends the whole file,
    // which then replaces the file's content. Never past `limit` bytes of the file.
    void FtpRetrieve(const FtpLogin &login, const QString &folder, const QString &fileName, QFile &file,
                     qint64 resumeFrom, qint64 limit);

private:
    void perform(TransferRequest &request);
    void prepare(const QString &url);
    void prepareFtp(const FtpLogin &login, const QString &folder, const QString &fileName);

    TransferTimeouts timeouts_;
    ITransferProgress *progress_;
    void *curl_;
    void *multi_;
};

} // namespace quorix
