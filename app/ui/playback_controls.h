#pragma once

#include <QObject>
#include <QPointer>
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

} // namespace mossgate
