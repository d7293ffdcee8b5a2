// A scripted HTTPS server on 127.0.0.1 (a free port) for the tests of the network layer and the update
// check: its own thread and event loop, so the client under test may block or pump on the test's
// thread. Each path answers with its scripted status, headers and body, optionally in slow chunks;
// every request is recorded. No test reaches any other server.
#pragma once

#include "tests/support_qt/test_pki.h"

#include <QByteArray>
#include <QEventLoop>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QThread>
#include <QTimer>

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct ScriptedAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // 0: the whole body at once. Otherwise pieces of this size, the first at once, then `chunkDelayMs` apart.
    size_t chunkSize = 0;
    int chunkDelayMs = 0;
    // Content-Length: the body's size, or this value when not negative (a server that lies).
    int64_t announcedLength = -1;
    bool sendLength = true;
};

struct SeenRequest {
    std::string method, path;
    std::map<std::string, std::string> headers;  // names in lower case
};

class HttpsTestServer {
public:
    // Serves with `certPem` (one of `pki`'s server certificates) and the pki's server key.
    HttpsTestServer(const TestPki& pki, const std::string& certPem)
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(QByteArray::fromStdString(certPem), QSsl::Pem));
        tls.setPrivateKey(QSslKey(QByteArray::fromStdString(pki.serverKeyPem), QSsl::Ec, QSsl::Pem));
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        std::promise<quint16> port;
        auto portReady = port.get_future();
        thread_.reset(QThread::create([this, tls, &port] {
            QSslServer server;
            server.setSslConfiguration(tls);
            QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [this, &server] {
                while (QTcpSocket* socket = server.nextPendingConnection())
                    Serve(static_cast<QSslSocket*>(socket));
            });
            const bool listening = server.listen(QHostAddress::LocalHost, 0);
            port.set_value(listening ? server.serverPort() : 0);
            // Runs until the destructor's quit (a quit that comes first ends it at once).
            QEventLoop loop;
            loop.exec();
        }));
        thread_->start();
        port_ = portReady.get();
    }
    ~HttpsTestServer()
    {
        thread_->quit();
        thread_->wait();
    }
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    bool Listening() const { return port_ != 0; }
    quint16 Port() const { return port_; }
    std::string Url(const std::string& path = "") const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

    void Answer(const std::string& path, ScriptedAnswer answer)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_[path] = std::move(answer);
    }
    std::vector<SeenRequest> Requests() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    int RequestCount() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return int(requests_.size());
    }

private:
    // Reads one request (up to its blank line) and answers it on the server's thread.
    void Serve(QSslSocket* socket)
    {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0 || socket->property("answered").toBool())
                return;
            socket->setProperty("answered", true);
            SeenRequest seen;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            seen.method = first.value(0).toStdString();
            seen.path = first.value(1).toStdString();
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    seen.headers[lines[i].left(colon).trimmed().toLower().toStdString()] =
                        lines[i].mid(colon + 1).trimmed().toStdString();
            }
            ScriptedAnswer answer;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(seen);
                auto it = answers_.find(seen.path);
                if (it != answers_.end())
                    answer = it->second;
                else
                    answer = ScriptedAnswer{404, {}, "not here"};
            }
            Respond(socket, answer);
        });
    }

    static void Respond(QSslSocket* socket, const ScriptedAnswer& answer)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " Scripted\r\nConnection: close\r\n";
        if (answer.sendLength)
            head += "Content-Length: " +
                    QByteArray::number(qint64(answer.announcedLength >= 0 ? answer.announcedLength
                                                                          : int64_t(answer.body.size()))) +
                    "\r\n";
        for (const auto& [name, value] : answer.headers)
            head += QByteArray::fromStdString(name) + ": " + QByteArray::fromStdString(value) + "\r\n";
        head += "\r\n";
        socket->write(head);
        const QByteArray body = QByteArray::fromStdString(answer.body);
        if (answer.chunkSize == 0) {
            socket->write(body);
            socket->disconnectFromHost();
            return;
        }
        // The first piece at once, the others `chunkDelayMs` apart.
        socket->write(body.left(qsizetype(answer.chunkSize)));
        auto offset = std::make_shared<qsizetype>(qsizetype(answer.chunkSize));
        if (*offset >= body.size()) {
            socket->disconnectFromHost();
            return;
        }
        auto timer = new QTimer(socket);
        timer->setInterval(answer.chunkDelayMs);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, body, offset, size = answer.chunkSize] {
            socket->write(body.mid(*offset, qsizetype(size)));
            *offset += qsizetype(size);
            if (*offset >= body.size()) {
                timer->stop();
                socket->disconnectFromHost();
            }
        });
        timer->start();
    }

    std::unique_ptr<QThread> thread_;
    quint16 port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, ScriptedAnswer> answers_;
    std::vector<SeenRequest> requests_;
};

}  // namespace testsupport
