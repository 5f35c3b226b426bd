#pragma once

#include <optional>

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "ui/playback_controls.h"

namespace mossgate {

class WindowShownWatcher;

// What the player deck shows of the engine's snapshot, recomputed with every
// snapshot the engine publishes (the deck is the only part of the page that
// follows each one). Each group of readings notifies only when it changed: a
// position update touches the position readings alone.
//
// While the window of `view` is not on screen (minimised or hidden) the
// readings stand still, so a player in the background draws no frames; they
// catch up with the latest snapshot when it shows again.
//
// (The base is named in full: the QML type tools look it up by that name.)
class PlayerDeckState : public mossgate::PlaybackControls
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem *view READ view WRITE setView NOTIFY viewChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)
    Q_PROPERTY(QString header READ header NOTIFY playingChanged)
    // The activity bars move only while sound is heard: not while the
    // player loads or buffers.
    Q_PROPERTY(bool sounding READ sounding NOTIFY playingChanged)
    // The mini player's label.
    Q_PROPERTY(QString miniLabel READ miniLabel NOTIFY playingChanged)
    Q_PROPERTY(QString modeLine READ modeLine NOTIFY modeLineChanged)
    Q_PROPERTY(QString positionText READ positionText NOTIFY positionChanged)
    Q_PROPERTY(double seekValue READ seekValue NOTIFY positionChanged)
    Q_PROPERTY(QString durationText READ durationText NOTIFY durationChanged)
    Q_PROPERTY(double seekMaximum READ seekMaximum NOTIFY durationChanged)
    Q_PROPERTY(bool seekEnabled READ seekEnabled NOTIFY durationChanged)
    Q_PROPERTY(double volume READ volume NOTIFY volumeChanged)
    Q_PROPERTY(QString volumeText READ volumeText NOTIFY volumeChanged)
    Q_PROPERTY(QString volumeGlyph READ volumeGlyph NOTIFY volumeChanged)
    Q_PROPERTY(QString muteTooltip READ muteTooltip NOTIFY volumeChanged)

public:
    explicit PlayerDeckState(QObject *parent = nullptr);

    QQuickItem *view() const { return m_view; }
    void setView(QQuickItem *view);

    bool playing() const { return m_playing; }
    QString header() const;
    bool sounding() const { return m_playing && !m_buffering && m_outputAvailable; }
    QString miniLabel() const;
    const QString &modeLine() const { return m_modeLine; }
    const QString &positionText() const { return m_positionText; }
    const QString &durationText() const { return m_durationText; }
    double seekMaximum() const { return double(m_seekMaximum); }
    double seekValue() const { return double(m_seekValue); }
    bool seekEnabled() const { return m_seekEnabled; }
    double volume() const { return m_volume; }
    QString volumeText() const;
    QString volumeGlyph() const;
    QString muteTooltip() const;

    // The seek bar's handle in the listener's hand. From the press to the
    // release the bar and the times show where the handle is, not where
    // playback is; every move seeks at once, and the release seeks to where
    // the handle rests, unless that is where the last move already sent
    // playback. All of this only in the track that was grabbed: once it
    // has ended (another entry is current), moves and the release seek
    // nothing.
    Q_INVOKABLE void holdSeek(double barValue);
    // A move of the bar's value by the listener (a drag, a click, a key on
    // the focused bar); outside a hold it seeks at once.
    Q_INVOKABLE void moveSeek(double barValue);
    Q_INVOKABLE void releaseSeek(double barValue);
    bool seekHeld() const { return m_held.has_value(); }

Q_SIGNALS:
    void playingChanged();
    void modeLineChanged();
    void positionChanged();
    void durationChanged();
    void volumeChanged();
    void viewChanged();

protected:
    void handlerReplaced() override;

private:
    bool following() const;
    void onSnapshot();
    void readSnapshot();
    // The grabbed track is still the current one.
    bool holdingCurrentTrack() const;
    void showPosition(qint64 seekValue, QString positionText);

    QPointer<QQuickItem> m_view;
    WindowShownWatcher *m_watcher = nullptr;
    bool m_stale = false;
    bool m_read = false; // a snapshot was read once: every group is known

    QMetaObject::Connection m_connection;
    bool m_playing = false;
    bool m_buffering = false;
    bool m_outputAvailable = true;
    QString m_modeLine;
    QString m_positionText;
    QString m_durationText;
    qint64 m_seekMaximum = 1;
    qint64 m_seekValue = 0;
    bool m_seekEnabled = false;
    double m_volume = 1.0;

    struct Hold {
        std::optional<int> index; // the grabbed entry
        QString trackId;
        double value = 0;               // where the handle is
        std::optional<double> lastSent; // the last move's seek in this hold
    };
    std::optional<Hold> m_held;
};

} // namespace mossgate
