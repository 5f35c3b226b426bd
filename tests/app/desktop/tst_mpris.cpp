// The desktop media controls as a real MPRIS client sees them: playerctl on a
// private session bus (ctest runs this under dbus-run-session).
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <QCoroTask>

#include "desktop/mpris_media_session.h"
#include "playback/audio_focus.h"
#include "playback/radio_audio_handler.h"
#include "test_player.h"

using namespace mossgate;
using namespace std::chrono_literals;
using test::TestPlayer;

namespace {

constexpr int waitMs = 10000;

struct ClientResult {
    int exitCode = -1;
    QString output;
    QString errors;
};

// The playback engine behind a media session published on the bus, with a scriptable
// player underneath.
struct Rig {
    int raised = 0;
    TestPlayer *player = nullptr;
    MprisMediaSession *session = nullptr;
    MediaSessionService service;
    MossgateAudioHandler *handler = nullptr;

    explicit Rig(MprisMediaSession::BusConnector connectBus = {})
        : service([this, &connectBus] {
            auto platform = std::make_unique<MprisMediaSession>(std::move(connectBus), [this] { ++raised; });
            session = platform.get();
            return platform;
        }())
    {
        handler = QCoro::waitFor(service.init(
            [this] {
                auto created = std::make_unique<TestPlayer>();
                player = created.get();
                return std::make_unique<MossgateAudioHandler>(std::move(created),
                                                              std::make_shared<DesktopAudioFocusService>());
            },
            MediaSessionConfig{}));
    }
    ~Rig()
    {
        // The service leaves the playback engine to the process; a test cleans up.
        delete handler;
    }

    void loadCatalog()
    {
        const QList<RadioTrack> tracks{{"t-1", "Night Rain", "Quorvel", "a.mp3"},
                                       {"t/2 é", "Harbour Lights", "Embersill", "b.mp3"},
                                       {"t-3", "Mossgate Radio", "Mossgate Radio", "c.mp3"}};
        QCoro::waitFor(handler->loadCatalog(tracks, false, {}));
    }
};

} // namespace

class TestMpris : public QObject
{
    Q_OBJECT

    // Runs playerctl against this program. The bus calls it makes are
    // answered by this thread, so the wait keeps the event loop running.
    static ClientResult playerctl(const QStringList &arguments)
    {
        QProcess process;
        process.start(QStringLiteral("playerctl"), QStringList{QStringLiteral("--player=MossgateRadio")} + arguments);
        QSignalSpy finished(&process, &QProcess::finished);
        ClientResult result;
        if (!finished.wait(waitMs)) {
            process.kill();
            process.waitForFinished();
            result.errors = QStringLiteral("playerctl did not finish");
            return result;
        }
        result.exitCode = process.exitCode();
        result.output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
        result.errors = QString::fromUtf8(process.readAllStandardError()).trimmed();
        return result;
    }

    static QString ask(const QStringList &arguments)
    {
        const ClientResult result = playerctl(arguments);
        if (result.exitCode != 0)
            qWarning() << "playerctl" << arguments << "failed:" << result.exitCode << result.errors;
        return result.output;
    }

    // A call from another connection, as a client would make it, without
    // blocking this thread (which answers it).
    static QDBusMessage callFromClient(const QString &interface, const QString &method, const QVariantList &arguments)
    {
        QDBusConnection client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("client"));
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.mpris.MediaPlayer2.MossgateRadio"),
                                                           QStringLiteral("/org/mpris/MediaPlayer2"), interface,
                                                           method);
        call.setArguments(arguments);
        QDBusPendingCall pending = client.asyncCall(call, waitMs);
        if (!QTest::qWaitFor([&] { return pending.isFinished(); }, waitMs))
            return {};
        return pending.reply();
    }

    static QVariant property(const QString &interface, const QString &name)
    {
        const QDBusMessage reply = callFromClient(QStringLiteral("org.freedesktop.DBus.Properties"),
                                                  QStringLiteral("Get"), {interface, name});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().first().value<QDBusVariant>().variant();
    }

    static QVariant rootProperty(const QString &name)
    {
        return property(QStringLiteral("org.mpris.MediaPlayer2"), name);
    }

    QList<qlonglong> m_seeked;
    QList<double> m_volumes;

