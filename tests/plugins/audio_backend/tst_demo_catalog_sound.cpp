// The bundled demo catalog played once round, through the PulseAudio output
// into a PulseAudio of the test's own with a null sink whose monitor is
// recorded: every boundary between its tracks (every format it holds, and
// the wrap from the last track to the first) is heard as the listener hears
// it. A boundary must carry no silence the files do not have (none: the
// pieces fade, but never to digital silence), and the levelling gain must
// change at the boundary sample, not before or after it.
//
// Each track is entered a few seconds before its end (a seek as soon as it
// begins; the short idents are heard whole), so the round takes under a
// minute instead of the catalog's five; the join itself is the player's
// ordinary one: the next entry opened when the current one is decoded to its
// end.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <QCoroTask>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "ffmpeg_decoder.h"
#include "file_byte_source.h"
#include "mossgate/audio_backend.h"
#include "pulse_server.h"
#include "task_outcome.h"
#include "test_http_server.h"

using namespace mossgate;
using namespace std::chrono_literals;
using audio::AudioPlayer;
using mossgate::test::MonitorRecorder;
using mossgate::test::PulseServer;
using mossgate::test::TestHttpServer;

namespace {

constexpr int waitMs = 20000;
// How long before a track's end it is entered (a shorter one from its start).
constexpr double leadSeconds = 3.0;
// Quieter than this (-80 dBFS) is silence: the pieces' fades never get
// there for more than a fraction of a millisecond.
constexpr float silenceThreshold = 1e-4F;
constexpr double longestAllowedSilenceMs = 5.0;
// The levelling gain is checked over windows of this many samples (5 ms)
// around each boundary, against the gain each side should have.
constexpr qsizetype gainWindow = 220;
constexpr double gainToleranceDb = 1.0;

double toMs(qsizetype samples)
{
    return MonitorRecorder::seconds(samples) * 1000;
}

struct DemoTrack {
    QString objectKey;
    std::optional<audio::Loudness> loudness;
    std::vector<float> mono; // the decoded file as the sink's monitor hears it (before levelling)
    double gain = 1;         // the levelling gain, as a factor
};

// The file decoded by the player's own decoder, both channels averaged into
// one as the monitor's mono recording averages them.
std::vector<float> decodeMono(const QString &path)
{
    audio_backend::FileByteSource source(QFile::encodeName(path).toStdString());
    audio_backend::FfmpegDecoder decoder(source, {.sampleRate = MonitorRecorder::rate, .channels = 2});
    std::vector<float> stereo;
    if (!source.isOpen() || !decoder.open())
        return {};
    while (decoder.decode(stereo) == audio_backend::FfmpegDecoder::Status::Ok) {}
    std::vector<float> mono(stereo.size() / 2);
    for (std::size_t i = 0; i < mono.size(); ++i)
        mono[i] = (stereo[2 * i] + stereo[2 * i + 1]) / 2;
    return mono;
}

// The least-squares factor k of recording[at + i] ~ k * source[from + i].
double fittedGain(MonitorRecorder &recording, qsizetype at, const std::vector<float> &source, qsizetype from,
                  qsizetype count, double *sourceEnergy = nullptr)
{
    double cross = 0;
    double energy = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const double s = source[std::size_t(from + i)];
        cross += recording.sample(at + i) * s;
        energy += s * s;
    }
    if (sourceEnergy)
        *sourceEnergy = energy;
    return energy > 0 ? cross / energy : 0;
}

// How far the recording over [at, at + count) is from its best fit by one
// gain times `source` from `from`: the least-squares residual, from the three
// sums (the fit's own error, not a gain).
double fitResidual(const std::vector<float> &recording, qsizetype at, const std::vector<float> &source, qsizetype from,
                   qsizetype count)
{
    double cross = 0;
    double energy = 0;
    double heard = 0;
    const float *r = recording.data() + at;
    const float *s = source.data() + from;
    for (qsizetype i = 0; i < count; ++i) {
        cross += double(r[i]) * s[i];
        energy += double(s[i]) * s[i];
        heard += double(r[i]) * r[i];
    }
    return energy > 0 ? heard - cross * cross / energy : heard;
}

