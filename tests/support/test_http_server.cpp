/*
 * Runs a scripted HTTP/1.1 server on the loopback interface inside the test's own event loop.
 * Accepted sockets feed onReadyRead, which cuts the buffered bytes into request heads, records
 * each one and passes it to answer. answer picks a scripted response, or slices served bytes by
 * Range, and send writes the head and hands the body to writeBody. When a bandwidth is set, bodies
 * wait in m_paced and a 10 ms timer feeds them out through pace from one shared byte budget. In
 * TLS mode the constructor first makes a private CA and a server certificate with the openssl
 * command, and trustingSslConfiguration lets clients trust them.
 */
#include "test_http_server.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>

#include <stdexcept>
#include <string>

namespace mossgate::test {

using Behaviour = TestHttpServer::Response::Behaviour;

namespace {

// Codes not listed get the placeholder "Status", so 418 goes out as "HTTP/1.1 418 Status";
// withStatus also uses the phrase as its body.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 416:
        return "Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

void runOpenssl(const QStringList &arguments, const QString &workDir)
{
    QProcess process;
    process.setWorkingDirectory(workDir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // Waits up to 30 s. A timeout, a crash or a nonzero exit throws with the merged output, which
    // is why the channels are merged above.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error("openssl failed: " + process.readAll().toStdString());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // Throws rather than returning empty, so a missing certificate file stops the setup with its
    // path named.
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

// Parses "bytes=a-b", "bytes=a-" or "bytes=-n" against a body of `size`.
// Returns nullopt for an unsatisfiable range, {0, size} for none.
std::optional<std::pair<qsizetype, qsizetype>> parseRange(const QByteArray &header, qsizetype size, bool *hasRange)
{
    *hasRange = false;
    // Without the "bytes=" prefix, an empty header included, the request has no range and gets the
    // whole body with 200.
    if (!header.startsWith("bytes="))
        return std::make_pair(qsizetype(0), size);
    const QByteArray range = header.mid(6).trimmed();
    if (range.contains(','))
        return std::make_pair(qsizetype(0), size); // multiple ranges: answer the whole body
    const auto dash = range.indexOf('-');
    if (dash < 0)
        return std::make_pair(qsizetype(0), size);
    *hasRange = true;
    const QByteArray first = range.left(dash);
    const QByteArray last = range.mid(dash + 1);
    qsizetype start = 0;
    qsizetype end = size - 1;
    // Suffix form: on 100 bytes, "bytes=-30" gives start 70 and returns {70, 100}. A suffix longer
    // than the body starts at 0. "-0", or a number that does not parse (toLongLong gives 0), is
    // unsatisfiable.
    if (first.isEmpty()) {
        const qsizetype suffix = last.toLongLong();
        if (suffix <= 0)
            return std::nullopt;
        start = std::max<qsizetype>(0, size - suffix);
    } else {
        start = first.toLongLong();
        // An open end keeps end at size - 1, so "bytes=10-" gives {10, 100}. An end past the body
        // is clamped, so "bytes=90-200" gives {90, 100}.
        if (!last.isEmpty())
            end = std::min<qsizetype>(last.toLongLong(), size - 1);
    }
    // A start at or past the body (such as "bytes=100-" on 100 bytes), or a start after the end,
    // gives nullopt, and answer then sends 416.
    if (start >= size || start > end)
        return std::nullopt;
    // The pair is half-open, [start, end + 1); answer turns it back into the inclusive
    // Content-Range.
    return std::make_pair(start, end + 1);
}

} // namespace

TestHttpServer::Response TestHttpServer::Response::json(QByteArray body, int status)
{
    Response response;
    response.status = status;
    response.body = std::move(body);
    response.headers = {{"Content-Type", "application/json"}};
    return response;
}

// The body is the reason phrase as plain text, so withStatus(404) sends "Not Found".
TestHttpServer::Response TestHttpServer::Response::withStatus(int status)
{
    Response response;
    response.status = status;
    response.body = reasonPhrase(status);
    response.headers = {{"Content-Type", "text/plain"}};
    return response;
}

TestHttpServer::TestHttpServer(Tls tls, QObject *parent, quint16 port) : QObject(parent), m_tls(tls)
{
    // m_clock is the zero point for Request::receivedAtMs.
    m_clock.start();
    // The pacer ticks every 10 ms; pace caps its budget at two ticks' worth.
    m_pacer.setInterval(10);
    m_pacer.setTimerType(Qt::PreciseTimer);
    connect(&m_pacer, &QTimer::timeout, this, &TestHttpServer::pace);
    if (tls == Tls::On) {
        setUpTls();
        auto server = std::make_unique<QSslServer>();
        server->setSslConfiguration(m_serverSsl);
        m_server = std::move(server);
    } else {
        m_server = std::make_unique<QTcpServer>();
    }
    // Both server kinds hand over accepted sockets through this one signal, so the rest of the
    // class sees only QTcpSocket.
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, &TestHttpServer::onNewConnection);
    if (!m_server->listen(QHostAddress::LocalHost, port))
        throw std::runtime_error("test server cannot listen on port " + std::to_string(port) + ": "
                                 + m_server->errorString().toStdString());
    // With port 0 the system picks a free port. Keeping the real one lets baseAddress report it
    // and lets setRefusingConnections listen on the same port again.
    m_port = m_server->serverPort();
}

TestHttpServer::~TestHttpServer()
{
    // Aborts the open sockets while the server object still exists.
    dropConnections();
}

void TestHttpServer::setUpTls()
{
    // The key and certificate files live in m_certDir, a QTemporaryDir, and go away when it is
    // destroyed.
    if (!m_certDir.isValid())
        throw std::runtime_error("no temporary folder for the test certificates");
    const QString dir = m_certDir.path();
    // A private CA and a server certificate for localhost/127.0.0.1 signed by it.
    runOpenssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Mossgate Test CA",
                "-keyout", "ca.key", "-out", "ca.pem", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                "keyUsage=critical,keyCertSign,cRLSign"},
               dir);
    runOpenssl({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", "server.key", "-out",
                "server.csr"},
               dir);
    QFile ext(dir + QStringLiteral("/server.ext"));
    if (!ext.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the certificate extensions");
    ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
    ext.close();
    runOpenssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days",
                "2", "-extfile", "server.ext", "-out", "server.pem"},
               dir);

    const auto serverCert = QSslCertificate::fromData(readFile(dir + QStringLiteral("/server.pem")));
    const QSslKey key(readFile(dir + QStringLiteral("/server.key")), QSsl::Rsa);
    const auto caCert = QSslCertificate::fromData(readFile(dir + QStringLiteral("/ca.pem")));
    // Unparsable data gives an empty certificate list or a null key, so all three are checked
    // before first() is called.
    if (serverCert.isEmpty() || key.isNull() || caCert.isEmpty())
        throw std::runtime_error("test certificates could not be loaded");

    m_serverSsl = QSslConfiguration::defaultConfiguration();
    m_serverSsl.setLocalCertificate(serverCert.first());
    m_serverSsl.setPrivateKey(key);
    m_serverSsl.setPeerVerifyMode(QSslSocket::VerifyNone); // clients do not present certificates

    // Clients get the default authorities plus the private CA, so they trust both ordinary
    // certificates and the test server's.
    m_clientSsl = QSslConfiguration::defaultConfiguration();
    auto authorities = m_clientSsl.caCertificates();
    authorities.append(caCert.first());
    m_clientSsl.setCaCertificates(authorities);
}

