/*
 * Fetches text, files and file sizes over HTTP and FTP with libcurl, blocking the caller until the
 * transfer ends or fails. Each public method first has prepare or prepareFtp set the options on
 * the one shared easy handle, then describes its wishes in a TransferRequest and hands that to
 * perform. perform drives the handle through the multi interface, while writeBody takes in the
 * data and notes in the request why it stopped. Afterwards perform turns those notes and curl's
 * result into a TransferError, or returns normally on success.
 */
#include "updater/Transfer.h"

#include "updater/UpdateManifest.h"

#include <QElapsedTimer>
#include <QFile>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>

namespace quorix {
namespace {

// How often a running transfer reports, so the window stays responsive.
constexpr int kReportIntervalMs = 50;
// The longest sleep between two rounds of perform's loop, and so about how late a passed deadline
// or a due report can be noticed.
constexpr int kPollMs = 50;

CURL *easy(void *handle) { return static_cast<CURL *>(handle); }
CURLM *multi(void *handle) { return static_cast<CURLM *>(handle); }

struct GlobalInit {
    GlobalInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~GlobalInit() { curl_global_cleanup(); }
};

// An IPv6 address needs brackets in a URL, or its colons would run into the port's: "::1" becomes
// "[::1]".
QString hostForUrl(const QString &host) { return host.contains(QLatin1Char(':')) ? u'[' + host + u']' : host; }

// The address as shown in messages: without user and password.
QString ftpAddressText(const FtpLogin &login, const QString &folder, const QString &fileName)
{
    QString path = folder;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return QStringLiteral("ftp://%1:%2%3").arg(hostForUrl(login.Host)).arg(login.Port).arg(path + fileName);
}

} // namespace

// One request's wishes and its outcome. It lives on the stack of the calling method and owns
// neither file nor text; with both null, as for the size queries, arriving data is only counted.
struct TransferRequest {
    QString url;
    QFile *file = nullptr;
    QByteArray *text = nullptr;
    qint64 rangeStart = -1;
    qint64 expected = -1;
    // The most bytes of text held, or of the file written.
    qint64 limit = -1;
    // Set by writeBody when it refuses data. curl reports just a write error then, so perform
    // needs this to tell a limit from a full disk.
    bool overLimit = false;
    // Set once the connection stands (made or reused): a time-out from then
    // on is a stall, before it a failed connection.
    bool connected = false;
    bool report = true;
    bool checkedRange = false;
    qint64 received = 0;
    QString writeError;
    char errors[CURL_ERROR_SIZE] = {};
    CURL *curl = nullptr;
    // Filled in before perform throws for a failed transfer, so a caller that catches the error
    // can still see curl's own code.
    CURLcode result = CURLE_OK;
};

namespace {

// The system's reason a write failed, as the file says it.
QString writeFailure(const QFile &file)
{
    const QString reason = file.errorString();
    return reason.isEmpty() ? QStringLiteral("原因不明") : reason;
}

// curl's write callback. Returning anything but the full length makes curl stop with
// CURLE_WRITE_ERROR, which is how both the limit and a failed write end the transfer.
size_t writeBody(char *data, size_t size, size_t count, void *user)
{
    auto &r = *static_cast<TransferRequest *>(user);
    const size_t length = size * count;
    if (r.text) {
        // A piece that would pass the limit is refused whole: with a limit of 100 and 90 bytes
        // held, 20 more make 110 and none of them is kept. Exactly 100 is still accepted.
        if (r.limit >= 0 && r.text->size() + qint64(length) > r.limit) {
            r.overLimit = true;
            return 0;
        }
        r.text->append(data, qsizetype(length));
    } else if (r.file) {
        // Checked once, at the first piece, when the status is already known and nothing has been
        // written. A 206 carries on at the file's current position; a 200 must first empty the
        // file, or the whole content would land behind the old part.
        if (r.rangeStart > 0 && !r.checkedRange) {
            r.checkedRange = true;
            long code = 0;
            curl_easy_getinfo(r.curl, CURLINFO_RESPONSE_CODE, &code);
            // The server ignored the range and sends the whole file.
            if (code == 200 && (!r.file->resize(0) || !r.file->seek(0))) {
                r.writeError = writeFailure(*r.file);
                return 0;
            }
        }
        // The limit applies to the file position, so bytes from an earlier, resumed attempt count
        // too. With a limit of 1000 and the position at 900, a piece of 150 is cut to 100.
        qint64 take = qint64(length);
        if (r.limit >= 0 && r.file->pos() + take > r.limit) {
            // Cut off at the limit: what fits is written, the rest never.
            take = std::max<qint64>(0, r.limit - r.file->pos());
            r.overLimit = true;
        }
        // A short write is tried again for the rest, so that the failure
        // that stops it carries the system's reason (a disk full midway).
        for (qint64 done = 0; done < take;) {
            const qint64 written = r.file->write(data + done, take - done);
            if (written <= 0) {
                r.writeError = writeFailure(*r.file);
                return 0;
            }
            done += written;
        }
        // Stopped only now, after the part that fits has been written. The cut piece is not added
        // to received.
        if (r.overLimit)
            return 0;
    }
    r.received += qint64(length);
    return length;
}

// How long a transfer taking in at most `limit` bytes (-1: a few) may take.
qint64 deadlineFor(const TransferTimeouts &timeouts, qint64 limit)
{
    if (limit <= 0)
        return qint64(timeouts.Deadline.count());
    // At least 1, since the rate is a divisor below.
    const qint64 rate = std::max<qint64>(timeouts.MinRate, 1);
    // Clamped far beyond any real file, so that the sum cannot overflow.
    const qint64 seconds = std::min<qint64>(limit / rate, 1LL << 40);
    // The remainder adds its share in milliseconds. With a Deadline of 30000 ms, a rate of 1000
    // and a limit of 2500, that is 30000 + 2000 + 500 = 32500 ms.
    return qint64(timeouts.Deadline.count()) + seconds * 1000 + (limit % rate) * 1000 / rate;
}

// curl calls this when the connection is ready and the request is about to be sent. Any other
// return value than CURL_PREREQFUNC_OK would abort the transfer.
int connectionReady(void *user, char *, char *, int, int)
{
    static_cast<TransferRequest *>(user)->connected = true;
    return CURL_PREREQFUNC_OK;
}

} // namespace

CTransfer::CTransfer(TransferTimeouts timeouts, ITransferProgress *progress) : timeouts_(timeouts), progress_(progress)
{
    // Being a local static, it runs once, before the first handle is made, and is undone at
    // program exit.
    static GlobalInit init;
    curl_ = curl_easy_init();
    multi_ = curl_multi_init();
    // Cookies are accepted and kept for the life of the transfers.
    curl_easy_setopt(easy(curl_), CURLOPT_COOKIEFILE, "");
}

CTransfer::~CTransfer()
{
    curl_easy_cleanup(easy(curl_));
    curl_multi_cleanup(multi(multi_));
}

void CTransfer::prepare(const QString &url)
{
    // Every option a request may change is set again, so that one request
    // leaves nothing behind for the next (the handle keeps its connections
    // and cookies).
    CURL *c = easy(curl_);
    // curl copies string options, so this buffer may go when the method returns.
    const QByteArray address = url.toUtf8();
    curl_easy_setopt(c, CURLOPT_URL, address.constData());
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(timeouts_.Connect.count()));
    // Less than 1 byte a second for Stall seconds ends the transfer with CURLE_OPERATION_TIMEDOUT,
    // the same code a failed connect gives. Stall is counted in seconds here, Connect in
    // milliseconds.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(timeouts_.Stall.count()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &writeBody);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A status of 400 or more fails at once, so the server's error page never reaches the text or
    // the file.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    // Undoes the NOBODY of a size query; HTTPGET then brings the method back from HEAD to GET.
    curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_RANGE, nullptr);
    curl_easy_setopt(c, CURLOPT_RESUME_FROM_LARGE, curl_off_t(0));
    curl_easy_setopt(c, CURLOPT_USERNAME, nullptr);
    curl_easy_setopt(c, CURLOPT_PASSWORD, nullptr);
}

