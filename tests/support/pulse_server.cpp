/*
 * Runs a private PulseAudio for tests and records what its sinks play, so a test can check real
 * output. PulseServer starts pulseaudio with a null sink and a control socket first. In settled
 * mode a parec "keeper" recording of the sink's monitor is held open until the sink plays short
 * blocks, and only then is the clients' socket loaded through pactl. query() and control() run
 * pactl against the control socket and add any failure to the server's output log. MonitorRecorder
 * runs parec as float mono, collects its output in a byte buffer, and its measures (sound onset,
 * RMS, pitch from zero crossings, runs of silence) read that buffer as samples.
 */
#include "pulse_server.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QStandardPaths>
#include <QTimer>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcessEnvironment>
#include <QThread>

#include <csignal>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace mossgate::test {

namespace {

// How often a wait for the server's socket looks again.
constexpr unsigned long socketPollMs = 20;

} // namespace

namespace {

// Runs in the child between fork and exec. On Linux the kernel sends the child SIGKILL when its
// parent dies; elsewhere it does nothing, and a crashed test can leave the child running.
void endWithParent()
{
#ifdef __linux__
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
}

// One probe counts as success when a connection is made within a second. The socket is dropped at
// once, so each probe costs the server only one short-lived client.
bool acceptsOn(const QString &socketPath)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    const bool connected = socket.waitForConnected(1000);
    socket.abort();
    return connected;
}

// Looks until `condition` holds, the server ended or the time is up: no
// signal tells that a socket listens or a file grew.
template <typename Condition>
bool lookUntil(const QProcess &server, std::chrono::milliseconds timeout, Condition condition)
{
    // The condition is checked before the deadline, so one that already holds passes even with a
    // zero timeout.
    const QDeadlineTimer deadline(timeout);
    while (!condition()) {
        // A server that has ended stops the wait at once instead of running out the timeout.
        if (server.state() == QProcess::NotRunning || deadline.hasExpired())
            return false;
        QThread::msleep(socketPollMs);
    }
    return true;
}

} // namespace

PulseServer::PulseServer(const QString &folder, Options options)
    : m_folder(folder)
    , m_socket(folder + QStringLiteral("/native"))
    , m_controlSocket(folder + QStringLiteral("/control"))
    , m_options(options)
{
    // HOME and XDG_RUNTIME_DIR point inside `folder`, so the server keeps its home and runtime
    // files there; the runtime directory must exist before the server starts.
    QDir(folder).mkpath(QStringLiteral("runtime"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), folder);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder + QStringLiteral("/runtime"));
    // A PULSE_SERVER inherited from the test's environment is not passed on to the server process.
    environment.remove(QStringLiteral("PULSE_SERVER"));
    m_process.setProcessEnvironment(environment);
    // Standard error and standard output come as one stream, so output() shows the server's whole
    // log in order.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // A test that crashes leaves no sound server (nor its keeper) behind.
    m_process.setChildProcessModifier(endWithParent);
    m_keeper.setChildProcessModifier(endWithParent);
    // Read by the PulseAudio client library at every connection it makes.
    qputenv("PULSE_SERVER", address().toUtf8());
}

PulseServer::~PulseServer()
{
    stop();
}

