/*
 * Publishes the playback engine's state on the D-Bus session bus under the MPRIS object path, and
 * turns bus requests into engine commands. configure takes the bus and a well-known name once;
 * attachHandler then follows the handler's snapshots and fills the cached status, metadata and
 * capability values. Each refresh builds a fresh value, compares it with the last one announced,
 * and sends PropertiesChanged only when it differs and the object is published. Snapshots also
 * drive an estimate of a client's clock, so that a position jump of more than a second emits
 * seeked. Before attachHandler, the calls from the adaptors do nothing or return defaults.
 */
#include "desktop/mpris_media_session.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QGuiApplication>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "core/async.h"
#include "desktop/mpris_player_adaptor.h"
#include "desktop/mpris_root_adaptor.h"
#include "playback/radio_audio_handler.h"

namespace mossgate {

namespace {

const QString objectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString playerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString serviceName = QStringLiteral("org.mpris.MediaPlayer2.MossgateRadio");
// The track id MPRIS reserves for "no track".
const QString noTrackPath = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");

// A jump of the position by more than this, against where a client's clock
// puts it, is announced as a seek. Position reports come five times a second;
// this stays well clear of their jitter.
constexpr audio::Duration seekThreshold{1000};

// Treats one Duration tick as a millisecond: 1500 becomes 1500000 microseconds.
qlonglong toMicroseconds(audio::Duration duration)
{
    return qlonglong(duration.count()) * 1000;
}

// Integer division drops the sub-millisecond part: 1999 microseconds become 1 tick.
audio::Duration fromMicroseconds(qlonglong microseconds)
{
    return audio::Duration(microseconds / 1000);
}

// Track ids are free text; an object path allows [A-Za-z0-9_] in each
// element. Every other byte of the UTF-8 form is written as _XX.
QDBusObjectPath trackPath(const QString &trackId)
{
    // Underscore is not in the kept set, so it is escaped too ("_5F"). That keeps every "_" in the
    // element the start of an escape. For example, "a b" gives "a_20b".
    QString element;
    for (const char byte : trackId.toUtf8()) {
        const auto c = static_cast<unsigned char>(byte);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            element += QLatin1Char(char(c));
        else
            element += QStringLiteral("_%1").arg(uint(c), 2, 16, QLatin1Char('0')).toUpper();
    }
    // An empty id would leave the path ending in "/", which D-Bus rejects, so the reserved
    // no-track path is used instead.
    if (element.isEmpty())
        return QDBusObjectPath(noTrackPath);
    return QDBusObjectPath(QStringLiteral("/org/mossgate/radio/track/") + element);
}

void raiseTopLevelWindows()
{
    // Without a GUI application there are no windows to raise.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (!window->isVisible())
            continue;
        // Only visible windows are touched; a minimized one is first restored to its normal state.
        if (window->windowStates() & Qt::WindowMinimized)
            window->showNormal();
        window->raise();
        window->requestActivate();
    }
}

} // namespace

// Empty function objects fall back to the session bus and to raising every visible top-level
// window.
MprisMediaSession::MprisMediaSession(BusConnector connectBus, Raiser raise, QObject *parent)
    : QObject(parent)
    , m_connectBus(connectBus ? std::move(connectBus) : [] { return QDBusConnection::sessionBus(); })
    , m_raise(raise ? std::move(raise) : &raiseTopLevelWindows)
{
    // The adaptors are children of this object and are deleted with it; they must exist before
    // configure registers the object with ExportAdaptors.
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this);
}

MprisMediaSession::~MprisMediaSession()
{
    // Only a successful configure registered anything to undo.
    if (m_published) {
        m_bus->unregisterObject(objectPath);
        m_bus->unregisterService(m_busName);
    }
}

void MprisMediaSession::configure(const MediaSessionConfig &)
{
    // Runs once: m_bus is set even when the bus turns out unconnected, so a later call never
    // retries.
    if (m_bus)
        return;
    m_bus = m_connectBus();
    if (!m_bus->isConnected())
        return; // no session bus: there are no desktop media controls to feed
    if (!m_bus->registerObject(objectPath, this, QDBusConnection::ExportAdaptors))
        return;
    // A second running copy takes a name of its own, as MPRIS provides.
    QString name = serviceName;
    if (!m_bus->registerService(name)) {
        // For example, with process id 4242 the name becomes the service name followed by
        // ".instance4242".
        name = serviceName + QStringLiteral(".instance") + QString::number(QCoreApplication::applicationPid());
        if (!m_bus->registerService(name)) {
            // Without a name the object is withdrawn again; m_published stays false, so announce
            // sends nothing.
            m_bus->unregisterObject(objectPath);
            return;
        }
    }
    m_busName = name;
    m_published = true;
}