void CTransfer::prepareFtp(const FtpLogin &login, const QString &folder, const QString &fileName)
{
    // The encoded slash makes the path start at the server's root instead of the login folder.
    // Parts are encoded one by one to keep the slashes between them: "/pub/new" and "a b.txt" give
    // "/%2Fpub/new/a%20b.txt".
    QString path = QStringLiteral("/%2F");
    for (const QString &part : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        path += QString::fromLatin1(QUrl::toPercentEncoding(part)) + QLatin1Char('/');
    path += QString::fromLatin1(QUrl::toPercentEncoding(fileName));
    // The path goes in last, because a later arg() would take its "%2" for a placeholder. prepare
    // must run before the options below, as it resets the protocols, user and password.
    prepare(QStringLiteral("ftp://%1:%2%3").arg(hostForUrl(login.Host)).arg(login.Port).arg(path));
    CURL *c = easy(curl_);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
    const QByteArray user = login.User.toUtf8();
    const QByteArray password = login.Password.toUtf8();
    curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
    // Changes to the folder with one command for the whole path, not one for each level.
    curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    // Active mode: the client names the data port, on the control connection's address.
    curl_easy_setopt(c, CURLOPT_FTPPORT, "-");
    // In active mode the server connects back to us; this bounds the wait for that.
    curl_easy_setopt(c, CURLOPT_ACCEPTTIMEOUT_MS, long(timeouts_.Connect.count()));
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(timeouts_.Stall.count()));
}

