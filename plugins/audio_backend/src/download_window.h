#pragma once

// The bytes an HTTP stream holds around its reader, and what a read does
// with them: no Qt and no locking (the stream guards it with its mutex), so
// that every decision is tested on its own.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace mossgate::audio_backend {

// How fast the download brings bytes, in bytes per second, measured over
// the runs in which bytes flow: the time a download waits for the reader,
// or for a new answer, is not counted.
class RateMeter
{
public:
    using Clock = std::chrono::steady_clock;

    // A request went out at `at`: a run whose every byte counts.
    void started(Clock::time_point at);
    // `bytes` arrived at `at`. The first arrival after a stop only starts the
    // run's clock: those bytes waited in a buffer for an unknown time.
    void arrived(std::int64_t bytes, Clock::time_point at);
    // The flow stopped (the download waits, a request ended or moved).
    void stopped();
    // Bytes per second once a run has measured enough; the last run that
    // did until then.
    std::optional<double> rate() const;

private:
    static std::optional<double> measured(std::int64_t bytes, Clock::duration time);

    std::optional<Clock::time_point> m_runStart;
    Clock::time_point m_lastArrival;
    std::int64_t m_runBytes = 0;
    std::optional<double> m_lastRate;
};

struct WindowSettings {
    // Held at most this far ahead of the reader ...
    std::int64_t aheadLimit = std::int64_t(32) << 20;
    // ... and this far behind it (older bytes are dropped).
    std::int64_t behindLimit = std::int64_t(1) << 20;
    // A read beyond the window's end waits for the download when its bytes
    // are due within this time at the measured rate ...
    std::chrono::milliseconds waitHorizon{500};
    // ... and always when they are this close (also while the rate is not
    // known yet), and never when they are farther than this: a new request
    // costs less than the bytes skipped over on a fast line.
    std::int64_t minimumReach = 8 * 1024;
    std::int64_t maximumReach = 512 * 1024;
    // A read this close to the object's end, away from the window, looks at
    // the end (a tag, an index) and comes back: the window is kept aside
    // instead of dropped.
    std::int64_t tail = 256 * 1024;
};

// A window of the object around the reader: the bytes [start(), end()) held
// in order, filled at its end by the download. Besides it, at most one
// window kept aside (parked) while the reader looks at the object's end, so
// that coming back costs no byte again.
class DownloadWindow
{
public:
    using Clock = RateMeter::Clock;

    explicit DownloadWindow(WindowSettings settings = {});

    // What a read at the reader's offset does now.
    enum class Plan {
        Copy,        // the bytes are held
        EndOfStream, // the reader is at or beyond the object's end
        Wait,        // the download is heading there and will soon have them
        Return,      // the parked window serves it: swap back
        Peek,        // the object's end: park this window, open one there
        Move,        // elsewhere: a new window there, this one dropped
    };
    Plan plan() const;
    // Copies up to `size` bytes at the reader's offset (Plan::Copy), moves
    // the reader on and drops what falls behind. Returns the count.
    std::int64_t copy(char *data, std::int64_t size);
    // Carries out Return, Peek or Move: afterwards the window is the one the
    // download must fill, from end().
    void relocate(Plan plan);

    void seek(std::int64_t offset) { m_readPosition = offset; }
    std::int64_t readPosition() const { return m_readPosition; }

    std::int64_t start() const { return m_current.start; }
    std::int64_t end() const { return m_current.end(); }
    std::int64_t held() const { return m_current.held(); }
    // The window reaches the object's end.
    bool complete() const { return m_current.complete; }
    void setComplete() { m_current.complete = true; }
    // The window is a look at the object's end (Plan::Peek), not where the
    // reader plays from.
    bool peeking() const { return m_current.peek; }
    std::optional<std::int64_t> parkedStart() const;

    std::optional<std::int64_t> size() const { return m_size; }
    void setSize(std::int64_t size) { m_size = size; }

    // What the download may add now: up to the ahead limit past the reader,
    // and nothing while the reader is out of reach (it has sought elsewhere
    // and not read yet: its next read decides where the window goes).
    std::int64_t room() const;
    // How far beyond the end a read waits for the download.
    std::int64_t reach() const;

    // The download adds bytes: write up to `count` at the returned place,
    // then say how many came (and when).
    char *appendSpace(std::int64_t count);
    void appended(std::int64_t count, Clock::time_point at);
    // A request went out; the download stopped for a while (not counted in
    // the rate).
    void flowStarted(Clock::time_point at) { m_rate.started(at); }
    void flowStopped() { m_rate.stopped(); }
    std::optional<double> rate() const { return m_rate.rate(); }

private:
    struct Span {
        std::vector<char> bytes; // from bytes[head] on; those before are dropped ones
        std::size_t head = 0;
        std::int64_t start = 0;
        bool complete = false;
        bool peek = false;
        std::int64_t held() const { return std::int64_t(bytes.size() - head); }
        std::int64_t end() const { return start + held(); }
        void clear(std::int64_t at);
        void dropBefore(std::int64_t offset);
    };

    bool reachable(const Span &span) const;

    WindowSettings m_settings;
    Span m_current;
    std::optional<Span> m_parked;
    std::int64_t m_readPosition = 0;
    std::optional<std::int64_t> m_size;
    std::int64_t m_pendingSpace = 0; // made by appendSpace(), not yet filled
    RateMeter m_rate;
};

} // namespace mossgate::audio_backend