QString TestHttpServer::baseAddress() const
{
    // TLS uses the name localhost, which the certificate carries; plain HTTP uses the address.
    return (m_tls == Tls::On ? QStringLiteral("https://localhost:") : QStringLiteral("http://127.0.0.1:"))
        + QString::number(port());
}

quint16 TestHttpServer::port() const
{
    return m_port;
}

QSslConfiguration TestHttpServer::trustingSslConfiguration() const
{
    return m_clientSsl;
}

QString TestHttpServer::caCertificatePath() const
{
    // Empty when TLS is off.
    return m_tls == Tls::On ? m_certDir.path() + QStringLiteral("/ca.pem") : QString();
}

void TestHttpServer::setRoute(const QByteArray &path, QList<Response> responses)
{
    Route route;
    route.responses = std::move(responses);
    // insert replaces any earlier route for the path, which resets its served count and drops any
    // pending interruption.
    m_routes.insert(path, std::move(route));
}

void TestHttpServer::serveBytes(const QByteArray &path, QByteArray bytes, QByteArray contentType, bool rangeSupport)
{
    Route route;
    route.bytes = std::move(bytes);
    route.contentType = std::move(contentType);
    route.rangeSupport = rangeSupport;
    m_routes.insert(path, std::move(route));
}

void TestHttpServer::interruptNext(const QByteArray &path, Response::Behaviour behaviour, qsizetype afterBytes)
{
    // operator[] creates a default route when the path has none. A later setRoute or serveBytes
    // replaces that route together with the interruption.
    m_routes[path].interruption = std::make_pair(behaviour, afterBytes);
}

QList<TestHttpServer::Request> TestHttpServer::requestsFor(const QByteArray &path) const
{
    QList<Request> matching;
    for (const Request &request : m_requests) {
        // Matches the exact path or the path with a query: for "/a", "/a?x=1" matches but "/ab"
        // does not.
        if (request.path == path || request.path.startsWith(path + '?'))
            matching.append(request);
    }
    return matching;
}

