#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QString>
#include <QVariantMap>

namespace mossgate {

class MprisMediaSession;

// org.mpris.MediaPlayer2.Player on the session's object: the transport, the
// current track's metadata and the position.
class MprisPlayerAdaptor final : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(QString LoopStatus READ loopStatus WRITE setLoopStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(bool Shuffle READ shuffle WRITE setShuffle)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(bool CanGoNext READ hasQueue)
    Q_PROPERTY(bool CanGoPrevious READ hasQueue)
    Q_PROPERTY(bool CanPlay READ hasQueue)
    Q_PROPERTY(bool CanPause READ hasQueue)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ canControl)

public:
    // Exported with `session`, which owns it; relays the session's jumps as
    // Seeked.
    explicit MprisPlayerAdaptor(MprisMediaSession *session);

    QString playbackStatus() const;
    // The radio always repeats its whole queue, at normal speed, in order.
    // Requests to change that are accepted and have no effect.
    QString loopStatus() const { return QStringLiteral("Playlist"); }
    void setLoopStatus(const QString &) {}
    double rate() const { return 1.0; }
    void setRate(double) {}
    bool shuffle() const { return false; }
    void setShuffle(bool) {}
    QVariantMap metadata() const;
    // The engine's volume, 0.0 to 1.0; a value outside is taken to the
    // nearest end (MPRIS: below 0 is 0), a value that is not a number is
    // ignored.
    double volume() const;
    void setVolume(double volume);
    qlonglong position() const;
    bool hasQueue() const;
    bool canSeek() const;
    bool canControl() const { return true; }

public Q_SLOTS:
    void Next();
    void Previous();
    void Pause();
    void PlayPause();
    // The radio has no stopped state of its own: stopping is pausing.
    void Stop();
    void Play();
    void Seek(qlonglong Offset);
    void SetPosition(const QDBusObjectPath &TrackId, qlonglong Position);
    void OpenUri(const QString &) {}

Q_SIGNALS:
    void Seeked(qlonglong Position);

private:
    MprisMediaSession *m_session;
};

} // namespace mossgate
