/*
 * Runs the serve-local script as a child process and blocks in a local event loop until the
 * script's merged output announces a listening address, which becomes the base address. The
 * destructor stops the child. Until start succeeds, baseAddress stays empty.
 */
#include "local_worker.h"

#include <QEventLoop>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

namespace mossgate::test {

LocalWorker::~LocalWorker()
{
    // Asks the runtime to stop first and gives it ten seconds before killing it; the last wait
    // reaps the killed process.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(10000))
            m_process->kill();
        m_process->waitForFinished(2000);
    }
}

bool LocalWorker::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty();
}

bool LocalWorker::start(const QString &catalogFolder, QString *error)
{
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    QString output;
    QEventLoop loop;
    const QRegularExpression ready(QStringLiteral("serve-local: listening on (http://\\S+)"));
    // Output can arrive in chunks, so the whole accumulated text is matched again on each read,
    // which still catches a ready line split across two reads.
    QObject::connect(m_process.get(), &QProcess::readyRead, &loop, [&] {
        output += QString::fromUtf8(m_process->readAll());
        const auto match = ready.match(output);
        if (match.hasMatch()) {
            m_baseAddress = match.captured(1);
            loop.quit();
        }
    });
    // Exiting or failing to start also ends the loop, so start returns at once instead of waiting
    // out the 60-second bound.
    QObject::connect(m_process.get(), &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(m_process.get(), &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    // A bound for a runtime that never comes up, not a wait for it.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);

    // The port argument 0 leaves the port open, so the actual address can only be learned from the
    // script's output.
    m_process->start(QStringLiteral(MOSSGATE_WORKER_DIR "/serve-local"), {QStringLiteral("0"), catalogFolder});
    loop.exec();
    // An empty address covers every other way the loop ended (timeout, early exit, start error);
    // any output not yet read is added to the message.
    if (m_baseAddress.isEmpty()) {
        output += QString::fromUtf8(m_process->readAll());
        *error = QStringLiteral("the local Worker did not start: %1\n%2").arg(m_process->errorString(), output);
        return false;
    }
    return true;
}

} // namespace mossgate::test