void TestHttpServer::dropConnections()
{
    // Works on a copy and clears the list first: abort emits disconnected for a connected socket,
    // and that handler removes the socket from m_sockets. Entries already deleted are null through
    // QPointer.
    const auto sockets = m_sockets;
    m_sockets.clear();
    for (const auto &socket : sockets) {
        if (socket) {
            socket->abort();
            socket->deleteLater();
        }
    }
    // Unanswered buffers and paced bodies go with their sockets.
    m_pending.clear();
    m_paced.clear();
}

void TestHttpServer::setBandwidth(qint64 bytesPerSecond)
{
    // A negative rate counts as 0, which means no pacing.
    m_bandwidth = std::max<qint64>(bytesPerSecond, 0);
}

void TestHttpServer::writeBody(QTcpSocket *socket, QByteArray body, bool closeAfter)
{
    // Without pacing, the whole body goes to the socket at once and is counted. The flush before
    // disconnectFromHost pushes it out ahead of the close.
    if (m_bandwidth == 0) {
        m_bodyBytesSent += socket->write(body);
        if (closeAfter) {
            socket->flush();
            socket->disconnectFromHost();
        }
        return;
    }
    m_paced.append({socket, std::move(body), closeAfter});
    // Starting the pacer resets its clock and budget, so idle time before the first paced body
    // earns no bytes.
    if (!m_pacer.isActive()) {
        m_paceClock.start();
        m_paceBudget = 0;
        m_pacer.start();
    }
}

void TestHttpServer::pace()
{
    // No burst beyond two ticks' worth after a late tick.
    const double elapsed = double(m_paceClock.restart()) / 1000;
    // The budget grows by elapsed time times the rate and is capped at 20 ms of rate. At 10000 B/s
    // a 10 ms tick adds 100 bytes, and even after a 50 ms delay the budget stops at 200.
    m_paceBudget = std::min(m_paceBudget + elapsed * double(m_bandwidth), double(m_bandwidth) * 0.02);
    // Bodies whose socket is gone or no longer connected leave the queue first, so they take no
    // share.
    m_paced.removeIf([](const PacedBody &paced) {
        return !paced.socket || paced.socket->state() != QAbstractSocket::ConnectedState;
    });
    qsizetype left = m_paced.size();
    for (PacedBody &paced : m_paced) {
        // Each body gets what is left of the budget divided by the bodies still to serve, so bytes
        // one body cannot use pass on. With 100 bytes and two bodies, a body with 10 bytes left
        // sends 10, and the next may send 90.
        const qint64 share = qint64(m_paceBudget / double(left--));
        const qint64 sent = paced.socket->write(paced.rest.left(std::min<qint64>(share, paced.rest.size())));
        // write may take fewer bytes than offered, or return -1. Only accepted bytes are removed,
        // counted and charged.
        if (sent > 0) {
            paced.rest.remove(0, sent);
            m_paceBudget -= double(sent);
            m_bodyBytesSent += sent;
        }
        if (paced.rest.isEmpty() && paced.closeAfter) {
            paced.socket->flush();
            paced.socket->disconnectFromHost();
        }
    }
    // Finished bodies leave the queue. The timer stops when none remain, and writeBody starts it
    // again.
    m_paced.removeIf([](const PacedBody &paced) { return paced.rest.isEmpty(); });
    if (m_paced.isEmpty())
        m_pacer.stop();
}

void TestHttpServer::setRefusingConnections(bool refusing)
{
    if (refusing) {
        m_server->close();
        dropConnections();
        return;
    }
    // Listens again on the port kept from construction; if the server is already listening,
    // nothing happens.
    if (!m_server->isListening() && !m_server->listen(QHostAddress::LocalHost, m_port))
        throw std::runtime_error("test server cannot listen again: " + m_server->errorString().toStdString());
}

void TestHttpServer::setClosingUnanswered(bool closing)
{
    m_closingUnanswered = closing;
    // Clearing the flag leaves the current connections open.
    if (closing)
        dropConnections();
}