// Where in the recording `next` begins after `current`: the sample that
// makes the recording best match current's last samples before it and
// next's first samples from it, each side at its own gain. Searched within
// `radius` of `guess`, sample by sample (a coarser grid can settle on the
// wrong cycle of a steady tone).
qsizetype findBoundary(MonitorRecorder &recording, const DemoTrack &current, const DemoTrack &next, qsizetype guess,
                       qsizetype radius)
{
    const qsizetype side = MonitorRecorder::samples(0.05);
    const auto tailStart = qsizetype(current.mono.size()) - side;
    // The part of the recording the search reads, copied once.
    const qsizetype first = guess - radius - side;
    std::vector<float> heard(std::size_t(2 * (radius + side) + 1));
    for (std::size_t i = 0; i < heard.size(); ++i)
        heard[i] = recording.sample(first + qsizetype(i));
    const auto residual = [&](qsizetype b) {
        return fitResidual(heard, b - side - first, current.mono, tailStart, side)
            + fitResidual(heard, b - first, next.mono, 0, side);
    };
    qsizetype bestAt = guess;
    double best = std::numeric_limits<double>::infinity();
    for (qsizetype b = guess - radius; b <= guess + radius; ++b) {
        if (const double r = residual(b); r < best) {
            best = r;
            bestAt = b;
        }
    }
    return bestAt;
}

} // namespace

#define FINISHES(task) MG_VERIFY_FINISHES(task, waitMs)

class TestDemoCatalogSound : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<PulseServer> m_pulse;
    std::unique_ptr<TestHttpServer> m_http;
    std::vector<DemoTrack> m_tracks;

