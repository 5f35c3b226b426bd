#pragma once

#include <QDBusAbstractAdaptor>
#include <QString>
#include <QStringList>

namespace mossgate {

class MprisMediaSession;

// The name of the desktop entry the Linux build ships (without ".desktop").
inline constexpr const char *desktopEntryName = "com.quorvel.MossgateRadio";

// org.mpris.MediaPlayer2 on the session's object: the program as a whole
// (its name, its desktop entry, raising its window).
class MprisRootAdaptor final : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)

public:
    // Exported with `session`, which owns it.
    explicit MprisRootAdaptor(MprisMediaSession *session);

    // Closing is the window's business; the bus cannot end the program.
    bool canQuit() const { return false; }
    bool canRaise() const { return true; }
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("Mossgate Radio"); }
    QString desktopEntry() const { return QString::fromLatin1(desktopEntryName); }
    // Nothing can be opened from outside: the radio plays its own catalog.
    QStringList supportedUriSchemes() const { return {}; }
    QStringList supportedMimeTypes() const { return {}; }

public Q_SLOTS:
    void Raise();
    void Quit() {}

private:
    MprisMediaSession *m_session;
};

} // namespace mossgate