void MprisMediaSession::attachHandler(MossgateAudioHandler &handler, MediaSessionCommandHandler commands)
{
    // The handler is kept by pointer and must outlive this object. The three refreshes fill the
    // cached values before the first snapshot arrives.
    m_handler = &handler;
    m_commands = std::move(commands);
    // The position and the duration travel in the snapshot only.
    connect(&handler, &MossgateAudioHandler::snapshotChanged, this, &MprisMediaSession::onSnapshot);
    refreshMetadata();
    refreshCapabilities();
    refreshPlaybackStatus();
}

void MprisMediaSession::publishItem(MossgateAudioHandler &)
{
    // Each publish call refreshes only the cached value that matches the engine's notification.
    refreshMetadata();
}

void MprisMediaSession::publishQueue(MossgateAudioHandler &)
{
    refreshCapabilities();
}

void MprisMediaSession::publishPlaybackState(MossgateAudioHandler &)
{
    refreshPlaybackStatus();
}

QString MprisMediaSession::playbackStatus() const
{
    return m_playbackStatus;
}

qlonglong MprisMediaSession::positionMicroseconds() const
{
    // Read from the current snapshot on every query, never cached or announced; it is 0 before a
    // handler is attached.
    return m_handler ? toMicroseconds(m_handler->snapshot().value().position) : 0;
}

double MprisMediaSession::volume() const
{
    return m_volume;
}

void MprisMediaSession::setVolume(double volume)
{
    // NaN is rejected here because std::clamp lets it through unchanged. Other values are pinned:
    // 1.7 becomes 1.0, and -0.2 becomes 0.0.
    if (!m_handler || std::isnan(volume))
        return;
    startDetached(m_handler->setVolume(std::clamp(volume, 0.0, 1.0)),
                  QStringLiteral("A media-control volume change failed"));
}

bool MprisMediaSession::hasQueue() const
{
    return m_hasQueue;
}

bool MprisMediaSession::canSeek() const
{
    return m_canSeek;
}

void MprisMediaSession::command(MediaSessionCommand command, audio::Duration position)
{
    // Every transport request ends here; without a command handler it is dropped. The task is
    // started without being awaited.
    if (!m_commands)
        return;
    startDetached(m_commands(command, position), QStringLiteral("A media-control command failed"));
}

void MprisMediaSession::playPause()
{
    // Decided from the handler's session state; without a handler this asks for Play.
    const bool playing = m_handler && m_handler->sessionPlaybackState().value().playing;
    command(playing ? MediaSessionCommand::Pause : MediaSessionCommand::Play);
}

void MprisMediaSession::seekBy(qlonglong offsetMicroseconds)
{
    // m_canSeek is the value from the last refresh and implies a known duration.
    if (!m_handler || !m_canSeek)
        return;
    const RadioPlaybackSnapshot &now = m_handler->snapshot().value();
    // With the position at 10000 ms and an offset of -15000000, the target clamps to 0. With a
    // length of 180000 ms, a position of 179000 and an offset of +5000000, the target is
    // 184000000, so the next track is played.
    const qlonglong target = std::max<qlonglong>(0, toMicroseconds(now.position) + offsetMicroseconds);
    // Past the end is the next track, as MPRIS asks.
    if (now.duration && target > toMicroseconds(*now.duration)) {
        command(MediaSessionCommand::SkipToNext);
        return;
    }
    command(MediaSessionCommand::Seek, fromMicroseconds(target));
}

void MprisMediaSession::setPosition(const QDBusObjectPath &trackId, qlonglong positionMicroseconds)
{
    if (!m_handler || !m_canSeek || positionMicroseconds < 0)
        return;
    const RadioPlaybackSnapshot &now = m_handler->snapshot().value();
    // Meant for another track (the client is behind), or past the end: ignored.
    if (!now.currentTrack || trackId != trackPath(now.currentTrack->id))
        return;
    // A position equal to the length is still accepted; only one beyond it is ignored.
    if (now.duration && positionMicroseconds > toMicroseconds(*now.duration))
        return;
    command(MediaSessionCommand::Seek, fromMicroseconds(positionMicroseconds));
}

void MprisMediaSession::raise()
{
    m_raise();
}

