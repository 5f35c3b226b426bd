// The player on the real desktop path: the platform's default output
// (autoaudiosink, which picks pulsesink) into a PulseAudio started for this
// test with a null sink, whose monitor is recorded with pacat. What matters
// is what reaches the sound server, not what leaves the decoder.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

#include <cmath>
#include <cstring>
#include <memory>

#include "audio_fixtures.h"
#include "mossgate/audio_backend.h"
#include "task_outcome.h"
#include "test_http_server.h"

using namespace mossgate;
using namespace std::chrono_literals;
using audio::AudioPlayer;
using audio::StreamSource;
using mossgate::test::AudioFormat;
using mossgate::test::TestHttpServer;

namespace {

constexpr int recordRate = 44100;
constexpr int waitMs = 15000;
// Louder than this (of full scale 32767) is sound; the recorded silence of
// the null sink is exact zeros.
constexpr int soundThreshold = 1000;

// A PulseAudio of the test's own: its own socket, its own home, a null sink.
class PulseServer
{
public:
    explicit PulseServer(const QString &folder) : m_socket(folder + QStringLiteral("/native"))
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), folder);
        environment.remove(QStringLiteral("PULSE_SERVER"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("pulseaudio"),
                        {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                         QStringLiteral("--use-pid-file=no"),
                         QStringLiteral("--load=module-null-sink sink_name=nullsink"),
                         QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + m_socket});
    }
    ~PulseServer()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    QString address() const { return QStringLiteral("unix:") + m_socket; }
    bool listening() const { return QFileInfo::exists(m_socket); }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    QString output() { return QString::fromLocal8Bit(m_process.readAll()); }

private:
    QString m_socket;
    QProcess m_process;
};

// The null sink's monitor as 16-bit mono samples, from the moment the
// recording starts. The recording runs on the sink's clock: sample n is n
// samples of the sink's time after the first, silent or not.
class SinkRecorder
{
public:
    SinkRecorder()
    {
        m_process.start(QStringLiteral("pacat"),
                        {QStringLiteral("--record"), QStringLiteral("--device=nullsink.monitor"),
                         QStringLiteral("--raw"), QStringLiteral("--format=s16le"), QStringLiteral("--channels=1"),
                         QStringLiteral("--rate=%1").arg(recordRate), QStringLiteral("--latency-msec=20")});
    }
    ~SinkRecorder()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool started() { return m_process.waitForStarted(5000); }

    // Takes in what the recorder has written so far.
    qsizetype samplesSoFar()
    {
        m_bytes += m_process.readAllStandardOutput();
        return m_bytes.size() / 2;
    }
    // The sample the sink is at now. What is already recorded can lag behind
    // the sink when the recorder was not scheduled for a while (a busy
    // machine): that backlog arrives as one large read. Reads until one
    // brings no more than a recorder's period or two, so the count is the
    // sink's present and not its past.
    qsizetype caughtUp()
    {
        constexpr qsizetype onePeriodOrTwo = recordRate / 25; // 40 ms
        for (int read = 0; read < 100; ++read) {
            const qsizetype before = samplesSoFar();
            m_process.waitForReadyRead(200);
            if (samplesSoFar() - before <= onePeriodOrTwo)
                break;
        }
        return samplesSoFar();
    }
    // The first sample at or after `from` that is sound.
    std::optional<qsizetype> firstSound(qsizetype from)
    {
        const qsizetype count = samplesSoFar();
        for (qsizetype i = from; i < count; ++i) {
            if (std::abs(sample(i)) > soundThreshold)
                return i;
        }
        return std::nullopt;
    }
    qint16 sample(qsizetype index) const
    {
        qint16 value = 0;
        std::memcpy(&value, m_bytes.constData() + index * 2, 2);
        return value;
    }
    // Zero crossings per second over [from, from + count).
    double frequency(qsizetype from, qsizetype count) const
    {
        int crossings = 0;
        for (qsizetype i = from + 1; i < from + count; ++i) {
            if ((sample(i - 1) < 0) != (sample(i) < 0))
                ++crossings;
        }
        return crossings / 2.0 / (double(count) / recordRate);
    }

private:
    QProcess m_process;
    QByteArray m_bytes;
};

} // namespace

#define FINISHES(task) MG_VERIFY_FINISHES(task, waitMs)

class TestPulseOutput : public QObject
{
    Q_OBJECT

    QString url(const char *path) const { return m_http->baseAddress() + QLatin1String(path); }

