/*
 * Performs one HTTPS GET on the calling thread by running short local event loops around a
 * QNetworkReply. Each request is built with TLS peer verification and manual redirects. HttpsGet
 * then repeats one cycle: check the status once headers arrive, drain the available data into the
 * body or the chunk receiver, finish or fail, otherwise wait in a ReplyWaiter until the reply
 * signals or a timer fires. A redirect starts a fresh request and waiter, and both share the same
 * overall deadline.
 */
#include "platform/net/https_get.h"

#include <QEventLoop>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace {

QList<QSslCertificate>& TestCertificates()
{
    // Empty until a test fills it; while empty, requests keep the default configuration's
    // certificate authorities.
    static QList<QSslCertificate> certificates;
    return certificates;
}

// An absolute https URL with a host; anything else is refused before a connection is made.
bool IsHttpsUrl(const QUrl& url)
{
    // A relative Location, an http URL or one without a scheme fails this test, so it also checks
    // redirect targets.
    return url.isValid() && !url.isRelative() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

QNetworkRequest MakeRequest(const QUrl& url, int timeoutMs)
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "text*r");
    request.setRawHeader("User-Agent", "lndv");
    // Qt does not follow redirects itself; the loop in HttpsGet follows them, counting each one
    // and checking each target.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Every request goes to the server, and nothing is stored in a cache.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Qt's own transfer timeout uses the same value as the waiter's no-progress timer.
    request.setTransferTimeout(timeoutMs);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // VerifyPeer fails the handshake when the certificate chain or the host name does not check
    // out.
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!TestCertificates().isEmpty())
        tls.setCaCertificates(TestCertificates());
    request.setSslConfiguration(tls);
    return request;
}

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const
    {
        // Disconnecting first means the abort, which may emit finished, reaches no waiter loop or
        // handler; the reply is then deleted at once rather than later.
        reply->disconnect();
        reply->abort();
        delete reply;
    }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

using Clock = std::chrono::steady_clock;

// Waits for the next sign of life of `reply` (headers, data, its end), for the time-out without
// progress, or for the transfer's deadline. Every state is read from the reply afterwards, so a
// signal handled elsewhere (inside the caller's pump) is never missed.
class ReplyWaiter {
public:
    ReplyWaiter(QNetworkReply* reply, int timeoutMs, std::optional<Clock::time_point> deadline,
                QEventLoop::ProcessEventsFlags flags)
        : flags_(flags)
    {
        timer_.setSingleShot(true);
        timer_.setInterval(timeoutMs);
        QObject::connect(&timer_, &QTimer::timeout, &loop_, [this] {
            timedOut_ = true;
            loop_.quit();
        });
        if (deadline) {
            // Each waiter computes what is left of the shared deadline. Example: a 10000 ms
            // deadline with 9200 ms already used by a redirect leaves 800 ms. A deadline already
            // past gives an interval of 0, so the timer fires on the loop's first turn.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            deadline_.setSingleShot(true);
            deadline_.setInterval(int(std::max<long long>(0, left.count())));
            QObject::connect(&deadline_, &QTimer::timeout, &loop_, [this] {
                timedOut_ = true;
                loop_.quit();
            });
            deadline_.start();
        }
        // Any of these signals ends one Wait, after which the caller re-reads the reply's state.
        QObject::connect(reply, &QNetworkReply::readyRead, &loop_, &QEventLoop::quit);
        QObject::connect(reply, &QNetworkReply::finished, &loop_, &QEventLoop::quit);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop_, &QEventLoop::quit);
        timer_.start();
    }
    // Progress was made: the time-out starts again.
    void Progress() { timer_.start(); }
    bool TimedOut() const { return timedOut_; }
    void Wait() { loop_.exec(flags_); }

private:
    QEventLoop loop_;
    QTimer timer_;
    QTimer deadline_;
    QEventLoop::ProcessEventsFlags flags_;
    // Stays true once set; Progress does not clear it.
    bool timedOut_ = false;
};

HttpsGetResult Fail(HttpsGetResult result, std::string why)
{
    result.ok = false;
    result.error = std::move(why);
    return result;
}

}  // namespace

void SetTrustedCertificatesForTests(const std::string& pem)
{
    TestCertificates() = pem.empty() ? QList<QSslCertificate>()
                                     : QSslCertificate::fromData(QByteArray::fromStdString(pem), QSsl::Pem);
}

