/*
 * Drives the catalog download against a local test server that answers the manifest path from a
 * script, and checks the default waits, the retry schedule, the request headers, the body's
 * decoding, the error type each failure ends in, and TLS verification. Each test points options at
 * the server, runs one fetch to its end through runLoad, and then inspects both the outcome and
 * the requests the server recorded. quickOptions cuts the pause between retries to a millisecond
 * so that three attempts stay fast. Only the stalling cases also shrink the time-outs.
 */
#include <QTest>

#include <QCoroTask>

#include "catalog/radio_catalog.h"
#include "task_outcome.h"
#include "test_http_server.h"

using namespace mossgate;
using namespace std::chrono_literals;
using mossgate::test::TestHttpServer;
using Behaviour = TestHttpServer::Response::Behaviour;

namespace {

// The station entry comes second here, so a check that it comes back first shows that the catalog
// moves station tracks ahead of the others.
const QByteArray validManifest = R"({"tracks": [
    {"id": "a", "title": "Song A", "objectKey": "a.mp3"},
    {"id": "s", "title": "Mossgate Radio", "artist": "Quorvel", "objectKey": "s.mp3"}]})";

// No pause between attempts, and time-outs of `stall`: short where the
// test makes the server stall, so that its attempts end quickly; long
// enough elsewhere that a busy machine connecting or answering late on
// loopback does not turn into a time-out the test did not ask for.
CatalogFetchOptions quickOptions(const TestHttpServer &server, std::chrono::milliseconds stall = 10s)
{
    CatalogFetchOptions options;
    options.baseAddress = server.baseAddress();
    options.timings.connectTimeout = stall;
    options.timings.headTimeout = stall;
    options.timings.bodyStallTimeout = stall;
    // A 1 ms step keeps the growing pauses between the three attempts near zero. The
    // retry-schedule test skips these options so that it keeps the deployed step and can measure
    // it.
    options.timings.retryPauseStep = 1ms;
    return options;
}

using Outcome = std::shared_ptr<mossgate::test::TaskResult<RadioCatalog>>;

// Runs one fetch to its end (retries included unless `once`).
Outcome runLoad(CatalogFetchOptions options, bool once = false)
{
    // With once set, the fetch is loadOnce, a single attempt with no retries. It serves the tests
    // that inspect what one attempt reports.
    const Outcome outcome = once ? mossgate::test::finishTask(RadioCatalog::loadOnce(options), 60000)
                                 : mossgate::test::finishTask(RadioCatalog::load(options), 60000);
    // An unfinished fetch is only warned about here, and the verdict is left to the caller's
    // checks on the outcome.
    if (!outcome->finished)
        qWarning("the fetch did not finish");
    return outcome;
}

} // namespace