// Runs the request that prepare or prepareFtp has set up on the handle. Throws TransferError for
// every outcome but success.
void CTransfer::perform(TransferRequest &r)
{
    CURL *c = easy(curl_);
    r.curl = c;
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r);
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &connectionReady);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, &r);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, r.errors);
    // Done before WorkBegin, so that a failure here leaves no WorkBegin without its WorkEnd.
    if (curl_multi_add_handle(multi(multi_), c) != CURLM_OK)
        throw TransferError(TransferFailure::Failed, QStringLiteral("无法开始传输（%1）").arg(r.url));
    if (r.report && progress_)
        progress_->WorkBegin(r.expected);

    CURLcode result = CURLE_OK;
    bool aborted = false;
    bool overDeadline = false;
    bool done = false;
    const qint64 deadlineMs = deadlineFor(timeouts_, r.limit);
    QElapsedTimer sinceStart;
    sinceStart.start();
    QElapsedTimer sinceReport;
    sinceReport.start();
    while (!done) {
        int running = 0;
        const CURLMcode mc = curl_multi_perform(multi(multi_), &running);
        if (mc != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int left = 0;
        while (CURLMsg *message = curl_multi_info_read(multi(multi_), &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == c) {
                result = message->data.result;
                done = true;
            }
        }
        // Tested before the deadline, so a transfer that has just finished is not called late.
        if (done)
            break;
        if (sinceStart.elapsed() > deadlineMs) {
            overDeadline = true;
            break;
        }
        if (r.report && progress_ && sinceReport.elapsed() >= kReportIntervalMs) {
            sinceReport.restart();
            curl_off_t total = -1;
            curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
            // The progress receiver cancels by returning false. The total is -1 while the size is
            // unknown, and received counts this request's bytes only.
            if (!progress_->Work(r.received, qint64(total))) {
                aborted = true;
                break;
            }
        }
        curl_multi_poll(multi(multi_), nullptr, 0, kPollMs, nullptr);
    }
    // Also drops a transfer broken off midway; the handle must be off the multi handle before the
    // next request can add it again.
    curl_multi_remove_handle(multi(multi_), c);
    // The buffer lies in the caller's request and dies with it, while the handle lives on.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    r.result = result;
    if (r.report && progress_) {
        if (!aborted && result == CURLE_OK)
            progress_->Work(r.received, r.received);
        // Called ahead of the throws below, so that the progress display is closed on failure too.
        progress_->WorkEnd();
    }
    // These two come first because the loop was left with result still CURLE_OK; an FTP transfer
    // would otherwise pass for complete.
    if (aborted)
        throw TransferError(TransferFailure::Aborted, QStringLiteral("Operation aborted"));
    if (overDeadline)
        throw TransferError(
            TransferFailure::Failed,
            QStringLiteral("传输超时：%1 秒内没有传完（收到 %2 字节；限时为 %3 秒加上每 %4 字节 1 秒），"
                           "传输已放弃（%5）")
                .arg(deadlineMs / 1000.0)
                .arg(r.received)
                .arg(timeouts_.Deadline.count() / 1000.0)
                .arg(timeouts_.MinRate)
                .arg(r.url));
    if (r.overLimit)
        throw TransferError(TransferFailure::TooLarge,
                            QStringLiteral("服务器发来的数据超过 %1 字节，已停止接收（%2）").arg(r.limit).arg(r.url));
    if (result == CURLE_OPERATION_TIMEDOUT) {
        // A reused connection has no connect time of its own, so the time
        // says nothing; whether the request got its connection does.
        curl_off_t connectTime = 0;
        curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connectTime);
        if (!r.connected && r.received == 0 && connectTime == 0)
            throw TransferError(TransferFailure::Failed, QStringLiteral("连接服务器超时：%1 秒内没有连上（%2）")
                                                             .arg(timeouts_.Connect.count() / 1000.0)
                                                             .arg(r.url));
        throw TransferError(TransferFailure::Failed,
                            QStringLiteral("传输停顿：服务器 %1 秒没有传来数据，传输已放弃（%2）")
                                .arg(timeouts_.Stall.count())
                                .arg(r.url));
    }
    if (result == CURLE_WRITE_ERROR && !r.writeError.isEmpty())
        throw TransferError(TransferFailure::WriteFailed, r.writeError);
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    const bool http = r.url.startsWith(QStringLiteral("http"), Qt::CaseInsensitive);
    // FAILONERROR catches only 400 and up. A redirect such as 302 is not followed and ends with
    // CURLE_OK, so the status is checked here as well.
    if (http && (result == CURLE_HTTP_RETURNED_ERROR || (result == CURLE_OK && (code < 200 || code > 299))))
        throw TransferError(TransferFailure::Failed, QStringLiteral("服务器回答 HTTP %1（%2）").arg(code).arg(r.url));
    if (result != CURLE_OK) {
        // The request's buffer holds curl's detailed text; when it is empty, the general text for
        // the code serves.
        const QString reason =
            r.errors[0] ? QString::fromLocal8Bit(r.errors) : QString::fromLatin1(curl_easy_strerror(result));
        throw TransferError(TransferFailure::Failed, QStringLiteral("%1（%2）").arg(reason.trimmed(), r.url));
    }
}

