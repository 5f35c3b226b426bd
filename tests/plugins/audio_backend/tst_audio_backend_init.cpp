/*
 * Checks audio_backend start-up in two environments, chosen by an environment variable. With
 * plug-ins, a repeated initialize() is harmless and createPlayer() yields an idle, empty player.
 * Without plug-ins, every initialize() throws an InitializationError that names what is missing,
 * and createPlayer() throws too. Each test skips itself in the other environment.
 */
#include <QTest>

#include "mossgate/audio_backend.h"

using namespace mossgate;

class TestAudioBackendInit : public QObject
{
    Q_OBJECT

    static bool withoutPlugins() { return qEnvironmentVariableIsSet("MOSSGATE_TEST_WITHOUT_GST_PLUGINS"); }

private Q_SLOTS:
    void secondInitialisationIsHarmless()
    {
        if (withoutPlugins())
            QSKIP("needs the installed GStreamer plug-ins");
        audio_backend::initialize();
        // The second call must not throw or undo the first.
        audio_backend::initialize();
        auto player = audio_backend::createPlayer();
        QVERIFY(player);
        QCOMPARE(player->processingState(), audio::ProcessingState::Idle);
        QVERIFY(!player->playing());
        QCOMPARE(player->currentIndex(), std::nullopt);
    }

    // Run by the ctest entry tst_audio_backend_init_without_plugins, whose
    // environment hides every GStreamer plug-in.
    void failsNamingWhatIsMissing()
    {
        if (!withoutPlugins())
            QSKIP("runs only in an environment without GStreamer plug-ins");
        // Two attempts: a failed start must not count as done, so the second call has to throw the
        // same way.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                audio_backend::initialize();
                QFAIL("initialisation succeeded without plug-ins");
            } catch (const audio_backend::InitializationError &error) {
                const QString text = QString::fromUtf8(error.what());
                // The message is printed if a check fails, so the output shows what was actually
                // said.
                QVERIFY2(text.contains(QLatin1String("\"playbin\"")), qPrintable(text));
                QVERIFY2(text.contains(QLatin1String("audio sink")), qPrintable(text));
                QVERIFY2(text.contains(QLatin1String("HTTP/HTTPS source")), qPrintable(text));
            }
        }
        // Even after the failed attempts, no player may be created.
        QVERIFY_THROWS_EXCEPTION(audio_backend::InitializationError, audio_backend::createPlayer());
    }
};

QTEST_GUILESS_MAIN(TestAudioBackendInit)
#include "tst_audio_backend_init.moc"
