#pragma once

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

    QPointer<QQuickItem> m_view;
    WindowShownWatcher *m_watcher = nullptr;
    bool m_stale = false;
    bool m_read = false; // a snapshot was read once: every group is known

    QMetaObject::Connection m_connection;
    bool m_playing = false;
    bool m_recovering = false;
    QString m_modeLine;
    QString m_positionText;
    QString m_durationText;
    qint64 m_seekMaximum = 1;
    qint64 m_seekValue = 0;
    bool m_seekEnabled = false;
    double m_volume = 1.0;
};

} // namespace mossgate