bool PulseServer::start(bool settled)
{
    // A second start while the process runs is refused instead of launching a second server on the
    // same sockets.
    if (running())
        return false;
    // The same module and arguments serve both sockets; only the socket path differs.
    // auth-anonymous lets clients connect without a cookie.
    const QString protocol = QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=");
    // -n keeps the default startup script from loading, so only the modules listed here exist. An
    // exit idle time of -1 keeps the server alive with no clients between steps of a test.
    QStringList arguments{QStringLiteral("-n"),
                          QStringLiteral("--daemonize=no"),
                          QStringLiteral("--exit-idle-time=-1"),
                          QStringLiteral("--use-pid-file=no"),
                          QStringLiteral("--load=module-null-sink sink_name=") + sinkName(),
                          QStringLiteral("--load=") + protocol + m_controlSocket};
    // Unsettled: the clients' socket is loaded at start, and the sink stays in its long first
    // block.
    if (!settled)
        arguments << QStringLiteral("--load=") + protocol + m_socket;
    if (!m_options.sharedMemory)
        arguments << QStringLiteral("--disable-shm=yes");
    m_process.start(QStringLiteral("pulseaudio"), arguments);
    // This only shows that the program was executed. The server may not listen yet, hence the
    // polling below.
    if (!m_process.waitForStarted(int(m_options.startTimeout.count())))
        return false;
    // In both modes the control socket comes first, since pactl and parec reach the server through
    // it.
    if (!lookUntil(m_process, m_options.startTimeout, [&] { return acceptsOn(m_controlSocket); }))
        return false;
    if (!settled)
        return lookUntil(m_process, m_options.startTimeout, [&] { return acceptsConnections(); });

    // The keeper's first bytes come when the sink has played its first
    // block and turned to short ones. It records at a rate of the sink's
    // family (44.1 kHz): one of another would make the idle sink switch to
    // 48 kHz.
    const QString kept = m_folder + QStringLiteral("/keeper.raw");
    // Removes a file left by an earlier start in the same folder; otherwise its size would pass
    // the wait below at once.
    QFile::remove(kept);
    m_keeper.setStandardOutputFile(kept);
    m_keeper.setStandardErrorFile(QProcess::nullDevice());
    m_keeper.start(QStringLiteral("parec"),
                   {QStringLiteral("--server=") + controlAddress(),
                    QStringLiteral("--device=") + sinkName() + QStringLiteral(".monitor"), QStringLiteral("--raw"),
                    QStringLiteral("--format=u8"), QStringLiteral("--channels=1"), QStringLiteral("--rate=11025"),
                    QStringLiteral("--latency-msec=20")});
    // A non-empty file shows the keeper has received data, the sign that the sink turned to short
    // blocks.
    if (!m_keeper.waitForStarted(int(m_options.startTimeout.count()))
        || !lookUntil(m_process, m_options.startTimeout, [&] { return QFileInfo(kept).size() > 0; })) {
        m_output += "the sink's monitor could not be recorded\n";
        return false;
    }
    // The clients' socket is loaded at run time through the control socket. The string is split on
    // spaces into the module name and its arguments.
    if (!control(QStringList{QStringLiteral("load-module")} + (protocol + m_socket).split(QLatin1Char(' '))))
        return false;
    return lookUntil(m_process, m_options.startTimeout, [&] { return acceptsConnections(); });
}

void PulseServer::kill()
{
    if (!running())
        return;
    // Takes in what the server wrote before killing it, so output() still has the log after it
    // ends.
    m_output += m_process.readAll();
    m_process.kill();
    // Waits at most the start timeout, so a restart on the same socket finds the old process gone.
    m_process.waitForFinished(int(m_options.startTimeout.count()));
    // The keeper records a monitor that no longer exists, so it ends with the server.
    endKeeper();
}

void PulseServer::stop()
{
    if (!running())
        return;
    m_output += m_process.readAll();
    m_process.terminate();
    // Gives SIGTERM five seconds, then falls back to SIGKILL, then waits again for the kill to
    // take effect.
    if (!m_process.waitForFinished(5000))
        m_process.kill();
    m_process.waitForFinished(5000);
    endKeeper();
}

// Called after the server has ended, from both kill() and stop().
void PulseServer::endKeeper()
{
    m_keeper.kill();
    m_keeper.waitForFinished(5000);
}

bool PulseServer::acceptsConnections() const
{
    return acceptsOn(m_socket);
}

QString PulseServer::output()
{
    m_output += m_process.readAll();
    return QString::fromLocal8Bit(m_output);
}

std::optional<QString> PulseServer::query(const QStringList &arguments)
{
    QProcess pactl;
    pactl.setProcessChannelMode(QProcess::MergedChannels);
    // Each call runs a separate pactl process against the control socket, waiting at most the
    // start timeout.
    pactl.start(QStringLiteral("pactl"), QStringList{QStringLiteral("--server=") + controlAddress()} + arguments);
    const bool done = pactl.waitForFinished(int(m_options.startTimeout.count()));
    const QByteArray said = pactl.readAll();
    // Success needs all three: the process finished in time, exited normally, and returned code 0.
    if (done && pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0)
        return QString::fromLocal8Bit(said);
    // On failure the command and whatever pactl printed go into the server's log, where output()
    // reports them.
    m_output += "pactl " + arguments.join(QLatin1Char(' ')).toLocal8Bit() + ": " + said;
    return std::nullopt;
}

bool PulseServer::control(const QStringList &arguments)
{
    return query(arguments).has_value();
}

bool PulseServer::addNullSink(const QString &name, bool rewinds)
{
    QStringList arguments{QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                          QStringLiteral("sink_name=") + name};
    // norewinds=1 is added only when rewinds are turned off; otherwise the module's default
    // applies.
    if (!rewinds)
        arguments << QStringLiteral("norewinds=1");
    return control(arguments);
}

bool PulseServer::setDefaultSink(const QString &name)
{
    return control({QStringLiteral("set-default-sink"), name});
}

MonitorRecorder::MonitorRecorder(const PulseServer &server, const QString &sink)
{
    // Recording starts here without waiting; waitUntilRecording() confirms it.
    m_process.start(QStringLiteral("parec"),
                    {QStringLiteral("--server=") + server.controlAddress(),
                     QStringLiteral("--device=") + sink + QStringLiteral(".monitor"), QStringLiteral("--raw"),
                     QStringLiteral("--format=float32le"), QStringLiteral("--channels=1"),
                     QStringLiteral("--rate=%1").arg(rate), QStringLiteral("--latency-msec=20")});
}

