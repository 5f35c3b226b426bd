// The player's own catalog fetch and stream addresses against the catalog
// Worker on Cloudflare's local runtime, serving the demo catalog.

#include <QTest>

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <QCoroNetworkReply>
#include <QCoroTask>

#include "catalog/radio_catalog.h"
#include "local_worker.h"

// Rows of the data-driven test carry whole tracks; declared before the
// first addColumn names the type.
Q_DECLARE_METATYPE(mossgate::RadioTrack)

using namespace mossgate;
using namespace std::chrono_literals;

namespace {

// The same folder is served by the Worker and parsed for the expected values, so the tests compare
// what is served with its own source.
const QString demoFolder = QStringLiteral(MOSSGATE_DEMO_CATALOG_DIR);

// Returns an empty array when the file cannot be opened, so a missing manifest or track surfaces
// in the later checks.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestWorkerCatalogFetch : public QObject
{
    Q_OBJECT

    test::LocalWorker m_worker;
    // The catalog parsed straight from the demo manifest; it is the reference for both tests.
    RadioCatalog m_expected;

private Q_SLOTS:
    // Skips the whole test case when Node.js is absent. The manifest is parsed before the Worker
    // starts, so a bad demo folder fails before any process is launched.
    void initTestCase()
    {
        if (!test::LocalWorker::available())
            QSKIP("SKIPPED: Node.js is not installed, so the catalog Worker cannot run locally");
        m_expected = RadioCatalog::fromManifestBytes(readFile(demoFolder + "/manifest.json"));
        QVERIFY(m_expected.tracks().size() >= 4);
        QString error;
        QVERIFY2(m_worker.start(demoFolder, &error), qPrintable(error));
    }

    void playerLoadsTheCatalog()
    {
        CatalogFetchOptions options;
        options.baseAddress = m_worker.baseAddress();
        // waitFor runs the coroutine to completion and blocks this slot, so the catalog comes
        // through the player's own loading code from the Worker's address.
        const RadioCatalog catalog = QCoro::waitFor(RadioCatalog::load(options));

        QCOMPARE(catalog.tracks().size(), m_expected.tracks().size());
        // Tracks are compared index by index, so the served catalog must keep the manifest's
        // order.
        for (qsizetype i = 0; i < catalog.tracks().size(); ++i) {
            const RadioTrack &got = catalog.tracks()[i];
            const RadioTrack &want = m_expected.tracks()[i];
            QCOMPARE(got.id, want.id);
            QCOMPARE(got.title, want.title);
            QCOMPARE(got.artist, want.artist);
            QCOMPARE(got.objectKey, want.objectKey);
        }
        QVERIFY(isMossgateRadio(catalog.tracks().first().title));
    }

    void everyTrackStreamsFromItsAddress_data()
    {
        QTest::addColumn<RadioTrack>("track");
        // One row per track, named by its object key, so a failing row names the file that did not
        // stream.
        for (const RadioTrack &track : m_expected.tracks())
            QTest::newRow(qPrintable(track.objectKey)) << track;
    }
    void everyTrackStreamsFromItsAddress()
    {
        QFETCH(RadioTrack, track);
        QNetworkAccessManager client;
        QNetworkRequest request(QUrl(track.streamUri(m_worker.baseAddress())));
        request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromLatin1(catalogUserAgent));
        // The unique_ptr owns the reply, so the reply is deleted when the row ends, even after a
        // failed check.
        std::unique_ptr<QNetworkReply> reply(client.get(request));
        // The wait is bounded at 30 seconds so that a stalled stream cannot hang the test.
        QCoro::waitFor(qCoro(reply.get()).waitForFinished(30s));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QVERIFY(reply->header(QNetworkRequest::ContentTypeHeader).toString().startsWith("audio/"));
        // The served body must match the track's file byte for byte.
        QVERIFY(reply->readAll() == readFile(demoFolder + "/" + track.objectKey));
    }
};

QTEST_GUILESS_MAIN(TestWorkerCatalogFetch)
#include "tst_worker_catalog_fetch.moc"
