#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <QCoroTask>
#include <mossgate/url_launcher.h>

#include "catalog/radio_catalog.h"
#include "core/debug_output.h"
#include "core/ordered_string_set.h"
#include "home/home_list_models.h"
#include "home/home_types.h"
#include "home/notice_queue.h"
#include "home/track_list_model.h"
#include "library/listener_library.h"
#include "library/listener_profiles.h"
#include "library/preferences_store.h"
#include "playback/radio_audio_handler.h"

namespace mossgate {

// The state behind the home screen that is not drawing: the catalog as last
// fetched with its periodic refresh, the queue's items and search text, a
// condensed copy of the playback state, the notices, the listener's actions
// and shortcuts, and what the screen shows of the listener library (which
// holds the profiles, saved tracks and new-song history and stores them).
//
// The screen reads it through properties (each with a change signal) and list
// models, and acts through the invokable operations. Scroll position, anchors
// and keyboard focus belong to the screen: it reports the page's scroll
// offset and whether the queue's search field has focus, and it carries out
// the scroll requests this object emits.
//
// Life: construct, then `start` once the screen is shown; `dispose` (or the
// destructor) when the screen goes. Work that completes after that (a
// fetch, a restore, a hand-over to the playback engine) changes nothing.
//
// Everything runs on the UI thread. The playback engine, the store and the
// launcher must outlive this object.
class HomeScreenState : public QObject
{
    Q_OBJECT

    // The catalog area: loading until the first refresh ends; the error text
    // of the last refresh ("" when it succeeded).
    Q_PROPERTY(bool catalogLoading READ catalogLoading NOTIFY catalogLoadingChanged)
    Q_PROPERTY(QString catalogError READ catalogErrorText NOTIFY catalogErrorChanged)
    Q_PROPERTY(int totalTrackCount READ totalTrackCount NOTIFY playlistVideosChanged)

    // The queue's search and what passes it.
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY searchQueryChanged)
    Q_PROPERTY(int visibleTrackCount READ visibleTrackCount NOTIFY visibleVideosChanged)
    Q_PROPERTY(int visibleSavedCount READ visibleSavedCount NOTIFY visibleSavedCountChanged)

    // Reported by the screen.
    Q_PROPERTY(
        bool searchFieldFocused READ searchFieldFocused WRITE setSearchFieldFocused NOTIFY searchFieldFocusedChanged)
    Q_PROPERTY(qreal scrollOffset READ scrollOffset WRITE setScrollOffset NOTIFY scrollOffsetChanged)
    Q_PROPERTY(bool stickyPlayerVisible READ stickyPlayerVisible NOTIFY stickyPlayerVisibleChanged)

    // The condensed playback state (`lastPlayerStatus`); all "" / -1 / false
    // while there is none.
    Q_PROPERTY(bool hasPlayerStatus READ hasPlayerStatus NOTIFY playerStatusChanged)
    Q_PROPERTY(QString currentTrackId READ currentTrackId NOTIFY playerStatusChanged)
    Q_PROPERTY(QString currentTitle READ currentTitle NOTIFY playerStatusChanged)
    Q_PROPERTY(QString currentArtist READ currentArtist NOTIFY playerStatusChanged)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY playerStatusChanged)
    Q_PROPERTY(int playerQueueLength READ playerQueueLength NOTIFY playerStatusChanged)
    Q_PROPERTY(bool playerPlaying READ playerPlaying NOTIFY playerStatusChanged)

    // The listener library.
    Q_PROPERTY(QString activeProfileId READ activeProfileId NOTIFY activeProfileChanged)
    Q_PROPERTY(QString activeProfileName READ activeProfileName NOTIFY activeProfileChanged)
    Q_PROPERTY(int activeProfileSavedCount READ activeProfileSavedCount NOTIFY activeProfileChanged)
    Q_PROPERTY(int savedTrackCount READ savedTrackCount NOTIFY savedTrackIdsChanged)
    Q_PROPERTY(bool hasPlayableFavorites READ hasPlayableFavorites NOTIFY hasPlayableFavoritesChanged)
    Q_PROPERTY(int newSongCount READ newSongCount NOTIFY newSongsChanged)
    Q_PROPERTY(bool libraryRestored READ libraryRestored NOTIFY libraryRestoredChanged)
    // True while the listener drags the volume: its steps are not stored,
    // the level where the drag ends is.
    Q_PROPERTY(bool volumeAdjusting READ volumeAdjusting WRITE setVolumeAdjusting NOTIFY volumeAdjustingChanged)

    Q_PROPERTY(mossgate::TrackListModel *queueModel READ queueModel CONSTANT)
    Q_PROPERTY(mossgate::PlaylistVideoListModel *newSongsModel READ newSongsModel CONSTANT)
    Q_PROPERTY(mossgate::ListenerProfileListModel *profilesModel READ profilesModel CONSTANT)
    Q_PROPERTY(mossgate::NoticeQueue *notices READ notices CONSTANT)