HttpsGetResult HttpsGet(const std::string& urlText, const HttpsGetOptions& options)
{
    // Switched on once per process, the first time any transfer runs.
    static const bool systemProxy = [] {
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        return true;
    }();
    (void)systemProxy;

    HttpsGetResult result;
    QUrl url(QString::fromStdString(urlText), QUrl::StrictMode);
    if (!IsHttpsUrl(url))
        return Fail(result, "not an https URL: " + urlText);

    // With a chunk receiver the caller shows progress and pumps between chunks; the wait lets the
    // user's input through as well, so that a Cancel button answers while the server is slow.
    const QEventLoop::ProcessEventsFlags waitFlags =
        options.onChunk ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents;
    // Destroyed on return after the reply and its waiter, so no connection outlives the call.
    QNetworkAccessManager manager;
    // One 64 KiB buffer is reused for every read, so each chunk passed to onChunk is at most 64
    // KiB and is overwritten by the next read.
    std::vector<char> buffer(64 * 1024);

    std::optional<Clock::time_point> deadline;
    if (options.deadlineMs > 0)
        deadline = Clock::now() + std::chrono::milliseconds(options.deadlineMs);

    // redirects counts the hops already taken. With maxRedirects 1, the first reply may redirect,
    // and the second fails if it redirects again.
    for (int redirects = 0;; ++redirects) {
        ReplyPtr reply(manager.get(MakeRequest(url, options.timeoutMs)));
        ReplyWaiter waiter(reply.get(), options.timeoutMs, deadline, waitFlags);
        bool headersChecked = false;
        QUrl next;
        for (;;) {
            if (!headersChecked) {
                const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                // The status becomes valid once the headers arrive; until then each pass only
                // checks for the end and waits.
                if (status.isValid()) {
                    headersChecked = true;
                    waiter.Progress();
                    result.status = status.toInt();
                    // Other statuses, 307 and 308 among them, are not followed and fail below as
                    // statuses other than 200.
                    if (result.status == 301 || result.status == 302 || result.status == 303) {
                        if (redirects >= options.maxRedirects)
                            return Fail(result, "too many redirects");
                        const QByteArray location = reply->rawHeader("Location").trimmed();
                        if (location.isEmpty())
                            return Fail(result, "redirect without a location");
                        next = QUrl(QString::fromUtf8(location), QUrl::StrictMode);
                        if (!IsHttpsUrl(next))
                            return Fail(result, "redirect to a URL that is not https: " + location.toStdString());
                        // The redirect's own body is never read; leaving this loop destroys the
                        // reply and its waiter.
                        break;
                    }
                    if (result.status != 200)
                        return Fail(result, "status " + std::to_string(result.status));
                    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
                    // A missing Content-Length is allowed, because the running count below still
                    // bounds the body.
                    if (length.isValid() && length.toLongLong() > options.maxBytes)
                        return Fail(result, "announced body too long");
                }
            }
            if (headersChecked) {
                while (reply->bytesAvailable() > 0) {
                    const qint64 n = reply->read(buffer.data(), qint64(buffer.size()));
                    if (n <= 0)
                        break;
                    waiter.Progress();
                    // Checked before the chunk is kept. Example: with maxBytes 65536, 60000 bytes
                    // received and a chunk of 8000, the total of 68000 is over the bound, so the
                    // transfer fails with bytes still at 60000.
                    if (result.bytes + n > options.maxBytes)
                        return Fail(result, "body too long");
                    result.bytes += n;
                    if (!options.onChunk)
                        result.body.append(buffer.data(), size_t(n));
                    else if (!options.onChunk(buffer.data(), size_t(n)))
                        return Fail(result, "stopped by the receiver");
                }
            }
            // Data is drained above before the end is judged, so a finished reply still hands over
            // everything it received.
            if (reply->isFinished()) {
                if (reply->error() != QNetworkReply::NoError)
                    return Fail(result, reply->errorString().toStdString());
                if (!headersChecked)
                    return Fail(result, "no status received");
                if (reply->bytesAvailable() > 0)
                    continue;  // the last data came with the end
                result.ok = true;
                return result;
            }
            // A timer that fired while the caller handled a chunk is honoured here, before waiting
            // again.
            if (waiter.TimedOut())
                return Fail(result, "timed out");
            waiter.Wait();
            // A timeout that raced with the end or with new data is let go for now, so the next
            // pass delivers that data or the end first.
            if (waiter.TimedOut() && !reply->isFinished() && reply->bytesAvailable() == 0)
                return Fail(result, "timed out");
        }
        // Reached only through the redirect break, with next already checked as an https URL.
        url = next;
    }
}
