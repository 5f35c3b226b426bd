#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace mossgate::test {

// A PulseAudio of the test's own: its own home in `folder`, one null sink
// ("nullsink") as the default, anonymous access. Making one points this
// process's PulseAudio clients at it (PULSE_SERVER), whether it runs yet or
// not; it is started, killed (as a crash would end it) and started again on
// the same socket.
//
// A null sink just loaded plays its first two seconds as one block, deaf to
// anything that connects meanwhile (a client's first sound came 1.7 s late).
// So the server first listens on a socket of the rig's own only (the
// recorders and pactl use it), a recording of the monitor that asks for a
// short latency is held open for the server's life, and the clients' socket
// (address()) opens once the sink runs in short blocks: from then on it
// behaves like a sound card with a latency of 20 ms.
class PulseServer
{
public:
    struct Options {
        // Wine's PulseAudio driver wants the transport without shared memory.
        bool sharedMemory = true;
        std::chrono::milliseconds startTimeout{15000};
    };

    // What the rig needs that is not installed (pulseaudio, parec, pactl),
    // as a message for the test's failure; nothing when all are there.
    static std::optional<QString> missingTool();

    explicit PulseServer(const QString &folder) : PulseServer(folder, Options()) {}
    PulseServer(const QString &folder, Options options);
    // Stops the server; PULSE_SERVER stays pointed at the silent socket.
    ~PulseServer();
    PulseServer(const PulseServer &) = delete;
    PulseServer &operator=(const PulseServer &) = delete;

    // Starts the server and waits until its clients' socket takes
    // connections. False when it did not (output() tells why) or is
    // already running. Without `settled`, the clients' socket opens at once
    // and the sink is left to its long first block (quicker, for tests that
    // record nothing).
    bool start(bool settled = true);
    // SIGKILL: its clients see the connection drop at once.
    void kill();
    // A clean stop (SIGTERM).
    void stop();

    bool running() const { return m_process.state() != QProcess::NotRunning; }
    // Whether a client can connect to address() now.
    bool acceptsConnections() const;

    QString socketPath() const { return m_socket; }
    // The clients' socket, for PULSE_SERVER or --server.
    QString address() const { return QStringLiteral("unix:") + m_socket; }
    // The rig's own socket, open from the server's start.
    QString controlAddress() const { return QStringLiteral("unix:") + m_controlSocket; }
    QString folder() const { return m_folder; }
    static QString sinkName() { return QStringLiteral("nullsink"); }
    // What the server wrote so far, for a failure's message.
    QString output();

    // pactl against this server: what it printed, or nothing (and output()
    // tells why) when it failed.
    std::optional<QString> query(const QStringList &arguments);
    bool control(const QStringList &arguments);
    // Another null sink beside the first.
    // A sink without rewinds mixes each stream once: its monitor records
    // every sample given to it. (A sink that rewinds mixes a stream that
    // starts again over what it had mixed ahead, and its monitor's
    // recording loses what it had already taken of that stretch.)
    bool addNullSink(const QString &name, bool rewinds = true);
    bool setDefaultSink(const QString &name);

private:
    void endKeeper();

    QString m_folder;
    QString m_socket;
    QString m_controlSocket;
    Options m_options;
    QProcess m_process;
    QProcess m_keeper; // the recording that holds the sink to short blocks
    QByteArray m_output;
};

// The monitor of a sink of a PulseServer, recorded with parec as float mono
// at `rate` from the moment it starts, on the sink's clock: sample n is n
// samples of the sink's time after the first, silent or not. The null sink's
// silence is exact zeros. It ends when the server goes away.
class MonitorRecorder
{
public:
    static constexpr int rate = 44100;
    // Quieter than this (of full scale 1) is silence.
    static constexpr float defaultThreshold = 0.01F;

    explicit MonitorRecorder(const PulseServer &server, const QString &sink = PulseServer::sinkName());
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder &) = delete;
    MonitorRecorder &operator=(const MonitorRecorder &) = delete;

    // Waits until the recording has begun (its first samples arrived).
    bool waitUntilRecording(std::chrono::milliseconds timeout = std::chrono::milliseconds(15000));
    bool running() const { return m_process.state() != QProcess::NotRunning; }

    // Takes in what the recorder has written so far; the count of samples.
    qsizetype samplesSoFar();
    // Waits until at least `count` samples are in (or the timeout passes, or
    // the recorder ended); the count then.
    qsizetype waitForSamples(qsizetype count, std::chrono::milliseconds timeout = std::chrono::milliseconds(15000));
    // The sample the sink is at now. What is recorded can lag behind the
    // sink when the recorder was not scheduled for a while (a busy machine);
    // that backlog comes as one large read. Reads until one brings no more
    // than a recorder's period or two, so the count is the sink's present
    // (behind it by at most about 40 ms), not its past.
    qsizetype caughtUp();

    float sample(qsizetype index) const;
    static double seconds(qsizetype samples) { return double(samples) / rate; }
    static qsizetype samples(double seconds) { return qsizetype(seconds * rate + 0.5); }

    // The first sample at or after `from` louder than the threshold.
    std::optional<qsizetype> firstSound(qsizetype from, float threshold = defaultThreshold);
    // Waits until there is sound at or after `from` (or the timeout passes,
    // or the recorder ended); its first sample.
    std::optional<qsizetype> awaitSound(qsizetype from,
                                        std::chrono::milliseconds timeout = std::chrono::milliseconds(15000));
    // The last sample louder than the threshold in [from, to).
    std::optional<qsizetype> lastSound(qsizetype from, qsizetype to, float threshold = defaultThreshold);
    // Root mean square over [from, from + count).
    double rms(qsizetype from, qsizetype count) const;
    // Frequency in Hz over [from, from + count), from the upward zero
    // crossings (interpolated between samples); 0 without two of them.
    double pitch(qsizetype from, qsizetype count) const;
    // Frequency in Hz from the median length of the cycles in [from, from +
    // count): holds across gaps (a dropout breaks one cycle, not the count).
    double medianPitch(qsizetype from, qsizetype count) const;
    // Root mean square of what was heard in [from, from + count), leaving
    // out runs of silence (see silentSamples).
    double soundRms(qsizetype from, qsizetype count) const;
    // The first sample at or after `from` where `periods` whole cycles in a
    // row last as long as `hz` wants (within 3 %): where a tone of that
    // pitch begins.
    std::optional<qsizetype> toneStart(qsizetype from, double hz, int periods = 4);
    // The longest run of silence in [from, from + count), in samples.
    qsizetype longestSilence(qsizetype from, qsizetype count, float threshold = defaultThreshold) const;
    // Samples in runs of silence at least `shortest` long in [from, from +
    // count): the time nothing was heard (a tone's own quiet samples around
    // its zero crossings are shorter than a millisecond).
    qsizetype silentSamples(qsizetype from, qsizetype count, qsizetype shortest = rate / 500,
                            float threshold = defaultThreshold) const;

private:
    qsizetype count() const { return m_bytes.size() / qsizetype(sizeof(float)); }
    // Until the recorder writes more, it ends, or the time is up, running
    // the caller's event loop meanwhile.
    void waitForOutput(int timeoutMs);

    QProcess m_process;
    QByteArray m_bytes;
};

} // namespace mossgate::test