void TestHttpServer::onNewConnection()
{
    // Takes every pending connection in one call.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        m_sockets.append(socket);
        ++m_connectionCount;
        Q_EMIT connectionAccepted();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        // On disconnect, the socket's unanswered buffer and its list entry go, and the socket is
        // deleted later.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_pending.remove(socket);
            m_sockets.removeAll(socket);
            socket->deleteLater();
        });
        // Bytes that arrived before readyRead was connected would otherwise wait for the next
        // data.
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void TestHttpServer::onReadyRead(QTcpSocket *socket)
{
    // operator[] creates the buffer on the first data. A partial head stays in it until its blank
    // line arrives.
    QByteArray &buffer = m_pending[socket];
    buffer.append(socket->readAll());
    // Requests have no bodies here; answer each complete head in turn.
    for (;;) {
        // Answers pipelined requests in order. Any request body is not read, so bytes after a
        // blank line are taken as the next head.
        const auto end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = buffer.left(end);
        buffer.remove(0, end + 4);

        Request request;
        const QList<QByteArray> lines = head.split('\n');
        // "GET /a?x=1 HTTP/1.1" gives method GET and path "/a?x=1". Lines are split on \n and
        // trimmed, which strips the \r.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.path = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const auto colon = line.indexOf(':');
            // Header names are stored in lower case. A line with no colon, or one that starts with
            // a colon, is skipped.
            if (colon > 0)
                request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        request.receivedAtMs = m_clock.elapsed();
        m_requests.append(request);
        // Emitted before the answer is written, so a slot sees the request before any reply goes
        // out.
        Q_EMIT requestReceived(request);
        answer(socket, request);
        // Stops once the answer has closed or aborted the connection, so later pipelined requests
        // on it get no answer.
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
    }
}

void TestHttpServer::answer(QTcpSocket *socket, const Request &request)
{
    // The request is already recorded; the connection is closed with no reply.
    if (m_closingUnanswered) {
        socket->disconnectFromHost();
        return;
    }
    QByteArray path = request.path;
    // Routes are matched on the path without its query.
    if (const auto query = path.indexOf('?'); query >= 0)
        path.truncate(query);
    auto it = m_routes.find(path);
    if (it == m_routes.end()) {
        send(socket, request, Response::withStatus(404));
        return;
    }
    Route &route = *it;
    if (!route.bytes) {
        if (route.responses.isEmpty()) {
            send(socket, request, Response::withStatus(404));
            return;
        }
        // Scripted responses are served in order and the last one repeats: with two responses,
        // requests one, two and three get indices 0, 1 and 1.
        const int index = std::min<int>(route.served, int(route.responses.size()) - 1);
        ++route.served;
        send(socket, request, route.responses[index]);
        return;
    }

    const QByteArray &bytes = *route.bytes;
    Response response;
    response.headers = {{"Content-Type", route.contentType}};
    if (route.rangeSupport)
        response.headers.append(std::make_pair(QByteArray("Accept-Ranges"), QByteArray("bytes")));
    bool hasRange = false;
    // Without range support, the whole body always goes out with 200, whatever the Range header
    // says.
    const auto range = route.rangeSupport ? parseRange(request.header("range"), bytes.size(), &hasRange)
                                          : std::make_optional(std::make_pair(qsizetype(0), bytes.size()));
    if (!range) {
        response.status = 416;
        response.headers.append(
            std::make_pair(QByteArray("Content-Range"), "bytes */" + QByteArray::number(bytes.size())));
    } else if (hasRange) {
        response.status = 206;
        // On 100 bytes, "bytes=10-19" gives range {10, 20}: a 10-byte body and Content-Range
        // "bytes 10-19/100".
        response.body = bytes.mid(range->first, range->second - range->first);
        response.headers.append(std::make_pair(QByteArray("Content-Range"),
                                               "bytes " + QByteArray::number(range->first) + '-'
                                                   + QByteArray::number(range->second - 1) + '/'
                                                   + QByteArray::number(bytes.size())));
    } else {
        response.body = bytes;
    }
    // The interruption applies to this one answer and is then cleared, so the next request is
    // served normally.
    if (route.interruption) {
        response.behaviour = route.interruption->first;
        response.stallAfterBytes = route.interruption->second;
        route.interruption.reset();
    }
    send(socket, request, response);
}

void TestHttpServer::send(QTcpSocket *socket, const Request &request, const Response &response)
{
    // StallBeforeHead writes nothing and leaves the connection open; CloseWithoutAnswer aborts it.
    switch (response.behaviour) {
    case Behaviour::StallBeforeHead:
        return;
    case Behaviour::CloseWithoutAnswer:
        socket->abort();
        return;
    default:
        break;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto &[name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    // Without Content-Length the head says Connection: close, and the end of the body is marked by
    // closing the socket (closeAfter below).
    if (response.announceLength)
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    else
        head += "Connection: close\r\n";
    head += "\r\n";
    socket->write(head);
    // HEAD gets only the head, with a Content-Length that still gives the full body size.
    if (request.method == "HEAD")
        return;

    if (response.behaviour == Behaviour::StallInBody || response.behaviour == Behaviour::CloseInBody) {
        // Only the first stallAfterBytes of the body are written. StallInBody then leaves the
        // socket open, and CloseInBody closes it after those bytes, through the pacer when one is
        // running.
        writeBody(socket, response.body.left(response.stallAfterBytes), response.behaviour == Behaviour::CloseInBody);
        return;
    }
    writeBody(socket, response.body, !response.announceLength);
}

} // namespace mossgate::test
