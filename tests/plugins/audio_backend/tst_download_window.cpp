// The download window on its own: what a read at an offset does (copy,
// wait for the download, look at the object's end, come back, move), what
// the download may add, what is dropped behind the reader, and the rate the
// waiting is measured by. The real streams are in tst_http_stream.
#include <QTest>

#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

#include "download_window.h"

using namespace mossgate::audio_backend;
using namespace std::chrono_literals;
using Plan = DownloadWindow::Plan;
using Clock = DownloadWindow::Clock;

Q_DECLARE_METATYPE(mossgate::audio_backend::DownloadWindow::Plan)

namespace {

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * KiB;
const WindowSettings settings{.aheadLimit = 1 * MiB,
                              .behindLimit = 64 * KiB,
                              .waitHorizon = 500ms,
                              .minimumReach = 8 * KiB,
                              .maximumReach = 512 * KiB,
                              .tail = 256 * KiB};
const Clock::time_point t0{};

// The object's byte at `offset`.
char byteAt(std::int64_t offset)
{
    return char((offset * 7 + offset / 251) & 0xff);
}

// The download brings [end(), end() + count): in one arrival, which
// measures no rate, or in two `over` apart, whose second measures it.
void bring(DownloadWindow &window, std::int64_t count, std::optional<Clock::duration> over = std::nullopt)
{
    const std::int64_t first = over ? count / 10 : count;
    for (const auto &[bytes, at] :
         {std::pair{first, t0}, std::pair{count - first, t0 + over.value_or(Clock::duration{})}}) {
        const std::int64_t offset = window.end();
        char *space = window.appendSpace(bytes);
        for (std::int64_t i = 0; i < bytes; ++i)
            space[i] = byteAt(offset + i);
        window.appended(bytes, at);
    }
}

// A window of `held` bytes from `start`, filled at `rate` bytes per second
// (0: not measured), of an object of `size` bytes (-1: unknown).
DownloadWindow windowAt(std::int64_t start, std::int64_t held, std::int64_t size, double rate)
{
    DownloadWindow window(settings);
    if (size >= 0)
        window.setSize(size);
    window.seek(start);
    window.relocate(Plan::Move);
    std::optional<Clock::duration> over;
    if (rate > 0)
        over = std::chrono::milliseconds(std::llround(double(held - held / 10) * 1000 / rate));
    bring(window, held, over);
    window.flowStopped();
    return window;
}

std::vector<char> readAll(DownloadWindow &window, std::int64_t count)
{
    std::vector<char> bytes(std::size_t(count), 0);
    std::int64_t got = 0;
    while (got < count && window.plan() == Plan::Copy)
        got += window.copy(bytes.data() + got, count - got);
    bytes.resize(std::size_t(got));
    return bytes;
}

bool holdsTheObject(const std::vector<char> &bytes, std::int64_t from)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != byteAt(from + std::int64_t(i)))
            return false;
    }
    return true;
}

} // namespace

class TestDownloadWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void plansARead_data()
    {
        QTest::addColumn<std::int64_t>("size"); // -1: not known
        QTest::addColumn<double>("rate");       // 0: not measured
        QTest::addColumn<std::int64_t>("reader");
        QTest::addColumn<Plan>("plan");
        // Window [100 KiB, 200 KiB).
        const std::int64_t end = 200 * KiB;
        const std::int64_t big = 10 * MiB;
        const double slow = 24000; // 12000 bytes due within the horizon
        const double fast = 100e6; // beyond the most a read waits across
        QTest::newRow("inside") << big << slow << 150 * KiB << Plan::Copy;
        QTest::newRow("its first byte") << big << slow << 100 * KiB << Plan::Copy;
        QTest::newRow("its end, where the download is") << big << slow << end << Plan::Wait;
        QTest::newRow("at the object's end") << end << slow << end << Plan::EndOfStream;
        QTest::newRow("behind it") << big << fast << 100 * KiB - 1 << Plan::Move;
        // Beyond its end: waits for what comes within half a second.
        QTest::newRow("slow line, due within the horizon") << big << slow << end + 12000 << Plan::Wait;
        QTest::newRow("slow line, due later") << big << slow << end + 12001 << Plan::Move;
        QTest::newRow("fast line, up to the most") << big << fast << end + 512 * KiB << Plan::Wait;
        QTest::newRow("fast line, beyond the most") << big << fast << end + 512 * KiB + 1 << Plan::Move;
        QTest::newRow("rate not known, close") << big << 0.0 << end + 8 * KiB << Plan::Wait;
        QTest::newRow("rate not known, farther") << big << 0.0 << end + 8 * KiB + 1 << Plan::Move;
        QTest::newRow("very slow line, close") << big << 100.0 << end + 8 * KiB << Plan::Wait;
        // Near the object's end: a look there (a tag, an index), the window
        // kept aside. A small file on a slow line does the same: its end is
        // not waited for.
        QTest::newRow("a tag at the end of a big object") << big << fast << big - 128 << Plan::Peek;
        QTest::newRow("the start of the tail") << big << fast << big - 256 * KiB << Plan::Peek;
        QTest::newRow("before the tail") << big << fast << big - 256 * KiB - 1 << Plan::Move;
        QTest::newRow("a tag at the end of a small object, slow line")
            << 480 * KiB << slow << 480 * KiB - 128 << Plan::Peek;
        QTest::newRow("a small object, fast line: the download gets there")
            << 480 * KiB << fast << 480 * KiB - 128 << Plan::Wait;
        QTest::newRow("the end of an object of unknown size") << std::int64_t(-1) << slow << big - 128 << Plan::Move;
    }

    void plansARead()
    {
        QFETCH(std::int64_t, size);
        QFETCH(double, rate);
        QFETCH(std::int64_t, reader);
        QFETCH(Plan, plan);
        DownloadWindow window = windowAt(100 * KiB, 100 * KiB, size, rate);
        window.seek(reader);
        QCOMPARE(window.plan(), plan);
    }

    void plansAReadWithAWindowAside_data()
    {
        QTest::addColumn<std::int64_t>("reader");
        QTest::addColumn<Plan>("plan");
        // The window the reader plays from, [0, 100 KiB), kept aside while
        // [size - 128, size) is looked at.
        const std::int64_t size = 10 * MiB;
        QTest::newRow("inside the look") << size - 100 << Plan::Copy;
        QTest::newRow("the object's end") << size << Plan::EndOfStream;
        QTest::newRow("back inside the window aside") << 50 * KiB << Plan::Return;
        QTest::newRow("back just beyond the window aside") << 100 * KiB + 4 * KiB << Plan::Return;
        QTest::newRow("elsewhere") << 5 * MiB << Plan::Move;
        // A second look at the end drops the first, not the window aside.
        QTest::newRow("elsewhere in the tail") << size - 200 * KiB << Plan::Move;
    }

    void plansAReadWithAWindowAside()
    {
        QFETCH(std::int64_t, reader);
        QFETCH(Plan, plan);
        const std::int64_t size = 10 * MiB;
        DownloadWindow window = windowAt(0, 100 * KiB, size, 24000);
        window.seek(size - 128);
        QCOMPARE(window.plan(), Plan::Peek);
        window.relocate(Plan::Peek);
        bring(window, 128);
        window.setComplete();
        window.seek(reader);
        QCOMPARE(window.plan(), plan);
    }

    // A look at the end and back: the bytes read are the object's, what was
    // held before is held again, and the download goes on from its end.
    void comesBackToTheWindowAside()
    {
        const std::int64_t size = 10 * MiB;
        DownloadWindow window = windowAt(0, 100 * KiB, size, 24000);
        QVERIFY(holdsTheObject(readAll(window, 4000), 0));
        window.seek(size - 128);
        window.relocate(window.plan());
        QVERIFY(window.peeking());
        QCOMPARE(window.start(), size - 128);
        QCOMPARE(window.end(), size - 128); // asked from there
        bring(window, 128);
        const std::vector<char> tag = readAll(window, 1000);
        QCOMPARE(std::int64_t(tag.size()), 128);
        QVERIFY(holdsTheObject(tag, size - 128));
        QCOMPARE(window.plan(), Plan::EndOfStream);

        window.seek(4000);
        QCOMPARE(window.plan(), Plan::Return);
        window.relocate(Plan::Return);
        QVERIFY(!window.peeking());
        QCOMPARE(window.start(), 0);
        QCOMPARE(window.end(), 100 * KiB); // the next request asks from here
        QCOMPARE(window.parkedStart(), std::optional<std::int64_t>(size - 128));
        QVERIFY(holdsTheObject(readAll(window, 100 * KiB), 4000));

        // Elsewhere: the window moves there, the look stays aside.
        window.seek(5 * MiB);
        window.relocate(window.plan());
        QCOMPARE(window.start(), 5 * MiB);
        QCOMPARE(window.held(), 0);
        QCOMPARE(window.parkedStart(), std::optional<std::int64_t>(size - 128));
    }

    void limitsTheWindow_data()
    {
        QTest::addColumn<std::int64_t>("readTo"); // the reader reads [0, readTo)
        QTest::addColumn<std::int64_t>("seekTo"); // then seeks here (-1: stays)
        QTest::addColumn<std::int64_t>("start");  // what is held then starts here
        QTest::addColumn<std::int64_t>("room");   // and the download may add this
        // Window [0, 300 KiB), ahead limit 1 MiB, behind limit 64 KiB.
        const std::int64_t held = 300 * KiB;
        QTest::newRow("unread") << std::int64_t(0) << std::int64_t(-1) << std::int64_t(0) << MiB - held;
        QTest::newRow("read within the behind limit")
            << 64 * KiB << std::int64_t(-1) << std::int64_t(0) << MiB - held + 64 * KiB;
        QTest::newRow("read beyond it: the older bytes dropped")
            << 200 * KiB << std::int64_t(-1) << 136 * KiB << MiB - 100 * KiB;
        QTest::newRow("read to the end") << held << std::int64_t(-1) << held - 64 * KiB << MiB;
        QTest::newRow("sought back inside") << 200 * KiB << 150 * KiB << 136 * KiB << MiB - 150 * KiB;
        QTest::newRow("sought a little beyond the end") << 200 * KiB << held + 4 * KiB << 136 * KiB << MiB;
        // Sought far: no room until a read decides where the window goes.
        QTest::newRow("sought far ahead") << 200 * KiB << 5 * MiB << 136 * KiB << std::int64_t(0);
        QTest::newRow("sought behind it") << 200 * KiB << std::int64_t(0) << 136 * KiB << std::int64_t(0);
    }

    void limitsTheWindow()
    {
        QFETCH(std::int64_t, readTo);
        QFETCH(std::int64_t, seekTo);
        QFETCH(std::int64_t, start);
        QFETCH(std::int64_t, room);
        DownloadWindow window = windowAt(0, 300 * KiB, 10 * MiB, 0);
        QVERIFY(holdsTheObject(readAll(window, readTo), 0));
        if (seekTo >= 0)
            window.seek(seekTo);
        QCOMPARE(window.start(), start);
        QCOMPARE(window.end(), 300 * KiB);
        QCOMPARE(window.room(), room);
    }

    // The rate counts only the time bytes flow: not the wait for the first
    // bytes of an answer, nor a pause while the window was full.
    void measuresTheRateWhileBytesFlow()
    {
        RateMeter meter;
        QCOMPARE(meter.rate(), std::nullopt);
        meter.arrived(5000, t0); // came over an unknown time: starts the clock
        QCOMPARE(meter.rate(), std::nullopt);
        meter.arrived(1200, t0 + 20ms); // too short a run to tell
        QCOMPARE(meter.rate(), std::nullopt);
        meter.arrived(1200, t0 + 100ms);
        QCOMPARE(meter.rate(), std::optional<double>(24000));
        meter.stopped();
        QCOMPARE(meter.rate(), std::optional<double>(24000)); // kept over the pause
        meter.arrived(64 * KiB, t0 + 10s);
        meter.arrived(64 * KiB, t0 + 10s + 1ms); // a burst: measured by its bytes
        QCOMPARE(meter.rate(), std::optional<double>(64 * KiB * 1000));
        // From a request on, every byte counts, the wait for the answer too:
        // a fast answer comes in one arrival.
        meter.started(t0 + 20s);
        meter.arrived(128 * KiB, t0 + 20s + 2ms);
        QCOMPARE(meter.rate(), std::optional<double>(64 * KiB * 1000));
        meter.started(t0 + 30s);
        meter.arrived(2400, t0 + 30s + 100ms);
        QCOMPARE(meter.rate(), std::optional<double>(24000));
    }
};

QTEST_GUILESS_MAIN(TestDownloadWindow)
#include "tst_download_window.moc"