private Q_SLOTS:
    void initTestCase()
    {
        if (const auto missing = PulseServer::missingTool())
            QFAIL(qPrintable(*missing));
        const QDir demo(QStringLiteral(MOSSGATE_DEMO_CATALOG_DIR));
        QFile manifest(demo.filePath(QStringLiteral("manifest.json")));
        QVERIFY2(manifest.open(QIODevice::ReadOnly), qPrintable(manifest.fileName()));
        m_http = std::make_unique<TestHttpServer>();
        for (const QJsonValue entry : QJsonDocument::fromJson(manifest.readAll())[QStringLiteral("tracks")].toArray()) {
            DemoTrack track;
            track.objectKey = entry[QStringLiteral("objectKey")].toString();
            if (entry[QStringLiteral("loudnessLufs")].isDouble()) {
                track.loudness = audio::Loudness{entry[QStringLiteral("loudnessLufs")].toDouble(), std::nullopt};
                if (entry[QStringLiteral("truePeakDbtp")].isDouble())
                    track.loudness->truePeakDbtp = entry[QStringLiteral("truePeakDbtp")].toDouble();
            }
            track.gain = std::pow(10.0, audio::levellingGainDb(track.loudness) / 20);
            track.mono = decodeMono(demo.filePath(track.objectKey));
            QVERIFY2(track.mono.size() > std::size_t(MonitorRecorder::samples(1)), qPrintable(track.objectKey));
            QFile file(demo.filePath(track.objectKey));
            QVERIFY(file.open(QIODevice::ReadOnly));
            m_http->serveBytes('/' + QUrl::toPercentEncoding(track.objectKey, "/"), file.readAll(), "audio/any");
            m_tracks.push_back(std::move(track));
        }
        QVERIFY(m_tracks.size() >= 2);

        m_folder = std::make_unique<QTemporaryDir>();
        m_pulse = std::make_unique<PulseServer>(m_folder->path());
        QVERIFY2(m_pulse->start(), qPrintable(m_pulse->output()));
        audio_backend::initialize();
    }

    void cleanupTestCase() { m_pulse.reset(); }

    void playsTheCatalogRoundWithoutDeadAir()
    {
        MonitorRecorder recorder(*m_pulse);
        QVERIFY(recorder.waitUntilRecording());
        std::unique_ptr<AudioPlayer> player = audio_backend::createPlayer();
        QList<audio::StreamSource> sources;
        for (const DemoTrack &track : m_tracks)
            sources.append({m_http->baseAddress() + QLatin1Char('/') + QUrl::toPercentEncoding(track.objectKey, "/"),
                            track.objectKey, track.loudness});
        FINISHES(player->setLoopMode(audio::LoopMode::All));

        const auto count = int(m_tracks.size());
        // First the round, heard: where each boundary was (the player moves
        // its index when the boundary is heard); the recording is examined
        // afterwards, so that nothing delays the next seek.
        std::vector<qsizetype> guesses;
        for (int i = 0; i < count; ++i) {
            const auto length = qsizetype(m_tracks[std::size_t(i)].mono.size());
            // A short one (an ident) is heard whole from the boundary before.
            // (Entered 1.3 s after its start, see below.)
            const qsizetype enterSample = length > MonitorRecorder::samples(leadSeconds + 2)
                ? length - MonitorRecorder::samples(leadSeconds)
                : 0;
            const auto enterAt = std::chrono::milliseconds(qint64(toMs(enterSample)));
            if (i == 0) {
                FINISHES(player->setQueue(sources, 0, enterAt));
                player->play();
            } else if (enterSample > 0) {
                FINISHES(player->seek(enterAt));
            }
            const int nextIndex = (i + 1) % count;
            QTRY_VERIFY2_WITH_TIMEOUT(player->currentIndex() == nextIndex,
                                      qPrintable(QStringLiteral("at entry %1, waiting for %2")
                                                     .arg(player->currentIndex().value_or(-1))
                                                     .arg(nextIndex)),
                                      waitMs);
            guesses.push_back(recorder.caughtUp());
            // The next seek's own short gap stays clear of the second after
            // this boundary, where the join is examined.
            QVERIFY(recorder.waitForSamples(guesses.back() + MonitorRecorder::samples(1.3))
                    >= guesses.back() + MonitorRecorder::samples(1.3));
        }
        QVERIFY(recorder.waitForSamples(guesses.back() + MonitorRecorder::samples(1.5))
                >= guesses.back() + MonitorRecorder::samples(1.5));
        FINISHES(player->stop());

        QStringList faults;
        for (int i = 0; i < count; ++i) {
            const DemoTrack &current = m_tracks[std::size_t(i)];
            const DemoTrack &next = m_tracks[std::size_t((i + 1) % count)];
            const auto length = qsizetype(current.mono.size());
            // The player moves its index when the listener hears the
            // boundary; the null sink's monitor has it when the sink mixes
            // it, up to the sink's buffer (about a quarter of a second)
            // earlier: the search reaches that far.
            const qsizetype boundary = findBoundary(recorder, current, next, guesses[std::size_t(i)],
                                                    MonitorRecorder::samples(0.4));

            // Silence anywhere from 1 s before the boundary to 1 s after.
            const qsizetype silence = recorder.longestSilence(boundary - MonitorRecorder::samples(1),
                                                              MonitorRecorder::samples(2), silenceThreshold);
            // The gain each side: measured against the source over the second
            // before the boundary gives the output's own scale (volume and the
            // monitor's downmix); then every 5 ms window near the boundary must
            // show its own side's gain on that scale.
            const qsizetype second = MonitorRecorder::samples(1);
            const double scale = fittedGain(recorder, boundary - second, current.mono, length - second, second)
                / current.gain;
            double worstDb = 0;
            qsizetype worstAt = 0;
            // Windows of 5 ms from 100 ms before the boundary to 100 ms after;
            // none spans it.
            for (qsizetype from = -20 * gainWindow; from < 20 * gainWindow; from += gainWindow) {
                const bool before = from < 0;
                const DemoTrack &side = before ? current : next;
                const qsizetype sourceFrom = before ? length + from : from;
                double energy = 0;
                const double measured = fittedGain(recorder, boundary + from, side.mono, sourceFrom, gainWindow,
                                                   &energy);
                // Only windows loud enough to measure (about -60 dBFS and up).
                if (energy / gainWindow < 1e-6 || measured <= 0)
                    continue;
                const double offDb = 20 * std::log10(measured / (scale * side.gain));
                if (std::abs(offDb) > std::abs(worstDb)) {
                    worstDb = offDb;
                    worstAt = from;
                }
            }
            qInfo(
                "%s -> %s (heard %+.0f ms from where the player said): longest silence %.2f ms; levelling %+.1f dB -> "
                "%+.1f dB, worst 5 ms window %+.2f dB off at %+.0f ms",
                qPrintable(current.objectKey), qPrintable(next.objectKey), toMs(boundary - guesses[std::size_t(i)]),
                toMs(silence), 20 * std::log10(current.gain), 20 * std::log10(next.gain), worstDb, toMs(worstAt));
            if (toMs(silence) > longestAllowedSilenceMs)
                faults << QStringLiteral("%1 -> %2: %3 ms of silence")
                              .arg(current.objectKey, next.objectKey)
                              .arg(toMs(silence), 0, 'f', 1);
            if (std::abs(worstDb) > gainToleranceDb)
                faults << QStringLiteral("%1 -> %2: the level is %3 dB off %4 ms from the boundary")
                              .arg(current.objectKey, next.objectKey)
                              .arg(worstDb, 0, 'f', 1)
                              .arg(toMs(worstAt), 0, 'f', 0);
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TestDemoCatalogSound)
#include "tst_demo_catalog_sound.moc"