public:
    using CatalogLoader = std::function<QCoro::Task<RadioCatalog>()>;
    using DebugSink = std::function<void(const QString &line)>;

    // The catalog server's manifest, with the fetch's retries.
    static QCoro::Task<RadioCatalog> loadCatalogFromServer();

    // `urlLauncher` may be null when the service is missing; opening a link
    // then fails like a launcher error (reported, no notice).
    HomeScreenState(MossgateAudioHandler &audioHandler, PreferencesStore &preferences, UrlLauncherService *urlLauncher,
                    CatalogLoader catalogLoader = &loadCatalogFromServer, HomeScreenTimings timings = {},
                    DebugSink debugSink = &debugLine, QObject *parent = nullptr);
    ~HomeScreenState() override;

    // ---- life
    // Once, when the screen is first shown: follows the playback engine's
    // snapshot, starts `initializeRadio` without waiting and starts the
    // refresh timer.
    Q_INVOKABLE void start();
    // The screen has gone: stops the timer and the snapshot listener and
    // drops the notices. Idempotent.
    Q_INVOKABLE void dispose();
    bool isShown() const { return !m_disposed; }

    // Restores the library and the listener's volume, then refreshes the
    // catalog.
    QCoro::Task<> initializeRadio();
    // Fetches the catalog and, when its ids (in order) changed, rebuilds the
    // items, reconciles the history and hands it to the playback engine. A
    // failure is reported on the debug output and shown as the catalog error.
    QCoro::Task<> refreshRadioCatalog(bool autoplay = false);
    // The deck's "Retry catalog".
    Q_INVOKABLE void requestRefresh();

    // ---- the listener's volume
    // The preference key of the listener's volume: a number from 0 to 1.
    static QString volumeKey() { return QStringLiteral("player_volume"); }
    // Reads the stored volume and gives it to the playback engine (before
    // any sound: the first catalog reaches the engine after it). A value
    // that is missing, not a number or outside 0..1 leaves the engine's
    // default. From then on every volume change the engine publishes is
    // stored, except while the listener drags (the drag's end is).
    QCoro::Task<> restoreVolume();
    bool volumeAdjusting() const { return m_volumeAdjusting; }
    void setVolumeAdjusting(bool adjusting);

    // ---- the listener library and its history
    // Reads the stored library and takes it, then reconciles the history
    // with the catalog known by then.
    QCoro::Task<> restoreLocalLibrary();
    // Does its work at once and announces the ids that are new; its write
    // is started, not waited for.
    void reconcilePlaylistHistory(const QStringList &catalogTrackIds);
    Q_INVOKABLE void markNewSongsSeen();

    // ---- playback status and scrolling
    void onRadioPlaybackChanged();
    void updateStickyPlayerVisibility();
    // Ask the screen to bring a section into view, if it is laid out.
    Q_INVOKABLE void scrollToPlayer();
    Q_INVOKABLE void scrollToNewSongs();

    // ---- listener actions
    QCoro::Task<> selectListenerProfile(QString profileId);
    // None when the name is blank.
    QCoro::Task<std::optional<ListenerProfile>> createListenerProfile(QString name);
    // Renames a person (the name trimmed, as for creating); stored at once.
    // False for a blank name, the default profile or an unknown id.
    QCoro::Task<bool> renameListenerProfile(QString profileId, QString name);
    // Removes a person with their saved playlist; when they were active the
    // default profile becomes active (the playback engine follows). Stored
    // at once. False for the default profile or an unknown id.
    QCoro::Task<bool> removeListenerProfile(QString profileId);
    Q_INVOKABLE void showProfileManager();

    Q_INVOKABLE void toggleFavorite(const QString &trackId, bool saved);
    // The active profile's saved set: the screen at once, then the playback
    // engine and the store, neither waited for.
    void updateSavedPlaylist(const OrderedStringSet &savedTrackIds);
    Q_INVOKABLE void selectPlaylistVideo(const QString &trackId);

    // Hides the notice shown now and queues this one.
    void showListenerNotice(const QString &text, std::optional<NoticeAction> action = std::nullopt);

    // Opens a link in the browser; when it could not be opened and `asker`
    // (the asking screen part; null for none) is still shown (not destroyed,
    // and not hidden when it has a `visible` property), queues a plain notice
    // with `failureText`. Launcher errors end the task. `openYoutube` does
    // nothing at all for an asker that is no longer shown.
    QCoro::Task<> openExternal(QObject *asker, QString link, QString failureText);
    QCoro::Task<> openYoutube(QObject *asker, QString link, QString failureText);
    Q_INVOKABLE void requestOpenExternal(QObject *asker, const QString &link, const QString &failureText);
    Q_INVOKABLE void requestOpenYoutube(QObject *asker, const QString &link, const QString &failureText);

    // A key event that no control inside the screen consumed: `key` is a
    // Qt::Key by its meaning in the current layout. Returns whether it was
    // handled (Left, Right and Space on key-down, not repeated, while the
    // search field has no focus).
    Q_INVOKABLE bool handleKeyEvent(int key, bool keyDown, bool autoRepeat);

    // ---- fields
    const ListenerLibrary &library() const { return *m_library; }
    // Both made when asked, from the catalog the queue's model indexes.
    QList<PlaylistVideo> playlistVideos() const { return m_queueModel->videos(); }
    QStringList catalogTrackIds() const { return trackIds(m_queueModel->tracks()); }
    const QList<RadioTrack> &catalogTracks() const { return m_catalogTracks; }
    const QString &activeProfileId() const { return m_library->activeProfileId(); }
    bool libraryRestored() const { return m_library->isRestored(); }
    bool catalogLoading() const { return m_catalogLoading; }
    const std::optional<QString> &catalogError() const { return m_catalogError; }
    const std::optional<PlayerStatus> &lastPlayerStatus() const { return m_lastPlayerStatus; }
    const QString &searchQuery() const { return m_searchQuery; }
    bool stickyPlayerVisible() const { return m_stickyPlayerVisible; }
    bool searchFieldFocused() const { return m_searchFieldFocused; }
    qreal scrollOffset() const { return m_scrollOffset.value_or(0.0); }

    void setSearchQuery(const QString &query);
    void setSearchFieldFocused(bool focused);
    void setScrollOffset(qreal offset);

    // ---- derived values
    QList<PlaylistVideo> visibleVideos() const { return m_queueModel->visibleVideos(); }
    const QList<PlaylistVideo> &newSongs() const { return m_newSongsModel->videos(); }
    bool hasPlayableFavorites() const { return m_hasPlayableFavorites; }

    // ---- property readings
    QString catalogErrorText() const { return m_catalogError.value_or(QString()); }
    int totalTrackCount() const { return m_queueModel->catalogSize(); }
    int visibleTrackCount() const { return m_queueModel->count(); }
    int visibleSavedCount() const { return m_visibleSavedCount; }
    bool hasPlayerStatus() const { return m_lastPlayerStatus.has_value(); }
    QString currentTrackId() const;
    QString currentTitle() const;
    QString currentArtist() const;
    int currentIndex() const;
    int playerQueueLength() const;
    bool playerPlaying() const;
    QString activeProfileName() const { return m_library->activeListenerProfile().name(); }
    int activeProfileSavedCount() const { return int(m_library->activeListenerProfile().savedTrackIds().size()); }
    int savedTrackCount() const { return int(m_library->savedTrackIds().size()); }
    int newSongCount() const { return m_newSongsModel->count(); }

    TrackListModel *queueModel() const { return m_queueModel; }
    PlaylistVideoListModel *newSongsModel() const { return m_newSongsModel; }
    ListenerProfileListModel *profilesModel() const { return m_profilesModel; }
    NoticeQueue *notices() const { return m_notices; }

