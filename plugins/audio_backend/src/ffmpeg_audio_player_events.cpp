// The queue player's reactions to what its entries' threads report (see
// EntryEventSink), and its watchdog for an entry that reports nothing.
#include "ffmpeg_audio_player.h"

namespace mossgate::audio_backend {

using audio::Duration;

// --- Events of the threads ---------------------------------------------------

void FfmpegAudioPlayer::entryReady(std::uint64_t serial, std::uint64_t generation, std::optional<Duration> duration)
{
    OpenEntry *opened = entry(serial);
    if (!opened)
        return;
    if (duration)
        opened->duration = duration;
    opened->opened = true;
    if (generation != opened->awaitedGeneration)
        return; // answers a seek overtaken by another
    opened->settled = true;
    if (opened != m_current.get())
        return;
    setDuration(opened->duration);
    m_sinceProgress.start();
    followListener();
    publishState();
    m_callers.answered(serial, generation);
}

void FfmpegAudioPlayer::entryDecodedToEnd(std::uint64_t serial, std::int64_t endFrame)
{
    OpenEntry *opened = entry(serial);
    if (!opened)
        return;
    opened->decodedToEnd = true;
    // The end that was reached is the entry's true length. Some containers
    // only estimate theirs (ADTS from its bit rate).
    opened->duration = framesToDuration(endFrame);
    if (opened == m_current.get())
        setDuration(opened->duration);
    if (opened == m_current.get())
        prepareNext();
    followListener();
}

void FfmpegAudioPlayer::entryFailed(std::uint64_t serial, const QString &message, bool gaveUp)
{
    OpenEntry *failed = entry(serial);
    if (!failed)
        return;
    failed->gaveUp = gaveUp;
    QString text = message;
    const QString &uri = failed->uri;
    if (!uri.isEmpty() && !text.contains(uri))
        text += QStringLiteral(" (") + uri + QLatin1Char(')');
    failed->failure = text;
    failed->reconnecting = false;
    if (failed == m_current.get() && failed->gaveUp && !m_wantPlaying) {
        // Paused through an outage: nothing is reported; the entry stays
        // current where the listener was, and play opens it again.
        followListener();
        if (m_current && m_current->serial == serial) {
            closeEntries();
            publishState();
        }
        return;
    }
    // A caller waiting for the current entry learns now; the listener learns
    // when the output reaches the failed entry (at once when it was opening).
    followListener();
    publishState();
}

void FfmpegAudioPlayer::entrySeekNotCarriedOut(std::uint64_t serial, std::uint64_t generation, Duration position,
                                               const QString &reason)
{
    OpenEntry *sought = entry(serial);
    if (!sought || sought != m_current.get() || generation != sought->awaitedGeneration)
        return;
    qCInfo(lcPlayer, "Entry %d cannot seek (%s): it plays on from %lld ms", sought->index, qUtf8Printable(reason),
           static_cast<long long>(position.count()));
    // The listener is shown where it goes on, also while paused; the
    // timeline starts its stretch there too.
    m_output->withRenderingStopped([&] { m_timeline->restart(sought->onTimeline); }, true);
    setPosition(position);
    Q_EMIT positionChanged();
}

void FfmpegAudioPlayer::entryReconnecting(std::uint64_t serial, bool reconnecting)
{
    OpenEntry *opened = entry(serial);
    if (!opened || opened->failure)
        return;
    opened->reconnecting = reconnecting;
    m_sinceProgress.start();
    publishState();
}

void FfmpegAudioPlayer::entryProgress(std::uint64_t serial, std::int64_t held, std::optional<std::int64_t> total)
{
    OpenEntry *opened = entry(serial);
    if (!opened)
        return;
    opened->bytesBuffered = held;
    opened->bytesTotal = total;
    if (opened == m_current.get())
        refreshBufferedPosition();
}

void FfmpegAudioPlayer::checkStall()
{
    // The watchdog for an entry that neither delivers nor reports anything
    // while the player waits for it. The stream's own inactivity bound and
    // reconnection cover the network; this is the last resort, so it waits
    // twice as long.
    if (!m_current || m_current->failure || m_current->reconnecting) {
        m_sinceProgress.start();
        return;
    }
    const bool waiting = !m_current->settled || m_underrun;
    const std::uint64_t progress = m_current->decoder->framesDecoded() + std::uint64_t(m_current->bytesBuffered);
    if (!waiting || progress != m_progressSeen) {
        m_progressSeen = progress;
        m_sinceProgress.start();
        return;
    }
    const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(2 * m_options.networkTimeout);
    if (m_sinceProgress.isValid() && m_sinceProgress.elapsed() >= bound.count()) {
        fail(
            QStringLiteral("The stream stalled: no progress for %1 s (%2)").arg(bound.count() / 1000).arg(m_current->uri),
            m_current->index, true);
    }
}

} // namespace mossgate::audio_backend
