/*
 * Turns the operating system's animation and screen-reader settings into one reducedMotion flag
 * for the screens. A reader chosen at compile time keeps its own copy of the settings, follows the
 * system's change notifications and emits changed only when one of its readings really differs.
 * MotionPreferences recomputes the flag on each changed signal and notifies QML only when the flag
 * itself flips. The process-wide instance is built on the first call to shared() and handed to
 * every QML engine.
 */
#include "ui/motion_preferences.h"

#include <QQmlEngine>

#ifdef Q_OS_WIN
#include <windows.h>
#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#else
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <optional>
#endif

namespace mossgate {

SystemMotionSettings::~SystemMotionSettings() = default;

namespace {

#ifdef Q_OS_WIN

class WindowsMotionSettings final : public SystemMotionSettings, public QAbstractNativeEventFilter
{
public:
    explicit WindowsMotionSettings(QObject *parent) : SystemMotionSettings(parent)
    {
        // The settings are read before the filter is installed, so correct values are ready when
        // MotionPreferences asks right after construction; the filter needs a running
        // QCoreApplication.
        read();
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~WindowsMotionSettings() override
    {
        // During shutdown the application may already be gone, and then there is no filter list to
        // remove from.
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    bool animationsOff() const override { return m_animationsOff; }
    bool assistiveTechnologyActive() const override { return m_screenReader; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        // WM_SETTINGCHANGE is broadcast for every kind of setting, so both flags are re-read and
        // compared, and changed is emitted only when one of them differs.
        if (eventType == "windows_generic_MSG" && static_cast<MSG *>(message)->message == WM_SETTINGCHANGE) {
            const bool before[] = {m_animationsOff, m_screenReader};
            read();
            if (before[0] != m_animationsOff || before[1] != m_screenReader)
                Q_EMIT changed();
        }
        // Returning false lets Qt and any other filters still handle the message.
        return false;
    }

private:
    void read()
    {
        // When a query fails, the member keeps its previous reading, which starts as false.
        BOOL animations = TRUE;
        if (SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &animations, 0))
            m_animationsOff = !animations;
        BOOL screenReader = FALSE;
        if (SystemParametersInfoW(SPI_GETSCREENREADER, 0, &screenReader, 0))
            m_screenReader = screenReader;
    }

    bool m_animationsOff = false;
    bool m_screenReader = false;
};

#else

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString gnomeInterface = QStringLiteral("org.gnome.desktop.interface");
const QString gnomeAnimationsKey = QStringLiteral("enable-animations");
const QString kdeGlobals = QStringLiteral("org.kde.kdeglobals.KDE");
const QString kdeAnimationKey = QStringLiteral("AnimationDurationFactor");
const QString a11yService = QStringLiteral("org.a11y.Bus");
const QString a11yPath = QStringLiteral("/org/a11y/bus");
const QString a11yStatus = QStringLiteral("org.a11y.Status");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// The portal wraps values in one or more variants.
QVariant unwrap(QVariant value)
{
    // Unwraps one layer per pass, so a bool inside two variant layers comes out as the plain bool
    // after two passes; checking the exact type stops values that only convert to QDBusVariant
    // from being unwrapped.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

// Reads through the desktop portal and the accessibility bus. Every read is
// asynchronous: the portal may first have to be started by the bus, and
// the screen must not wait for that.
class LinuxMotionSettings final : public SystemMotionSettings
{
    Q_OBJECT
public:
    explicit LinuxMotionSettings(QObject *parent) : SystemMotionSettings(parent), m_bus(QDBusConnection::sessionBus())
    {
        // Without a session bus nothing is read, so the desktop settings stay unknown and the
        // screen-reader flag stays false.
        if (!m_bus.isConnected())
            return;
        // The subscriptions are made before the first reads, so a change that happens while a
        // reply is pending still arrives as a signal.
        m_bus.connect(portalService, portalPath, portalSettings, QStringLiteral("SettingChanged"), this,
                      SLOT(onSettingChanged(QString, QString, QDBusVariant)));
        m_bus.connect(a11yService, a11yPath, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                      SLOT(onA11yPropertiesChanged(QString, QVariantMap, QStringList)));
        readSetting(gnomeInterface, gnomeAnimationsKey);
        readSetting(kdeGlobals, kdeAnimationKey);
        readScreenReader();
    }

    bool animationsOff() const override
    {
        // An unknown setting counts as animations on. GNOME's flag counts only when it is known
        // and false; KDE's factor counts when it is 0.0 or below, so 1.0 or 0.5 leaves animations
        // on. Either desktop reporting off is enough.
        return (m_gnomeAnimations && !*m_gnomeAnimations) || (m_kdeAnimationFactor && *m_kdeAnimationFactor <= 0.0);
    }
    bool assistiveTechnologyActive() const override { return m_screenReader; }

private Q_SLOTS:
    void onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value)
    {
        apply(group, key, unwrap(value.variant()));
    }

    void onA11yPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated)
    {
        if (interface != a11yStatus)
            return;
        // A change carries either the new value or only the name of an invalidated property, and
        // the second case needs a fresh Get.
        const auto it = changed.find(QStringLiteral("ScreenReaderEnabled"));
        if (it != changed.end())
            setScreenReader(unwrap(*it).toBool());
        else if (invalidated.contains(QStringLiteral("ScreenReaderEnabled")))
            readScreenReader();
    }

private:
    void readSetting(const QString &group, const QString &key)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, portalSettings,
                                                           QStringLiteral("Read"));
        call << group << key;
        // The watcher and the connection both belong to this object, so the lambda never runs
        // after the object is destroyed.
        watch(m_bus.asyncCall(call), [this, group, key](const QDBusMessage &reply) {
            if (!reply.arguments().isEmpty())
                apply(group, key, unwrap(reply.arguments().constFirst()));
        });
    }