void MprisMediaSession::onSnapshot()
{
    // Connected only in attachHandler, so m_handler is set here.
    const RadioPlaybackSnapshot &now = m_handler->snapshot().value();
    refreshMetadata();
    refreshCapabilities();
    if (now.volume != m_volume) {
        m_volume = now.volume;
        announce(playerInterface, {{QStringLiteral("Volume"), m_volume}});
    }

    const std::optional<QString> track = now.currentTrack ? std::optional(now.currentTrack->id) : std::nullopt;
    // m_clockTrack stays empty until the first snapshot, so the timer has been started whenever it
    // is read. A change of track emits no seek; the new Metadata covers that.
    if (track && track == m_clockTrack) {
        // For example, a last reading of 30000 ms while playing plus 200 ms elapsed gives an
        // expected 30200. A report of 45000 is 14800 off, so seeked(45000000) is emitted.
        const audio::Duration expected = m_clockPosition
            + (m_clockRunning ? audio::Duration(m_clockSince.elapsed()) : audio::Duration::zero());
        const audio::Duration drift = now.position - expected;
        if (drift > seekThreshold || drift < -seekThreshold)
            Q_EMIT seeked(toMicroseconds(now.position));
    }
    // The clock restarts from every snapshot, so drift is measured over one report interval at a
    // time.
    m_clockTrack = track;
    m_clockPosition = now.position;
    m_clockRunning = now.playing;
    m_clockSince.start();
}

void MprisMediaSession::refreshMetadata()
{
    if (!m_handler)
        return;
    QVariantMap next;
    const std::optional<SessionItem> &item = m_handler->sessionItem().value();
    if (item) {
        next.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(trackPath(item->id)));
        next.insert(QStringLiteral("xesam:title"), item->title);
        next.insert(QStringLiteral("xesam:artist"), QStringList{item->artist});
        const RadioPlaybackSnapshot &now = m_handler->snapshot().value();
        // The length is known some time after the track has started.
        if (now.duration && now.currentTrack && now.currentTrack->id == item->id)
            next.insert(QStringLiteral("mpris:length"), toMicroseconds(*now.duration));
    } else {
        next.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(noTrackPath)));
    }
    // The whole map is compared and announced as a unit, so a client always receives complete
    // metadata.
    if (next == m_metadata)
        return;
    m_metadata = next;
    announce(playerInterface, {{QStringLiteral("Metadata"), m_metadata}});
}

void MprisMediaSession::refreshCapabilities()
{
    if (!m_handler)
        return;
    QVariantMap changed;
    const bool hasQueue = !m_handler->sessionQueue().value().isEmpty();
    if (hasQueue != m_hasQueue) {
        m_hasQueue = hasQueue;
        // The four transport capabilities follow whether the queue is non-empty, and all change
        // together.
        for (const char *name : {"CanGoNext", "CanGoPrevious", "CanPlay", "CanPause"})
            changed.insert(QString::fromLatin1(name), m_hasQueue);
    }
    // Seeking needs a track of known length.
    const RadioPlaybackSnapshot &now = m_handler->snapshot().value();
    const bool canSeek = now.currentTrack.has_value() && now.duration.has_value();
    if (canSeek != m_canSeek) {
        m_canSeek = canSeek;
        changed.insert(QStringLiteral("CanSeek"), m_canSeek);
    }
    // Queue and seek changes go out in one signal.
    if (!changed.isEmpty())
        announce(playerInterface, changed);
}

void MprisMediaSession::refreshPlaybackStatus()
{
    if (!m_handler)
        return;
    const SessionPlaybackState &state = m_handler->sessionPlaybackState().value();
    QString status;
    if (state.playing)
        status = QStringLiteral("Playing"); // also while loading or buffering: sound is on its way
    else if (state.processingState == SessionProcessingState::Idle && !m_handler->sessionItem().value())
        status = QStringLiteral("Stopped");
    else
        status = QStringLiteral("Paused");
    if (status == m_playbackStatus)
        return;
    m_playbackStatus = status;
    announce(playerInterface, {{QStringLiteral("PlaybackStatus"), m_playbackStatus}});
}

void MprisMediaSession::announce(const QString &interface, const QVariantMap &changed)
{
    // Values changed before publication update the caches but are not sent.
    if (!m_published)
        return;
    QDBusMessage signal = QDBusMessage::createSignal(objectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // The arguments are the interface name, the changed properties, and an empty list of
    // invalidated names.
    signal << interface << changed << QStringList();
    m_bus->send(signal);
}

} // namespace mossgate
