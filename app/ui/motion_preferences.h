#pragma once

#include <memory>

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace mossgate {

// What the operating system says about motion on screen. Implementations
// read it without blocking and announce every change they notice.
class SystemMotionSettings : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~SystemMotionSettings() override;

    // The listener turned animations off (or to zero length) in the system
    // or desktop settings.
    virtual bool animationsOff() const = 0;
    // A screen reader or similar assistive technology is running.
    virtual bool assistiveTechnologyActive() const = 0;

Q_SIGNALS:
    void changed();
};

// The settings of this platform: on Windows the client-area animation
// setting and the screen-reader flag, re-read on every settings broadcast;
// on Linux the desktop's animation setting (GNOME's "enable-animations",
// KDE's animation speed) through the desktop portal and the accessibility
// bus's screen-reader flag, both followed through their change signals. A
// missing desktop session reads as "animations on, no screen reader".
std::unique_ptr<SystemMotionSettings> createPlatformMotionSettings(QObject *parent = nullptr);

// `reducedMotion`: the system asks for reduced animation or an assistive
// technology is active. One per process, shared by every screen and engine.
class MotionPreferences : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool reducedMotion READ reducedMotion NOTIFY reducedMotionChanged)

public:
    // The process's instance; it reads the platform's settings from its
    // first use on.
    static MotionPreferences &shared();
    static MotionPreferences *create(QQmlEngine *, QJSEngine *);

    explicit MotionPreferences(std::unique_ptr<SystemMotionSettings> settings, QObject *parent = nullptr);
    ~MotionPreferences() override;

    bool reducedMotion() const { return m_reducedMotion; }

    // Replaces where the settings come from (tests script them).
    void setSettings(std::unique_ptr<SystemMotionSettings> settings);

Q_SIGNALS:
    void reducedMotionChanged();

private:
    void reread();

    std::unique_ptr<SystemMotionSettings> m_settings;
    bool m_reducedMotion = false;
};

} // namespace mossgate
