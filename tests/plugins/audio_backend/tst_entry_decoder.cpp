// An entry's decoding thread against objects that cannot seek: live streams
// (no size, as from a server that sends no length). A seek there is not a
// failure of the entry: it plays on, numbered from where its decoding was;
// only the source's own failure ends it.

#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio_fixtures.h"
#include "entry_decoder.h"
#include "ffmpeg_decoder.h"
#include "memory_source.h"

using namespace std::chrono_literals;
using mossgate::audio_backend::ByteSource;
using mossgate::audio_backend::EntryDecoder;
using mossgate::audio_backend::FfmpegDecoder;
using mossgate::audio_backend::SampleFormat;
using mossgate::test::AudioFormat;
using mossgate::test::MemorySource;

Q_DECLARE_METATYPE(AudioFormat)

namespace {

constexpr SampleFormat format{.sampleRate = 44100, .channels = 1};
// Long enough for any event of a few seconds' object on a loaded machine.
constexpr auto eventTimeout = 30s;

// A fixture in memory that cannot seek: without a size (a live stream), or
// with one but refusing every move.
std::unique_ptr<MemorySource> unseekable(QByteArray bytes, bool sized)
{
    return std::make_unique<MemorySource>(
        std::move(bytes), sized ? MemorySource::Size::Told : MemorySource::Size::Unknown, MemorySource::Moves::Refused);
}

// What the entry reported, from its decoding thread.
class Reports
{
public:
    struct Failure {
        std::string message;
        bool sourceFailed = false;
    };

    EntryDecoder::Events events()
    {
        return {
            .ready = [this](std::uint64_t generation,
                            std::optional<std::chrono::microseconds>) { note([&] { m_ready.push_back(generation); }); },
            .decodedToEnd = [this](std::int64_t endFrame) { note([&] { m_endFrame = endFrame; }); },
            .failed = [this](const std::string &message,
                             bool sourceFailed) { note([&] {
                                                      m_failure = Failure{message, sourceFailed};
                                                  }); },
            .seekNotCarriedOut =
                [this](std::uint64_t generation, std::chrono::microseconds position, const std::string &) {
                    note([&] { m_notCarriedOut.emplace_back(generation, position); });
                },
        };
    }

    // Waits until the seek of `generation` is answered (ready), or the entry failed.
    bool waitForAnswer(std::uint64_t generation)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, eventTimeout, [&] {
            return m_failure || std::find(m_ready.begin(), m_ready.end(), generation) != m_ready.end();
        });
    }
    bool waitForFailure()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, eventTimeout, [&] { return m_failure.has_value(); });
    }

    std::optional<Failure> failure() const
    {
        const std::lock_guard lock(m_mutex);
        return m_failure;
    }
    std::vector<std::pair<std::uint64_t, std::chrono::microseconds>> notCarriedOut() const
    {
        const std::lock_guard lock(m_mutex);
        return m_notCarriedOut;
    }
    std::optional<std::int64_t> endFrame() const
    {
        const std::lock_guard lock(m_mutex);
        return m_endFrame;
    }

private:
    template <typename Change>
    void note(Change change)
    {
        {
            const std::lock_guard lock(m_mutex);
            change();
        }
        m_changed.notify_all();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::uint64_t> m_ready;
    std::vector<std::pair<std::uint64_t, std::chrono::microseconds>> m_notCarriedOut;
    std::optional<std::int64_t> m_endFrame;
    std::optional<Failure> m_failure;
};

// The whole object, decoded straight through: what the entry must give from
// any frame on.
std::vector<float> decodeWhole(const QByteArray &bytes)
{
    const auto source = unseekable(bytes, false);
    FfmpegDecoder decoder(*source, format);
    std::vector<float> samples;
    if (!decoder.open())
        return samples;
    while (decoder.decode(samples) == FfmpegDecoder::Status::Ok) {}
    return samples;
}

} // namespace

class TestEntryDecoder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void seekNotCarriedOutPlaysOn_data()
    {
        QTest::addColumn<AudioFormat>("audioFormat");
        QTest::addColumn<bool>("sized");
        QTest::newRow("live WAV") << AudioFormat::Wav << false;
        QTest::newRow("live MP3") << AudioFormat::Mp3 << false;
    }

    // The seek is answered for its generation, the entry plays on from
    // where its decoding was (told, and numbered so), to the object's end,
    // sample for sample what a straight decode gives from there.
    void seekNotCarriedOutPlaysOn()
    {
        QFETCH(AudioFormat, audioFormat);
        QFETCH(bool, sized);
        const QByteArray bytes = mossgate::test::generateTone({.format = audioFormat, .seconds = 3, .sweepTo = 2000});
        const std::vector<float> whole = decodeWhole(bytes);
        QVERIFY(whole.size() > std::size_t(format.sampleRate));

        Reports reports;
        EntryDecoder entry(unseekable(bytes, sized), format, 0us, format.sampleRate / 10, reports.events());
        QVERIFY(reports.waitForAnswer(0));
        const std::uint64_t generation = entry.seek(2s);
        QVERIFY(reports.waitForAnswer(generation));
        const auto failure = reports.failure();
        QVERIFY2(!failure, failure ? failure->message.c_str() : "");
        const auto notCarriedOut = reports.notCarriedOut();
        QCOMPARE(notCarriedOut.size(), std::size_t(1));
        QCOMPARE(notCarriedOut[0].first, generation);
        const std::int64_t from = entry.nextFrame();
        QCOMPARE(notCarriedOut[0].second.count(), from * 1000000 / format.sampleRate);
        QVERIFY2(from < 2 * format.sampleRate, "the entry went where it cannot have decoded to");

        // Taken as an output would, up to the end.
        std::vector<float> heard;
        std::vector<float> block(1024);
        while (!entry.exhausted()) {
            const EntryDecoder::Taken taken = entry.take(block.data(), std::int64_t(block.size()));
            if (taken.frames > 0 && heard.empty())
                QCOMPARE(taken.entryFrame, from);
            heard.insert(heard.end(), block.begin(), block.begin() + taken.frames);
            if (taken.frames == 0)
                std::this_thread::yield(); // the decoding thread's turn
        }
        QVERIFY(!reports.failure());
        QVERIFY(reports.endFrame());
        QCOMPARE(*reports.endFrame(), std::int64_t(whole.size()));
        QCOMPARE(std::int64_t(heard.size()), std::int64_t(whole.size()) - from);
        QVERIFY(std::equal(heard.begin(), heard.end(), whole.begin() + from));
    }

    // A source that breaks as the seek is asked still fails the entry, as
    // the source's failure.
    void brokenSourceFailsTheEntry()
    {
        const QByteArray bytes = mossgate::test::generateTone({.format = AudioFormat::Wav, .seconds = 3});
        auto source = unseekable(bytes, false);
        MemorySource &breaking = *source;
        Reports reports;
        EntryDecoder entry(std::move(source), format, 0us, format.sampleRate / 10, reports.events());
        QVERIFY(reports.waitForAnswer(0));
        breaking.breakDown();
        entry.seek(2s);
        // Drained as an output would, so that the decoder reads on.
        std::vector<float> block(1024);
        while (!reports.failure() && !entry.exhausted()) {
            if (entry.take(block.data(), std::int64_t(block.size())).frames == 0)
                std::this_thread::yield();
        }
        QVERIFY(reports.waitForFailure());
        QVERIFY(reports.failure()->sourceFailed);
        QVERIFY2(reports.failure()->message.ends_with("the connection broke"), reports.failure()->message.c_str());
    }
};

QTEST_GUILESS_MAIN(TestEntryDecoder)
#include "tst_entry_decoder.moc"