    // Plays until the sink hears the tone, at its pitch.
    void playUntilHeard(AudioPlayer &player, double hz)
    {
        const qsizetype from = m_recorder->samplesSoFar();
        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(m_recorder->firstSound(from), waitMs);
        const qsizetype onset = *m_recorder->firstSound(from);
        QTRY_VERIFY_WITH_TIMEOUT(m_recorder->samplesSoFar() >= onset + recordRate / 2, waitMs);
        const double heard = m_recorder->frequency(onset + recordRate / 10, recordRate / 4);
        QVERIFY2(std::abs(heard - hz) < hz * 0.03,
                 qPrintable(QStringLiteral("heard %1 Hz, expected %2 Hz").arg(heard).arg(hz)));
    }

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<PulseServer> m_pulse;
    std::unique_ptr<SinkRecorder> m_recorder;
    std::unique_ptr<TestHttpServer> m_http;

private Q_SLOTS:
    void initTestCase()
    {
        for (const char *tool : {"pulseaudio", "pacat"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QFAIL(qPrintable(
                    QStringLiteral("%1 is not installed (scripts/bootstrap installs it)").arg(QLatin1String(tool))));
        }
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
        m_pulse = std::make_unique<PulseServer>(m_folder->path());
        QTRY_VERIFY2_WITH_TIMEOUT(m_pulse->listening() || !m_pulse->running(), "PulseAudio did not start", waitMs);
        QVERIFY2(m_pulse->listening(), qPrintable(m_pulse->output()));
        // Read by the PulseAudio client library of the player and of pacat.
        qputenv("PULSE_SERVER", m_pulse->address().toUtf8());
        // A short output latency, as a desktop session's players ask for.
        qputenv("PULSE_LATENCY_MSEC", "30");
        m_recorder = std::make_unique<SinkRecorder>();
        QVERIFY(m_recorder->started());

        audio_backend::initialize();
        m_http = std::make_unique<TestHttpServer>();
        for (const auto &[path, hz] : {std::pair{"/a.wav", 440.0}, std::pair{"/b.wav", 880.0}})
            m_http->serveBytes(path, test::generateTone({.format = AudioFormat::Wav, .seconds = 20, .frequency = hz}),
                               test::contentType(AudioFormat::Wav));
        m_http->serveBytes("/a.mp3", test::generateTone({.format = AudioFormat::Mp3, .seconds = 20, .frequency = 440}),
                           test::contentType(AudioFormat::Mp3));
    }

    void cleanupTestCase()
    {
        m_recorder.reset();
        m_pulse.reset();
    }

    void soundsPromptlyAfterSittingPaused_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("address");
        QTest::addColumn<double>("hz");
        // The entry is opened paused and waits, its output stream created but
        // never started: the way the radio sits after start until Space.
        QTest::newRow("first play of an entry opened paused") << "open"
                                                              << "/a.wav" << 440.0;
        QTest::newRow("first play of an mp3 opened paused") << "open"
                                                            << "/a.mp3" << 440.0;
        // Another entry picked while paused is opened afresh the same way.
        QTest::newRow("play after switching entries while paused") << "switch"
                                                                   << "/a.wav" << 880.0;
        QTest::newRow("resume after a pause") << "pause"
                                              << "/a.wav" << 440.0;
    }

    // After sitting paused for 5 s, the first sound reaches the sink within
    // 300 ms of play, counted on the sink's own clock, and at the entry's
    // pitch. Before, the sink played as many seconds of queued silence as
    // the player had sat paused.
    void soundsPromptlyAfterSittingPaused()
    {
        QFETCH(QString, how);
        QFETCH(QString, address);
        QFETCH(double, hz);
        std::unique_ptr<AudioPlayer> player = audio_backend::createPlayer();

        FINISHES(player->setQueue(
            {{url(address.toUtf8().constData()), QStringLiteral("a")}, {url("/b.wav"), QStringLiteral("b")}}, 0, 0ms));
        if (how == QLatin1String("switch")) {
            FINISHES(player->seek(0ms, 1));
        } else if (how == QLatin1String("pause")) {
            playUntilHeard(*player, 440.0);
            FINISHES(player->pause());
        }

        // Sitting paused is the condition under test, not a wait for an event.
        QTest::qWait(5000);
        const qsizetype pressed = m_recorder->caughtUp();
        QVERIFY2(!m_recorder->firstSound(std::max<qsizetype>(0, pressed - recordRate * 4)),
                 "the sink heard sound while the player was paused");
        player->play();
        QTRY_VERIFY_WITH_TIMEOUT(m_recorder->firstSound(pressed), waitMs);
        const qsizetype onset = *m_recorder->firstSound(pressed);
        const double delay = double(onset - pressed) / recordRate;
        QVERIFY2(delay <= 0.3, qPrintable(QStringLiteral("first sound %1 ms after play").arg(delay * 1000, 0, 'f', 0)));
        QTRY_VERIFY_WITH_TIMEOUT(m_recorder->samplesSoFar() >= onset + recordRate / 2, waitMs);
        const double heard = m_recorder->frequency(onset + recordRate / 10, recordRate / 4);
        QVERIFY2(std::abs(heard - hz) < hz * 0.03,
                 qPrintable(QStringLiteral("heard %1 Hz, expected %2 Hz").arg(heard).arg(hz)));
        FINISHES(player->stop());
    }
};

QTEST_GUILESS_MAIN(TestPulseOutput)
#include "tst_pulse_output.moc"