MonitorRecorder::~MonitorRecorder()
{
    m_process.kill();
    m_process.waitForFinished(5000);
}

bool MonitorRecorder::waitUntilRecording(std::chrono::milliseconds timeout)
{
    // Success needs a started process and at least one sample.
    if (!m_process.waitForStarted(int(timeout.count())))
        return false;
    return waitForSamples(1, timeout) > 0;
}

qsizetype MonitorRecorder::samplesSoFar()
{
    // Bytes are appended as they come. count() rounds down to whole floats; for example, 10 bytes
    // give 2 samples, and the 2 extra bytes wait to be completed by the next read.
    m_bytes += m_process.readAllStandardOutput();
    return count();
}

void MonitorRecorder::waitForOutput(int timeoutMs)
{
    // With the test's event loop running, not blocked in the process: what
    // lives on the test's own thread (the test's HTTP server that the player
    // streams from) must go on answering while the test listens.
    QEventLoop loop;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    const auto ready = QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &loop, &QEventLoop::quit);
    const auto ended = QObject::connect(&m_process, &QProcess::finished, &loop, &QEventLoop::quit);
    // Enters the loop only when nothing is waiting to be read and the recorder runs. Output that
    // has already arrived would not signal again, so the loop would sit out the whole timeout.
    if (m_process.bytesAvailable() == 0 && running())
        loop.exec();
    QObject::disconnect(ready);
    QObject::disconnect(ended);
}

qsizetype MonitorRecorder::waitForSamples(qsizetype wanted, std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    while (samplesSoFar() < wanted && running() && !deadline.hasExpired())
        waitForOutput(int(std::max<qint64>(1, std::min<qint64>(deadline.remainingTime(), 200))));
    return samplesSoFar();
}

qsizetype MonitorRecorder::caughtUp()
{
    // At 44100 Hz this is 1764 samples.
    constexpr qsizetype onePeriodOrTwo = rate / 25; // 40 ms
    // Stops once a 200 ms wait brings at most 1764 new samples, or after 100 rounds (about 20 s at
    // most).
    for (int read = 0; read < 100 && running(); ++read) {
        const qsizetype before = samplesSoFar();
        waitForOutput(200);
        if (samplesSoFar() - before <= onePeriodOrTwo)
            break;
    }
    return samplesSoFar();
}

float MonitorRecorder::sample(qsizetype index) const
{
    float value = 0;
    // Copies through memcpy because the buffer need not be aligned for float. `index` must be
    // below the count of samples taken in.
    std::memcpy(&value, m_bytes.constData() + index * qsizetype(sizeof(float)), sizeof(float));
    return value;
}

std::optional<qsizetype> MonitorRecorder::firstSound(qsizetype from, float threshold)
{
    // Takes in new output first, then scans from max(0, from).
    const qsizetype end = samplesSoFar();
    for (qsizetype i = std::max<qsizetype>(0, from); i < end; ++i) {
        if (std::abs(sample(i)) > threshold)
            return i;
    }
    return std::nullopt;
}

std::optional<qsizetype> MonitorRecorder::lastSound(qsizetype from, qsizetype to, float threshold)
{
    // Scans backward from the last sample before min(to, count) down to max(0, from), so the first
    // loud sample found is the last one in the range.
    for (qsizetype i = std::min(to, samplesSoFar()) - 1; i >= std::max<qsizetype>(0, from); --i) {
        if (std::abs(sample(i)) > threshold)
            return i;
    }
    return std::nullopt;
}

double MonitorRecorder::rms(qsizetype from, qsizetype span) const
{
    const qsizetype end = std::min(from + span, count());
    double sum = 0;
    for (qsizetype i = from; i < end; ++i)
        sum += double(sample(i)) * sample(i);
    // An empty range gives 0. For example, samples 0.5 and -0.5 give sqrt(0.5 / 2) = 0.5.
    return end > from ? std::sqrt(sum / double(end - from)) : 0.0;
}

namespace {

// Where, between samples, the signal crosses zero upwards in [from, end).
std::vector<double> upwardCrossings(const MonitorRecorder &recording, qsizetype from, qsizetype end)
{
    std::vector<double> crossings;
    // Starts at 1 because each test looks at the sample before.
    for (qsizetype i = std::max<qsizetype>(1, from); i < end; ++i) {
        const float before = recording.sample(i - 1);
        const float after = recording.sample(i);
        // Interpolates linearly between the two samples. For example, before = -0.2 at 9 and after
        // = 0.6 at 10 give 9 + 0.2 / 0.8 = 9.25.
        if (before < 0 && after >= 0)
            crossings.push_back(double(i - 1) + double(-before) / double(after - before));
    }
    return crossings;
}

} // namespace

