#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "playback/radio_audio_handler.h"

namespace mossgate {


// The transport actions of the screens, on the playback engine. Each starts
// the engine's operation without waiting for it. `togglePlay` decides by the
// engine's snapshot at the moment of the press.
class PlaybackControls : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *audioHandler READ audioHandlerObject WRITE setAudioHandler NOTIFY audioHandlerChanged)

public:
    explicit PlaybackControls(QObject *parent = nullptr);

    QObject *audioHandlerObject() const;
    MossgateAudioHandler *audioHandler() const { return m_handler; }
    void setAudioHandler(QObject *handler);

    Q_INVOKABLE void previous();
    Q_INVOKABLE void next();
    Q_INVOKABLE void togglePlay();
    // A seek-bar value in milliseconds.
    Q_INVOKABLE void seekTo(double barValue);
    Q_INVOKABLE void setVolume(double volume);
    // Silence, or 0.7 when already silent.
    Q_INVOKABLE void toggleMute();

Q_SIGNALS:
    void audioHandlerChanged();

protected:
    virtual void handlerReplaced() {}

private:
    QPointer<MossgateAudioHandler> m_handler;
};

// What the player deck shows of the engine's snapshot, recomputed with every
// snapshot the engine publishes (the deck is the only part of the page that
// follows each one). All readings notify through `snapshotChanged`.
class PlayerDeckState : public PlaybackControls
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool playing READ playing NOTIFY snapshotChanged)
    Q_PROPERTY(QString header READ header NOTIFY snapshotChanged)
    Q_PROPERTY(QString modeLine READ modeLine NOTIFY snapshotChanged)
    Q_PROPERTY(QString positionText READ positionText NOTIFY snapshotChanged)
    Q_PROPERTY(QString durationText READ durationText NOTIFY snapshotChanged)
    Q_PROPERTY(double seekMaximum READ seekMaximum NOTIFY snapshotChanged)
    Q_PROPERTY(double seekValue READ seekValue NOTIFY snapshotChanged)
    Q_PROPERTY(bool seekEnabled READ seekEnabled NOTIFY snapshotChanged)
    Q_PROPERTY(double volume READ volume NOTIFY snapshotChanged)
    Q_PROPERTY(QString volumeText READ volumeText NOTIFY snapshotChanged)
    Q_PROPERTY(QString volumeGlyph READ volumeGlyph NOTIFY snapshotChanged)
    Q_PROPERTY(QString muteTooltip READ muteTooltip NOTIFY snapshotChanged)

public:
    explicit PlayerDeckState(QObject *parent = nullptr);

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
    void snapshotChanged();

protected:
    void handlerReplaced() override;

private:
    void readSnapshot();

    QMetaObject::Connection m_connection;
    bool m_playing = false;
    QString m_modeLine;
    QString m_positionText;
    QString m_durationText;
    qint64 m_seekMaximum = 1;
    qint64 m_seekValue = 0;
    bool m_seekEnabled = false;
    double m_volume = 1.0;
};

} // namespace mossgate
