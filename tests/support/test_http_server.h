#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <optional>

class QTcpSocket;

namespace mossgate::test {

// A scriptable HTTP/1.1 server for tests, in the test's own process and event
// loop. Each route answers a sequence of scripted responses (the last one
// repeats) or serves bytes with Range support. Every request is recorded.
class TestHttpServer : public QObject
{
    Q_OBJECT
public:
    enum class Tls { Off, On };

    struct Response {
        enum class Behaviour {
            Normal,
            StallBeforeHead,    // accept the request, never answer
            StallInBody,        // send the head and `stallAfterBytes` of the body, then nothing
            CloseWithoutAnswer, // close the connection at once
            CloseInBody,        // send the head and `stallAfterBytes`, then close
        };
        int status = 200;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        Behaviour behaviour = Behaviour::Normal;
        qsizetype stallAfterBytes = 0;
        bool announceLength = true; // send Content-Length

        static Response json(QByteArray body, int status = 200);
        static Response withStatus(int status);
    };

    struct Request {
        QByteArray method;
        QByteArray path;                       // with the query, as sent
        QHash<QByteArray, QByteArray> headers; // names in lower case
        qint64 receivedAtMs = 0;               // since the server started
        QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    };

    // Listens on `port` on the loopback interface, or on a free port when it
    // is 0 (a program whose server address is built in needs its port).
    explicit TestHttpServer(Tls tls = Tls::Off, QObject *parent = nullptr, quint16 port = 0);
    ~TestHttpServer() override;

    // "http://127.0.0.1:PORT" or "https://localhost:PORT".
    QString baseAddress() const;
    quint16 port() const;
    // Client settings that trust this server's private CA (TLS only).
    QSslConfiguration trustingSslConfiguration() const;
    // Path of the CA certificate in PEM form (TLS only).
    QString caCertificatePath() const;

    void setRoute(const QByteArray &path, QList<Response> responses);
    // Serves `bytes` under `path` with Range support (206, 416); with
    // `rangeSupport` false, ranges are ignored and the whole body is sent.
    void serveBytes(const QByteArray &path, QByteArray bytes, QByteArray contentType, bool rangeSupport = true);
    // From now on, a request for `path` gets `behaviour` once (stall or close
    // after `afterBytes` of the body), then serving goes back to normal.
    void interruptNext(const QByteArray &path, Response::Behaviour behaviour, qsizetype afterBytes);

    QList<Request> requests() const { return m_requests; }
    QList<Request> requestsFor(const QByteArray &path) const;
    void clearRequests() { m_requests.clear(); }

    // Closes every open connection (stalled ones included).
    void dropConnections();

    // A server that has gone away: while refusing, nothing listens on the
    // port (new connections are refused) and open connections are dropped.
    // Afterwards the server listens on the same port again.
    void setRefusingConnections(bool refusing);

    // A server that is going away: while set, open connections are dropped
    // and every new request is read, recorded and closed cleanly without an
    // answer. (A body that ends cleanly short of its Content-Length is
    // Behaviour::CloseInBody.)
    void setClosingUnanswered(bool closing);

    // A slow line: from now on the bodies of all answers leave together at
    // most `bytesPerSecond` (0, the default: as fast as the sockets take
    // them). Heads are not held back.
    void setBandwidth(qint64 bytesPerSecond);
    // Bytes of answer bodies written to the sockets so far, over all
    // requests (what a slow line has carried).
    qint64 bodyBytesSent() const { return m_bodyBytesSent; }
    // Connections accepted so far, with a request on them or not.
    int connectionCount() const { return m_connectionCount; }

Q_SIGNALS:
    void requestReceived(const mossgate::test::TestHttpServer::Request &request);
    void connectionAccepted();

private:
    struct Route {
        QList<Response> responses;
        int served = 0;
        std::optional<QByteArray> bytes;
        QByteArray contentType;
        bool rangeSupport = true;
        std::optional<std::pair<Response::Behaviour, qsizetype>> interruption;
    };
    struct Connection;

    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Request &request);
    void send(QTcpSocket *socket, const Request &request, const Response &response);
    void setUpTls();
    // Writes `body` at once, or queues it for the pacer on a slow line; then
    // closes the connection when `closeAfter`.
    void writeBody(QTcpSocket *socket, QByteArray body, bool closeAfter);
    // One tick of the slow line: the bytes its rate allows since the last,
    // shared among the answers under way.
    void pace();

    struct PacedBody {
        QPointer<QTcpSocket> socket;
        QByteArray rest;
        bool closeAfter = false;
    };

    std::unique_ptr<QTcpServer> m_server;
    Tls m_tls;
    QTemporaryDir m_certDir;
    QSslConfiguration m_serverSsl;
    QSslConfiguration m_clientSsl;
    QHash<QByteArray, Route> m_routes;
    QList<Request> m_requests;
    QHash<QTcpSocket *, QByteArray> m_pending;
    QList<QPointer<QTcpSocket>> m_sockets;
    QElapsedTimer m_clock;
    quint16 m_port = 0;
    bool m_closingUnanswered = false;
    qint64 m_bandwidth = 0;
    qint64 m_bodyBytesSent = 0;
    int m_connectionCount = 0;
    QList<PacedBody> m_paced;
    QTimer m_pacer;
    QElapsedTimer m_paceClock;
    double m_paceBudget = 0;
};

} // namespace mossgate::test

Q_DECLARE_METATYPE(mossgate::test::TestHttpServer::Response)