class TestCatalogFetch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // These values are compared exactly, so a change to any default wait or to the attempt count
    // must be made here as well.
    void defaultWaitsAreTheDeployedOnes()
    {
        const CatalogFetchTimings timings;
        QCOMPARE(timings.connectTimeout, 15000ms);
        QCOMPARE(timings.headTimeout, 15000ms);
        QCOMPARE(timings.bodyStallTimeout, 15000ms);
        QCOMPARE(timings.retryPauseStep, 450ms);
        QCOMPARE(RadioCatalog::attempts, 3);
    }

    void retriesAfterFailuresWithGrowingPauses()
    {
        TestHttpServer server;
        server.setRoute("/manifest.json",
                        {TestHttpServer::Response::withStatus(503), TestHttpServer::Response::withStatus(503),
                         TestHttpServer::Response::json(validManifest)});
        // These are plain options rather than quickOptions, so the pause step stays at its 450 ms
        // default and the gaps between requests mean something.
        CatalogFetchOptions options;
        options.baseAddress = server.baseAddress();
        const Outcome outcome = runLoad(options);

        QVERIFY(outcome->value);
        QCOMPARE(outcome->value->tracks().size(), 2);
        // Index 0 is "s", the manifest's second entry, which shows that the station track was
        // moved ahead of the first.
        QCOMPARE(outcome->value->tracks()[0].id, QString("s"));
        const auto requests = server.requestsFor("/manifest.json");
        QCOMPARE(requests.size(), 3);
        // The gaps come from the server's receive times and grow by one step per failed attempt:
        // at least 450 ms after the first failure and at least 900 ms after the second. Only lower
        // bounds are checked, because a busy machine can only make the gaps longer.
        const qint64 firstPause = requests[1].receivedAtMs - requests[0].receivedAtMs;
        const qint64 secondPause = requests[2].receivedAtMs - requests[1].receivedAtMs;
        QVERIFY2(firstPause >= 450, qPrintable(QString::number(firstPause)));
        QVERIFY2(secondPause >= 900, qPrintable(QString::number(secondPause)));
    }

    void requestCarriesTheClientsHeaders()
    {
        TestHttpServer server;
        server.setRoute("/manifest.json", {TestHttpServer::Response::json(validManifest)});
        QVERIFY(runLoad(quickOptions(server))->value);
        const auto requests = server.requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].method, QByteArray("GET"));
        QCOMPARE(requests[0].path, QByteArray("/manifest.json"));
        // This is the text of the shared userAgent constant, so changing that constant means
        // changing this expectation.
        QCOMPARE(requests[0].header("user-agent"), QByteArray("MossgateRadio/1.2 Cloudflare music client"));
        QCOMPARE(requests[0].header("accept"), QByteArray("application/json"));
    }

    void bodyIsUtf8WhateverTheDeclaredCharset()
    {
        TestHttpServer server;
        auto response = TestHttpServer::Response::json(
            R"({"tracks": [{"id": "c", "title": "Café ☕", "objectKey": "c.mp3"}]})");
        // The replaced headers declare Latin-1, yet the title must still come back as the UTF-8
        // text. The declared charset is ignored and the body is always decoded as UTF-8.
        response.headers = {{"Content-Type", "application/json; charset=iso-8859-1"}};
        server.setRoute("/manifest.json", {response});
        const Outcome outcome = runLoad(quickOptions(server));
        QVERIFY(outcome->value);
        QCOMPARE(outcome->value->tracks()[0].title, QString::fromUtf8("Café ☕"));
    }

    // Every failure is tried three times; the third attempt's error reaches the caller.
    void failuresAfterThreeAttempts_data()
    {
        QTest::addColumn<TestHttpServer::Response>("response");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("requests"); // the HTTP client resends once on a connection closed unanswered
        // Both statuses end in CatalogHttpError with the status in its text. A success code other
        // than 200 is refused too.
        QTest::newRow("404") << TestHttpServer::Response::withStatus(404) << "http"
                             << "Catalog request returned 404." << 3;
        QTest::newRow("201 is not 200") << TestHttpServer::Response::json(validManifest, 201) << "http"
                                        << "Catalog request returned 201." << 3;
        QTest::newRow("JSON array body") << TestHttpServer::Response::json("[1, 2]") << "format"
                                         << "The music catalog has an invalid format." << 3;
        // An empty message column means the row checks only the error type, not the error's text.
        QTest::newRow("invalid UTF-8") << TestHttpServer::Response::json("{\"tracks\": [], \"x\": \"\xFF\"}")
                                       << "format"
                                       << "" << 3;
        QTest::newRow("not JSON") << TestHttpServer::Response::json("<html>") << "format"
                                  << "" << 3;
        QTest::newRow("no tracks") << TestHttpServer::Response::json("{}") << "format"
                                   << "The music catalog does not contain tracks." << 3;
        QTest::newRow("bad entry") << TestHttpServer::Response::json(R"({"tracks": [{"id": 5}]})") << "type"
                                   << "" << 3;

        // The server takes the request but never answers, so the head time-out ends each attempt.
        TestHttpServer::Response silent;
        silent.behaviour = Behaviour::StallBeforeHead;
        QTest::newRow("no response head") << silent << "timeout"
                                          << "" << 3;
        TestHttpServer::Response stalledBody = TestHttpServer::Response::json(validManifest);
        stalledBody.behaviour = Behaviour::StallInBody;
        // After the first 10 body bytes the server goes quiet, and the body-stall time-out must
        // catch that.
        stalledBody.stallAfterBytes = 10;
        QTest::newRow("body stalls") << stalledBody << "timeout"
                                     << "" << 3;
        TestHttpServer::Response hangUp;
        hangUp.behaviour = Behaviour::CloseWithoutAnswer;
        // Three attempts arrive as six requests, because the HTTP client resends once after each
        // unanswered close.
        QTest::newRow("connection closed") << hangUp << "network"
                                           << "" << 6;
        TestHttpServer::Response cutBody = TestHttpServer::Response::json(validManifest);
        cutBody.behaviour = Behaviour::CloseInBody;
        // The connection closes after 10 body bytes. A body cut short counts as a network error,
        // not as a format error from parsing half a manifest.
        cutBody.stallAfterBytes = 10;
        QTest::newRow("body cut short") << cutBody << "network"
                                        << "" << 3;
    }
    void failuresAfterThreeAttempts()
    {
        QFETCH(TestHttpServer::Response, response);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(int, requests);
        TestHttpServer server;
        // A script with one answer serves every attempt alike, so each row's failure repeats on
        // all three attempts.
        server.setRoute("/manifest.json", {response});
        // Only the timeout rows shorten the waits to 150 ms, so their three attempts take about
        // 450 ms instead of 30 s.
        const Outcome outcome = runLoad(quickOptions(server, kind == "timeout" ? 150ms : 10s));

        QVERIFY(!outcome->value);
        QCOMPARE(server.requestsFor("/manifest.json").size(), requests);
        // Each kind name maps to exactly one exception type. When the type is wrong, the outcome's
        // message is printed to explain the failure.
        const bool rightKind = (kind == "http" && outcome->failedWith<CatalogHttpError>())
            || (kind == "format" && outcome->failedWith<CatalogFormatError>())
            || (kind == "type" && outcome->failedWith<CatalogTypeError>())
            || (kind == "timeout" && outcome->failedWith<CatalogTimeoutError>())
            || (kind == "network" && outcome->failedWith<CatalogNetworkError>());
        QVERIFY2(rightKind, qPrintable(outcome->message()));
        if (!message.isEmpty())
            QCOMPARE(outcome->message(), message);
    }

    void theLastAttemptsErrorIsReported()
    {
        TestHttpServer server;
        server.setRoute("/manifest.json",
                        {TestHttpServer::Response::withStatus(500), TestHttpServer::Response::withStatus(503),
                         TestHttpServer::Response::withStatus(404)});
        const Outcome outcome = runLoad(quickOptions(server));
        // The three attempts fail in three different ways, and the error reported is the 404 from
        // the last attempt, not the first 500.
        QCOMPARE(outcome->message(), QString("Catalog request returned 404."));
        QCOMPARE(outcome->failedWith<CatalogHttpError>(), true);
    }

    void connectionRefused()
    {
        QString address;
        {
            // The server is destroyed when this block ends, so its address no longer has a
            // listener behind it, and the fetch must end in a network error.
            TestHttpServer closed;
            address = closed.baseAddress();
        }
        CatalogFetchOptions options;
        options.baseAddress = address;
        options.timings.retryPauseStep = 1ms;
        QVERIFY(runLoad(options)->failedWith<CatalogNetworkError>());
    }

    // A server that accepts the connection but never completes the TLS
    // handshake keeps the request from ever opening.
    void openingTheRequestTimesOut()
    {
        TestHttpServer mute;
        TestHttpServer::Response silent;
        silent.behaviour = Behaviour::StallBeforeHead;
        mute.setRoute("/manifest.json", {silent});
        CatalogFetchOptions options = quickOptions(mute, 150ms);
        // The server speaks plain HTTP and never answers, so a TLS client's handshake never
        // completes and the 150 ms connect time-out fires. The message must name the connecting
        // phase.
        options.baseAddress.replace("http://", "https://");
        const Outcome outcome = runLoad(options, /*once=*/true);
        QVERIFY2(outcome->failedWith<CatalogTimeoutError>(), qPrintable(outcome->message()));
        QVERIFY(outcome->message().contains("connecting"));
    }

    void tlsCertificatesAreVerified()
    {
        TestHttpServer server(TestHttpServer::Tls::On);
        server.setRoute("/manifest.json", {TestHttpServer::Response::json(validManifest)});

        // These options carry no trust in the test server's self-made certificate.
        CatalogFetchOptions untrusting = quickOptions(server);
        const Outcome refused = runLoad(untrusting, /*once=*/true);
        QVERIFY2(refused->failedWith<CatalogNetworkError>(), qPrintable(refused->message()));
        // An empty request log shows that verification refused the server before any request was
        // sent.
        QVERIFY(server.requests().isEmpty());

        CatalogFetchOptions trusting = quickOptions(server);
        // With a configuration that trusts the test certificate, the same server answers normally,
        // which shows that the refusal above came from the certificate alone.
        trusting.sslConfiguration = server.trustingSslConfiguration();
        const Outcome accepted = runLoad(trusting, /*once=*/true);
        QVERIFY2(accepted->value, qPrintable(accepted->message()));
        QCOMPARE(accepted->value->tracks().size(), 2);
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI application.
QTEST_GUILESS_MAIN(TestCatalogFetch)
#include "tst_catalog_fetch.moc"