    void readScreenReader()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(a11yService, a11yPath, propertiesInterface,
                                                           QStringLiteral("Get"));
        call << a11yStatus << QStringLiteral("ScreenReaderEnabled");
        watch(m_bus.asyncCall(call), [this](const QDBusMessage &reply) {
            if (!reply.arguments().isEmpty())
                setScreenReader(unwrap(reply.arguments().constFirst()).toBool());
        });
    }

    template <typename OnReply>
    void watch(const QDBusPendingCall &pending, OnReply onReply)
    {
        // deleteLater is used because the watcher is still emitting finished when the lambda runs.
        auto *watcher = new QDBusPendingCallWatcher(pending, this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, onReply] {
            watcher->deleteLater();
            // An error answer (no portal, no such key) leaves the reading as it was.
            if (!watcher->isError())
                onReply(watcher->reply());
        });
    }

    void apply(const QString &group, const QString &key, const QVariant &value)
    {
        // The portal's SettingChanged arrives for every setting of every group, so keys other than
        // the two followed here return without emitting anything.
        const bool before = animationsOff();
        if (group == gnomeInterface && key == gnomeAnimationsKey)
            m_gnomeAnimations = value.toBool();
        else if (group == kdeGlobals && key == kdeAnimationKey) {
            bool ok = false;
            const double factor = value.toDouble(&ok);
            // A value that does not convert to a number clears the factor, so KDE then counts as
            // animations on.
            m_kdeAnimationFactor = ok ? std::optional<double>(factor) : std::nullopt;
        } else
            return;
        if (before != animationsOff())
            Q_EMIT changed();
    }

    void setScreenReader(bool active)
    {
        if (active == m_screenReader)
            return;
        m_screenReader = active;
        Q_EMIT changed();
    }

    QDBusConnection m_bus;
    std::optional<bool> m_gnomeAnimations;
    std::optional<double> m_kdeAnimationFactor;
    bool m_screenReader = false;
};

#endif

} // namespace

// The reader is chosen at compile time, so each build contains exactly one implementation.
std::unique_ptr<SystemMotionSettings> createPlatformMotionSettings(QObject *parent)
{
#ifdef Q_OS_WIN
    return std::make_unique<WindowsMotionSettings>(parent);
#else
    return std::make_unique<LinuxMotionSettings>(parent);
#endif
}

// The function-local static is created once, on the first call, and is never deleted; it has no
// parent.
MotionPreferences &MotionPreferences::shared()
{
    // Lives for the process, like the screens that read it.
    static auto *instance = new MotionPreferences(createPlatformMotionSettings());
    return *instance;
}

MotionPreferences *MotionPreferences::create(QQmlEngine *, QJSEngine *)
{
    MotionPreferences *instance = &shared();
    // C++ ownership stops an engine's garbage collector from deleting the shared instance, which
    // every engine receives.
    QQmlEngine::setObjectOwnership(instance, QQmlEngine::CppOwnership);
    return instance;
}

MotionPreferences::MotionPreferences(std::unique_ptr<SystemMotionSettings> settings, QObject *parent) : QObject(parent)
{
    setSettings(std::move(settings));
}

MotionPreferences::~MotionPreferences() = default;

// Replacing the reader destroys the previous one together with its connection. The immediate
// reread makes the flag follow the new source at once, and a null reader makes it false.
void MotionPreferences::setSettings(std::unique_ptr<SystemMotionSettings> settings)
{
    m_settings = std::move(settings);
    if (m_settings)
        connect(m_settings.get(), &SystemMotionSettings::changed, this, &MotionPreferences::reread);
    reread();
}

void MotionPreferences::reread()
{
    // For example, with animations on and a screen reader running, reduced is true, and a signal
    // is emitted only if the flag was false before.
    const bool reduced = m_settings && (m_settings->animationsOff() || m_settings->assistiveTechnologyActive());
    if (reduced == m_reducedMotion)
        return;
    m_reducedMotion = reduced;
    Q_EMIT reducedMotionChanged();
}

} // namespace mossgate

#ifndef Q_OS_WIN
#include "motion_preferences.moc"
#endif