double MonitorRecorder::pitch(qsizetype from, qsizetype span) const
{
    const std::vector<double> crossings = upwardCrossings(*this, from, std::min(from + span, count()));
    if (crossings.size() < 2)
        return 0;
    // Counts the cycles between the first and last crossings over the time they span. For example,
    // 5 crossings spanning 400 samples give 4 / (400 / 44100) = 441 Hz.
    return double(crossings.size() - 1) / ((crossings.back() - crossings.front()) / rate);
}

double MonitorRecorder::medianPitch(qsizetype from, qsizetype span) const
{
    const std::vector<double> crossings = upwardCrossings(*this, from, std::min(from + span, count()));
    if (crossings.size() < 2)
        return 0;
    std::vector<double> cycles;
    for (std::size_t i = 1; i < crossings.size(); ++i)
        cycles.push_back(crossings[i] - crossings[i - 1]);
    // nth_element puts the middle cycle in place without a full sort; with an even count it takes
    // the upper of the two middle ones. For example, cycles of 100, 100 and 250 samples give 100,
    // so 441 Hz.
    std::nth_element(cycles.begin(), cycles.begin() + std::ptrdiff_t(cycles.size() / 2), cycles.end());
    return rate / cycles[cycles.size() / 2];
}

double MonitorRecorder::soundRms(qsizetype from, qsizetype span) const
{
    const qsizetype end = std::min(from + span, count());
    if (end <= from)
        return 0;
    const qsizetype heard = (end - from) - silentSamples(from, end - from);
    // Scales the RMS over the whole span by sqrt(span / heard). Silent samples add almost no
    // energy, so the result is close to the RMS of the heard samples alone. For example, 1000
    // samples with 500 silent and an RMS of 0.35 give 0.35 × sqrt(2) ≈ 0.49.
    return heard > 0 ? rms(from, end - from) * std::sqrt(double(end - from) / double(heard)) : 0.0;
}

std::optional<qsizetype> MonitorRecorder::toneStart(qsizetype from, double hz, int periods)
{
    const std::vector<double> crossings = upwardCrossings(*this, from, samplesSoFar());
    const double period = rate / hz;
    int inRow = 0;
    for (std::size_t i = 1; i < crossings.size(); ++i) {
        const double length = crossings[i] - crossings[i - 1];
        // A cycle counts when its length is within 3 % of the period. At 441 Hz the period is 100
        // samples, so 97 to 103 count. Any cycle outside that range starts the run again at zero.
        inRow = std::abs(length - period) <= period * 0.03 ? inRow + 1 : 0;
        if (inRow == periods)
            return qsizetype(crossings[i - std::size_t(periods)]);
    }
    return std::nullopt;
}

qsizetype MonitorRecorder::longestSilence(qsizetype from, qsizetype span, float threshold) const
{
    const qsizetype end = std::min(from + span, count());
    qsizetype longest = 0;
    qsizetype run = 0;
    for (qsizetype i = std::max<qsizetype>(0, from); i < end; ++i) {
        // A run counts samples at or below the threshold and resets on the first louder one.
        run = std::abs(sample(i)) > threshold ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return longest;
}

qsizetype MonitorRecorder::silentSamples(qsizetype from, qsizetype span, qsizetype shortest, float threshold) const
{
    const qsizetype end = std::min(from + span, count());
    qsizetype silent = 0;
    qsizetype run = 0;
    // Runs to i == end, one past the last sample, so a run of silence that reaches the end is
    // still added.
    for (qsizetype i = std::max<qsizetype>(0, from); i <= end; ++i) {
        if (i < end && std::abs(sample(i)) <= threshold) {
            ++run;
            continue;
        }
        // Runs shorter than `shortest` are left out. The default, rate / 500, is 88 samples, which
        // is 2 ms.
        if (run >= shortest)
            silent += run;
        run = 0;
    }
    return silent;
}

std::optional<qsizetype> MonitorRecorder::awaitSound(qsizetype from, std::chrono::milliseconds timeout)
{
    QElapsedTimer waited;
    waited.start();
    // Each round asks for just one more sample, waiting up to 200 ms, and then scans again from
    // `from`.
    while (!firstSound(from) && running() && waited.elapsed() < timeout.count())
        waitForSamples(samplesSoFar() + 1, std::chrono::milliseconds(200));
    return firstSound(from);
}

std::optional<QString> PulseServer::missingTool()
{
    // Checks in order and reports only the first tool missing from PATH.
    for (const char *tool : {"pulseaudio", "parec", "pactl"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return QStringLiteral("%1 is not installed (scripts/bootstrap installs it)").arg(QLatin1String(tool));
    }
    return std::nullopt;
}

} // namespace mossgate::test
