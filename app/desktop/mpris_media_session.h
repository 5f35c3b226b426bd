#pragma once

#include <functional>
#include <optional>

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "desktop/media_session_service.h"

class QDBusObjectPath;

namespace mossgate {

// The media session on a Linux desktop: the playback engine's state published
// on the session bus under the MPRIS interfaces (org.mpris.MediaPlayer2 and
// its Player), so that media keys, the panel's player widget and tools such as
// playerctl show and drive the radio. Without a session bus it does nothing.
// The object carries one adaptor per interface (MprisRootAdaptor,
// MprisPlayerAdaptor), which read and call what is below.
//
// Lives on the UI thread; the bus delivers its calls there too.
class MprisMediaSession final : public QObject, public MediaSessionPlatform
{
    Q_OBJECT
public:
    using BusConnector = std::function<QDBusConnection()>;
    using Raiser = std::function<void()>;

    // `connectBus` is asked for the bus when the session is configured (the
    // user's session bus by default); `raise` brings the program's window to
    // the front (by default every visible top-level window).
    explicit MprisMediaSession(BusConnector connectBus = {}, Raiser raise = {}, QObject *parent = nullptr);
    ~MprisMediaSession() override;

    // Takes the bus name and publishes the object; the configuration record
    // itself describes mobile notifications and has nothing for the desktop.
    void configure(const MediaSessionConfig &config) override;
    void attachHandler(MossgateAudioHandler &handler, MediaSessionCommandHandler commands) override;
    void publishItem(MossgateAudioHandler &handler) override;
    void publishQueue(MossgateAudioHandler &handler) override;
    void publishPlaybackState(MossgateAudioHandler &handler) override;

    // The well-known name taken on the bus; empty while not published.
    QString busName() const { return m_busName; }

    // ---- what the bus interfaces read and call
    QString playbackStatus() const;
    QVariantMap metadata() const { return m_metadata; }
    qlonglong positionMicroseconds() const;
    double volume() const;
    // Sets the engine's volume; announced with the snapshot that follows.
    void setVolume(double volume);
    bool hasQueue() const;
    bool canSeek() const;
    void command(MediaSessionCommand command, audio::Duration position = {});
    void playPause();
    void seekBy(qlonglong offsetMicroseconds);
    void setPosition(const QDBusObjectPath &trackId, qlonglong positionMicroseconds);
    void raise();

Q_SIGNALS:
    // The position jumped (a seek, or a stall the listener's clock did not
    // see); in microseconds.
    void seeked(qlonglong positionMicroseconds);

private:
    void onSnapshot();
    void refreshMetadata();
    void refreshCapabilities();
    void refreshPlaybackStatus();
    void announce(const QString &interface, const QVariantMap &changed);

    BusConnector m_connectBus;
    Raiser m_raise;
    std::optional<QDBusConnection> m_bus;
    QString m_busName;
    bool m_published = false;

    MossgateAudioHandler *m_handler = nullptr;
    MediaSessionCommandHandler m_commands;

    // The values last announced, to announce only changes.
    QVariantMap m_metadata;
    QString m_playbackStatus = QStringLiteral("Stopped");
    bool m_hasQueue = false;
    bool m_canSeek = false;
    double m_volume = 1.0;

    // Where a client's clock puts the position: the last reading, moving on
    // while playing. A reading far from it is a jump to announce.
    std::optional<QString> m_clockTrack;
    audio::Duration m_clockPosition{0};
    bool m_clockRunning = false;
    QElapsedTimer m_clockSince;
};

} // namespace mossgate