Q_SIGNALS:
    void catalogLoadingChanged();
    void catalogErrorChanged();
    void playlistVideosChanged();
    void searchQueryChanged();
    void visibleVideosChanged();
    void visibleSavedCountChanged();
    void searchFieldFocusedChanged();
    void scrollOffsetChanged();
    void stickyPlayerVisibleChanged();
    void playerStatusChanged();
    void activeProfileChanged();
    void savedTrackIdsChanged();
    void hasPlayableFavoritesChanged();
    void newSongsChanged();
    void libraryRestoredChanged();

    // Requests to the screen.
    void volumeAdjustingChanged();
    void scrollToPlayerRequested();
    void scrollToNewSongsRequested();
    void profileManagerRequested();

private:
    // After the people or the active person changed: the playback engine
    // follows the active person's saved tracks (when `activeChanged`), then
    // the profiles are stored.
    QCoro::Task<> followAndStoreProfiles(bool activeChanged);
    // Field updates; each emits the signals of what changed.
    void setCatalogStatus(bool loading, const std::optional<QString> &error);
    void setPlaylist(const QList<RadioTrack> &tracks);
    // What the screen shows of the library follows its changes.
    void onProfilesChanged();
    void onSavedTrackIdsChanged();
    void updateSavedDerivedValues();
    void updateNewSongs();
    // Stores the engine's volume when it differs from the one stored.
    void storeVolume();

    MossgateAudioHandler &m_audioHandler;
    PreferencesStore &m_preferences;
    bool m_volumeAdjusting = false;
    // The volume in the store; none until it was read (nothing is stored
    // before that, so a stored volume is never overwritten unread).
    std::optional<double> m_storedVolume;
    UrlLauncherService *m_urlLauncher;
    CatalogLoader m_catalogLoader;
    HomeScreenTimings m_timings;
    DebugSink m_debugSink;

    bool m_started = false;
    bool m_disposed = false;
    std::optional<Observable<RadioPlaybackSnapshot>::Subscription> m_snapshotSubscription;
    QTimer m_refreshTimer{this};         // precise: a fixed wait like every other
    std::optional<qreal> m_scrollOffset; // none until the screen reports one
    bool m_searchFieldFocused = false;

    std::optional<PlayerStatus> m_lastPlayerStatus;
    QString m_searchQuery;
    bool m_stickyPlayerVisible = false;
    bool m_catalogLoading = true;
    std::optional<QString> m_catalogError;
    QList<RadioTrack> m_catalogTracks;

    bool m_hasPlayableFavorites = false;
    int m_visibleSavedCount = 0;

    ListenerLibrary *m_library;
    // The catalog last handed to the playback engine (whose ids are
    // `catalogTrackIds` and whose items are `playlistVideos`) and the items
    // that pass the search.
    TrackListModel *m_queueModel;
    PlaylistVideoListModel *m_newSongsModel;
    ListenerProfileListModel *m_profilesModel;
    NoticeQueue *m_notices;
};

} // namespace mossgate
