/*
 * Checks DesktopUrlLauncher through an opener lambda that records each URL it is handed. The
 * data-driven case pairs each link with the result launch() should give, and a separate case feeds
 * it an opener that always refuses.
 */
#include <QTest>

#include "mossgate/url_launcher_plugin.h"

using namespace mossgate;

class TestUrlLauncher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void onlyAbsoluteWebLinksAreOpened_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://www.youtube.com/@quorvel?sub_confirmation=1" << true;
        QTest::newRow("http, upper-case scheme") << "HTTP://example.org/page" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("custom scheme") << "ms-settings:privacy" << false;
        QTest::newRow("relative") << "/donate" << false;
        QTest::newRow("no host") << "https:///path" << false;
        QTest::newRow("empty") << "" << false;
        // The space inside the host makes this text an invalid URL, so it is expected to be
        // refused even though its scheme is http.
        QTest::newRow("not a URL") << "http://exa mple.org" << false;
    }
    void onlyAbsoluteWebLinksAreOpened()
    {
        QFETCH(QString, link);
        QFETCH(bool, opened);
        QList<QUrl> handed;
        DesktopUrlLauncher launcher([&](const QUrl &url) {
            handed << url;
            return true;
        });
        QCOMPARE(launcher.launch(link), opened);
        // An accepted link reaches the opener exactly once, and a refused one never does, so the
        // refusal must happen before the opener is called.
        QCOMPARE(handed.size(), opened ? 1 : 0);
    }

    // The link passes every check, so the false result can only come from the opener's answer
    // being passed back.
    void browserRefusalIsReported()
    {
        DesktopUrlLauncher launcher([](const QUrl &) { return false; });
        QVERIFY(!launcher.launch("https://example.org"));
    }
};

QTEST_GUILESS_MAIN(TestUrlLauncher)
#include "tst_url_launcher.moc"