QByteArray CTransfer::HttpGetText(const QString &url, qint64 limit)
{
    prepare(url);
    QByteArray text;
    TransferRequest r;
    r.url = AddressWithoutPassword(url);
    r.text = &text;
    r.limit = limit;
    perform(r);
    return text;
}

// Asks for the headers only. Returns -1 when the server does not tell the length.
qint64 CTransfer::HttpHead(const QString &url)
{
    prepare(url);
    curl_easy_setopt(easy(curl_), CURLOPT_NOBODY, 1L);
    TransferRequest r;
    r.url = AddressWithoutPassword(url);
    r.report = false;
    perform(r);
    curl_off_t length = -1;
    curl_easy_getinfo(easy(curl_), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return qint64(length);
}

// Writes from the file's current position, so a caller that resumes must have placed it at
// rangeStart. A negative rangeStart fetches the whole file; a negative rangeEnd leaves the range
// open, so 500 and -1 ask for "500-".
void CTransfer::HttpGet(const QString &url, QFile &file, qint64 limit, qint64 rangeStart, qint64 rangeEnd)
{
    prepare(url);
    TransferRequest r;
    r.url = AddressWithoutPassword(url);
    r.file = &file;
    r.limit = limit;
    if (rangeStart >= 0) {
        const QByteArray range =
            QByteArray::number(rangeStart) + '-' + (rangeEnd >= 0 ? QByteArray::number(rangeEnd) : QByteArray());
        curl_easy_setopt(easy(curl_), CURLOPT_RANGE, range.constData());
        r.rangeStart = rangeStart;
        if (rangeEnd >= 0)
            r.expected = rangeEnd - rangeStart;
        perform(r);
        return;
    }
    perform(r);
}

qint64 CTransfer::FtpSize(const FtpLogin &login, const QString &folder, const QString &fileName)
{
    prepareFtp(login, folder, fileName);
    curl_easy_setopt(easy(curl_), CURLOPT_NOBODY, 1L);
    TransferRequest r;
    r.url = ftpAddressText(login, folder, fileName);
    r.report = false;
    perform(r);
    curl_off_t length = -1;
    curl_easy_getinfo(easy(curl_), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return qint64(length);
}

QByteArray CTransfer::FtpGetText(const FtpLogin &login, const QString &folder, const QString &fileName, qint64 limit)
{
    prepareFtp(login, folder, fileName);
    QByteArray text;
    TransferRequest r;
    r.url = ftpAddressText(login, folder, fileName);
    r.text = &text;
    r.limit = limit;
    perform(r);
    return text;
}

// Resumes at resumeFrom, or starts at the beginning when that is 0 or less. The data goes to the
// file's current position, which must therefore match resumeFrom.
void CTransfer::FtpRetrieve(const FtpLogin &login, const QString &folder, const QString &fileName, QFile &file,
                            qint64 resumeFrom, qint64 limit)
{
    const QString shown =
        QStringLiteral("ftp://%1:%2%3%4%5")
            .arg(login.Host)
            .arg(login.Port)
            .arg(folder, folder.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/"), fileName);
    prepareFtp(login, folder, fileName);
    curl_easy_setopt(easy(curl_), CURLOPT_RESUME_FROM_LARGE, curl_off_t(resumeFrom > 0 ? resumeFrom : 0));
    TransferRequest r;
    r.url = shown;
    r.file = &file;
    r.limit = limit;
    try {
        perform(r);
    } catch (const TransferError &) {
        // Only a refused restart is worth a second try; any other failure goes on to the caller
        // unchanged.
        if (resumeFrom <= 0 || r.result != CURLE_FTP_COULDNT_USE_REST)
            throw;
        // No restart support: the whole file replaces the content.
        if (!file.resize(0) || !file.seek(0))
            throw TransferError(TransferFailure::WriteFailed, writeFailure(file));
        // Prepared anew to clear the resume offset. The fresh request starts with its counters and
        // flags unset, and the progress receiver sees a second WorkBegin.
        prepareFtp(login, folder, fileName);
        TransferRequest whole;
        whole.url = shown;
        whole.file = &file;
        whole.limit = limit;
        perform(whole);
    }
}

} // namespace quorix