public Q_SLOTS:
    // The Seeked signals a client on another connection receives.
    void recordSeeked(qlonglong position) { m_seeked.append(position); }
    // The Volume values announced to a client on another connection.
    void recordChanged(const QString &interface, const QVariantMap &changed, const QStringList &)
    {
        if (interface == QLatin1String("org.mpris.MediaPlayer2.Player") && changed.contains(QStringLiteral("Volume")))
            m_volumes.append(changed.value(QStringLiteral("Volume")).toDouble());
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!QDBusConnection::sessionBus().isConnected())
            QFAIL("no session bus: run this test under dbus-run-session");
    }

    // Who the player is, for the desktop: its name, its desktop entry, and
    // its window brought to the front on request.
    void identifiesTheProgram()
    {
        Rig rig;
        QCOMPARE(rig.session->busName(), QString("org.mpris.MediaPlayer2.MossgateRadio"));
        QVERIFY(ask({QStringLiteral("--list-all")}).split('\n').contains("MossgateRadio"));
        QCOMPARE(rootProperty("Identity").toString(), QString("Mossgate Radio"));
        QCOMPARE(rootProperty("DesktopEntry").toString(), QString("com.quorvel.MossgateRadio"));
        QCOMPARE(rootProperty("CanRaise").toBool(), true);
        QCOMPARE(rootProperty("CanQuit").toBool(), false);
        const QDBusMessage raised = callFromClient("org.mpris.MediaPlayer2", "Raise", {});
        QCOMPARE(raised.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(rig.raised, 1);
    }

    void showsTheCurrentTrack()
    {
        Rig rig;
        QCOMPARE(ask({"status"}), QString("Stopped"));
        // No track yet: MPRIS's own "no track" id, which playerctl shows as no metadata.
        const auto metadata = qdbus_cast<QVariantMap>(property("org.mpris.MediaPlayer2.Player", "Metadata"));
        QCOMPARE(qdbus_cast<QDBusObjectPath>(metadata.value("mpris:trackid")).path(),
                 QString("/org/mpris/MediaPlayer2/TrackList/NoTrack"));

        rig.loadCatalog();
        QCOMPARE(ask({"status"}), QString("Paused"));
        QCOMPARE(ask({"metadata", "--format", "{{xesam:title}}|{{xesam:artist}}"}), QString("Night Rain|Quorvel"));
        // playerctl prints an object path in GVariant's text form, quoted.
        QCOMPARE(ask({"metadata", "--format", "{{mpris:trackid}}"}), QString("'/org/mossgate/radio/track/t_2D1'"));
        QCOMPARE(ask({"loop"}), QString("Playlist"));

        // Length and position come with the player's readings.
        rig.player->reportDuration(180s);
        rig.player->reportPosition(70500ms);
        QCOMPARE(ask({"metadata", "mpris:length"}), QString("180000000"));
        QCOMPARE(ask({"position"}).toDouble(), 70.5);
    }

    void commandsDriveTheEngine()
    {
        Rig rig;
        rig.loadCatalog();
        rig.player->clearCalls();

        QCOMPARE(playerctl({"play"}).exitCode, 0);
        QTRY_VERIFY_WITH_TIMEOUT(rig.handler->playbackWanted(), waitMs);
        QCOMPARE(ask({"status"}), QString("Playing"));

        QCOMPARE(playerctl({"play-pause"}).exitCode, 0);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.handler->playbackWanted(), waitMs);
        QVERIFY(!rig.player->playing());
        QCOMPARE(ask({"status"}), QString("Paused"));

        QCOMPARE(playerctl({"play-pause"}).exitCode, 0);
        QTRY_VERIFY_WITH_TIMEOUT(rig.player->playing(), waitMs);

        QCOMPARE(playerctl({"next"}).exitCode, 0);
        QTRY_COMPARE_WITH_TIMEOUT(rig.player->currentIndex(), std::optional(1), waitMs);
        QCOMPARE(ask({"metadata", "xesam:title"}), QString("Harbour Lights"));
        // Ids that are not path elements are escaped byte by byte.
        QCOMPARE(ask({"metadata", "--format", "{{mpris:trackid}}"}),
                 QString("'/org/mossgate/radio/track/t_2F2_20_C3_A9'"));
        QCOMPARE(ask({"status"}), QString("Playing"));

        QCOMPARE(playerctl({"previous"}).exitCode, 0);
        QTRY_COMPARE_WITH_TIMEOUT(rig.player->currentIndex(), std::optional(0), waitMs);
        QCOMPARE(ask({"metadata", "xesam:title"}), QString("Night Rain"));

        QCOMPARE(rig.player->callTexts(
                     {TestPlayer::Call::Kind::Play, TestPlayer::Call::Kind::Pause, TestPlayer::Call::Kind::Seek}),
                 QStringList({"play", "pause", "play", "seek 0 #1", "play", "seek 0 #0", "play"}));
    }

    void seeksWithinTheTrack()
    {
        Rig rig;
        rig.loadCatalog();
        rig.player->clearCalls();
        // Without a known length there is nothing to seek in.
        playerctl({"position", "30"});
        QVERIFY(rig.player->callTexts({TestPlayer::Call::Kind::Seek}).isEmpty());
        rig.player->reportDuration(120s);
        rig.player->reportPosition(20s);

        QCOMPARE(playerctl({"position", "30"}).exitCode, 0); // SetPosition
        QTRY_COMPARE_WITH_TIMEOUT(rig.player->callTexts({TestPlayer::Call::Kind::Seek}), QStringList({"seek 30000"}),
                                  waitMs);
        QCOMPARE(playerctl({"position", "15-"}).exitCode, 0); // Seek by an offset, from 30 s
        QTRY_COMPARE_WITH_TIMEOUT(rig.player->callTexts({TestPlayer::Call::Kind::Seek}),
                                  QStringList({"seek 30000", "seek 15000"}), waitMs);
        // Past the end is the next track.
        QCOMPARE(playerctl({"position", "500+"}).exitCode, 0);
        QTRY_COMPARE_WITH_TIMEOUT(rig.player->currentIndex(), std::optional(1), waitMs);
    }

    // A client's clock runs from the last position it learnt; a jump away
    // from it is announced, ordinary progress is not.
    void announcesJumps()
    {
        Rig rig;
        rig.loadCatalog();
        rig.player->reportDuration(120s);
        rig.player->reportPosition(20s);
        m_seeked.clear();
        QDBusConnection client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("client"));
        QVERIFY(client.connect(QString(), "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", "Seeked", this,
                               SLOT(recordSeeked(qlonglong))));
        // The bus takes the client's match rule asynchronously; a blocking call
        // on the same connection returns only after the rule is in place.
        QVERIFY(client.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus")).value());

        rig.player->reportPosition(80s); // paused: the clock stood at 20 s
        QTRY_COMPARE_WITH_TIMEOUT(m_seeked, QList<qlonglong>({80000000}), waitMs);
        rig.player->reportPosition(80200ms);
        rig.player->reportPosition(10s);
        QTRY_COMPARE_WITH_TIMEOUT(m_seeked, QList<qlonglong>({80000000, 10000000}), waitMs);
        client.disconnect(QString(), "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", "Seeked", this,
                          SLOT(recordSeeked(qlonglong)));
    }

    // Volume is the engine's: a client's setting reaches the player and the
    // snapshot (which the deck shows), a value outside 0..1 is taken to the
    // nearest end, and changes made in the program are announced.
    void volumeIsTheEngines_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<double>("asked");
        QTest::addColumn<double>("expected");
        QTest::newRow("playerctl") << "playerctl" << 0.3 << 0.3;
        QTest::newRow("Properties.Set") << "set" << 0.45 << 0.45;
        QTest::newRow("above 1") << "set" << 1.7 << 1.0;
        QTest::newRow("below 0") << "set" << -0.2 << 0.0;
    }
    void volumeIsTheEngines()
    {
        QFETCH(QString, how);
        QFETCH(double, asked);
        QFETCH(double, expected);
        Rig rig;
        rig.loadCatalog();
        QCoro::waitFor(rig.handler->setVolume(0.8));
        if (how == QLatin1String("playerctl")) {
            QCOMPARE(playerctl({"volume", QString::number(asked)}).exitCode, 0);
        } else {
            const QDBusMessage reply = callFromClient(
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
                {QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("Volume"),
                 QVariant::fromValue(QDBusVariant(asked))});
            QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.handler->snapshot().value().volume, expected, waitMs);
        QCOMPARE(rig.player->volume(), expected);
        QCOMPARE(property(QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("Volume")).toDouble(),
                 expected);
        QCOMPARE(ask({"volume"}).toDouble(), expected);
    }

    void volumeChangesInTheProgramAreAnnounced()
    {
        Rig rig;
        rig.loadCatalog();
        QDBusConnection client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("client"));
        QVERIFY(client.connect(QString(), "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties",
                               "PropertiesChanged", this, SLOT(recordChanged(QString, QVariantMap, QStringList))));
        QVERIFY(client.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus")).value());
        m_volumes.clear();
        QCoro::waitFor(rig.handler->setVolume(0.25));
        QTRY_COMPARE_WITH_TIMEOUT(m_volumes, QList<double>({0.25}), waitMs);
        client.disconnect(QString(), "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties", "PropertiesChanged",
                          this, SLOT(recordChanged(QString, QVariantMap, QStringList)));
    }

    // No session bus (a desktop without one, a service): the session does
    // nothing and the playback engine works as ever.
    void withoutABusNothingIsPublished()
    {
        Rig rig([] {
            return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/mossgate-bus"),
                                                 QStringLiteral("nowhere"));
        });
        QVERIFY(rig.session->busName().isEmpty());
        rig.loadCatalog();
        QCoro::waitFor(rig.handler->play());
        QVERIFY(rig.player->playing());
        QCOMPARE(playerctl({"status"}).exitCode, 1); // no player to be found
    }
};

QTEST_GUILESS_MAIN(TestMpris)
#include "tst_mpris.moc"
