#include "home/home_screen_state.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/async.h"

namespace mossgate {

namespace {

const QString catalogUnreachable = QStringLiteral("Could not reach the Cloudflare music catalog.");
const QString saveTrackFirst = QStringLiteral("Save this track to the active playlist first to add it to playback.");

// The page offset past which the sticky player shows, in logical pixels.
constexpr qreal stickyPlayerOffset = 190;

} // namespace

QCoro::Task<RadioCatalog> HomeScreenState::loadCatalogFromServer()
{
    return RadioCatalog::load();
}

HomeScreenState::HomeScreenState(MossgateAudioHandler &audioHandler, PreferencesStore &preferences,
                                 UrlLauncherService *urlLauncher, CatalogLoader catalogLoader,
                                 HomeScreenTimings timings, DebugSink debugSink, QObject *parent)
    : QObject(parent)
    , m_audioHandler(audioHandler)
    , m_preferences(preferences)
    , m_urlLauncher(urlLauncher)
    , m_catalogLoader(std::move(catalogLoader))
    , m_timings(std::move(timings))
    , m_debugSink(std::move(debugSink))
    , m_library(new ListenerLibrary(preferences, this))
    , m_queueModel(new TrackListModel(this))
    , m_newSongsModel(new PlaylistVideoListModel(this))
    , m_profilesModel(new ListenerProfileListModel(this))
    , m_notices(new NoticeQueue(m_timings.noticeDuration, this))
{
    m_profilesModel->setProfiles(m_library->profiles(), m_library->activeProfileId());
    connect(m_library, &ListenerLibrary::profilesChanged, this, &HomeScreenState::onProfilesChanged);
    connect(m_library, &ListenerLibrary::savedTrackIdsChanged, this, &HomeScreenState::onSavedTrackIdsChanged);
    connect(m_library, &ListenerLibrary::historyChanged, this, &HomeScreenState::updateNewSongs);
    connect(m_library, &ListenerLibrary::restoredChanged, this, &HomeScreenState::libraryRestoredChanged);
    m_refreshTimer.setObjectName(QStringLiteral("catalogRefreshTimer"));
    m_refreshTimer.setTimerType(Qt::PreciseTimer);
    m_refreshTimer.setInterval(m_timings.catalogRefreshInterval);
    connect(&m_refreshTimer, &QTimer::timeout, this,
            [this] { startDetached(refreshRadioCatalog(false), QStringLiteral("Catalog refresh")); });
}

HomeScreenState::~HomeScreenState()
{
    dispose();
}

// ---------------------------------------------------------------- life

void HomeScreenState::start()
{
    if (m_started || m_disposed)
        return;
    m_started = true;
    m_snapshotSubscription = m_audioHandler.snapshot().subscribe(
        [this](const RadioPlaybackSnapshot &) { onRadioPlaybackChanged(); });
    startDetached(initializeRadio(), QStringLiteral("Starting the radio"));
    // Ticks do not wait for an earlier refresh: refreshes may overlap.
    m_refreshTimer.start();
}

void HomeScreenState::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_refreshTimer.stop();
    if (m_snapshotSubscription)
        m_audioHandler.snapshot().unsubscribe(*std::exchange(m_snapshotSubscription, std::nullopt));
    m_notices->clear();
}

// Every coroutine here that waits keeps a QPointer to this object in its
// frame: after the wait it tells whether the object still exists, and only
// then are members touched; `m_disposed` then tells whether the screen has
// gone.

QCoro::Task<> HomeScreenState::initializeRadio()
{
    const QPointer<HomeScreenState> self(this);
    QCoro::Task<> restore = restoreLocalLibrary();
    co_await restore;
    if (!self)
        co_return;
    // The listener's volume reaches the engine before any catalog does, so
    // before the first sound.
    QCoro::Task<> volume = restoreVolume();
    co_await volume;
    if (!self)
        co_return;
    // The saved tracks are known before the first catalog reaches the
    // playback engine.
    QCoro::Task<> refresh = refreshRadioCatalog(false);
    co_await refresh;
}

QCoro::Task<> HomeScreenState::refreshRadioCatalog(bool autoplay)
{
    if (m_disposed)
        co_return;
    const QPointer<HomeScreenState> self(this);
    // Copies: the frame must not reach into a controller that is gone.
    const CatalogLoader loader = m_catalogLoader;
    const DebugSink debugSink = m_debugSink;

    std::exception_ptr failure;
    try {
        QCoro::Task<RadioCatalog> fetch = loader();
        const RadioCatalog catalog = co_await fetch;
        if (!self || m_disposed)
            co_return;

        // Compared with the ids as they are now, not when the fetch began: of
        // two overlapping refreshes of one changed catalog only the first
        // hands it over and announces its new songs.
        const bool changed = !sameTrackIds(catalog.tracks(), m_queueModel->tracks());
        setCatalogStatus(false, std::nullopt);
        m_catalogTracks = catalog.tracks();
        if (changed) {
            setPlaylist(catalog.tracks());
            reconcilePlaylistHistory(trackIds(catalog.tracks()));
            QCoro::Task<> handOver = m_audioHandler.loadCatalog(catalog.tracks(), autoplay, m_library->savedTrackIds());
            co_await handOver;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        debugSink(QStringLiteral("Cloudflare catalog refresh failed: ") + errorText(failure));
        if (self && !m_disposed)
            setCatalogStatus(false, catalogUnreachable);
    }
}

void HomeScreenState::requestRefresh()
{
    if (m_disposed)
        return;
    startDetached(refreshRadioCatalog(false), QStringLiteral("Catalog refresh"));
}

// ------------------------------------------------------ listener's volume

QCoro::Task<> HomeScreenState::restoreVolume()
{
    const QPointer<HomeScreenState> self(this);
    PreferencesStore &preferences = m_preferences;
    MossgateAudioHandler &audioHandler = m_audioHandler;
    const DebugSink debugSink = m_debugSink;
    std::optional<double> stored;
    try {
        QCoro::Task<std::optional<double>> read = preferences.getDouble(volumeKey());
        stored = co_await read;
    } catch (...) {
        debugSink(QStringLiteral("Reading the stored volume failed: ") + errorText(std::current_exception()));
    }
    if (!self || m_disposed)
        co_return;
    const bool usable = stored && !std::isnan(*stored) && *stored >= 0.0 && *stored <= 1.0;
    // What is stored now; an unusable value is replaced by the first change.
    m_storedVolume = usable ? *stored : -1.0;
    if (usable) {
        QCoro::Task<> apply = audioHandler.setVolume(*stored);
        co_await apply;
    }
    if (self && !m_disposed)
        storeVolume(); // a change made while the value was read
}

void HomeScreenState::setVolumeAdjusting(bool adjusting)
{
    if (adjusting == m_volumeAdjusting)
        return;
    m_volumeAdjusting = adjusting;
    Q_EMIT volumeAdjustingChanged();
    if (!adjusting)
        storeVolume();
}

void HomeScreenState::storeVolume()
{
    if (m_disposed || m_volumeAdjusting || !m_storedVolume)
        return;
    const double volume = m_audioHandler.snapshot().value().volume;
    if (volume == *m_storedVolume)
        return;
    if (*m_storedVolume < 0.0 && volume == 1.0)
        return; // nothing usable stored and still the default: nothing to keep
    m_storedVolume = volume;
    startDetached(m_preferences.setDouble(volumeKey(), volume), QStringLiteral("Storing the volume"));
}

// ------------------------------------------------------ listener library

QCoro::Task<> HomeScreenState::restoreLocalLibrary()
{
    const QPointer<HomeScreenState> self(this);
    QCoro::Task<ListenerLibrary::Stored> read = m_library->read();
    const ListenerLibrary::Stored stored = co_await read;
    if (!self || m_disposed)
        co_return;
    m_library->restore(stored);
    // Before the restore the stored history was unknown: a catalog that
    // arrived meanwhile is reconciled now (none yet: nothing happens).
    reconcilePlaylistHistory(catalogTrackIds());
}

void HomeScreenState::reconcilePlaylistHistory(const QStringList &catalogTrackIds)
{
    if (m_disposed)
        return;
    const int added = m_library->reconcileHistory(catalogTrackIds);
    if (added > 0) {
        const QString text = QString::number(added) + QStringLiteral(" new ")
            + (added == 1 ? QStringLiteral("song") : QStringLiteral("songs"))
            + QStringLiteral(" added to your playlists.");
        showListenerNotice(text, NoticeAction{QStringLiteral("SHOW"), [this] { scrollToNewSongs(); }});
    }
}

void HomeScreenState::markNewSongsSeen()
{
    if (!m_disposed)
        m_library->markNewSongsSeen(catalogTrackIds());
}

// ------------------------------------------------- playback and scrolling

void HomeScreenState::onRadioPlaybackChanged()
{
    if (m_disposed)
        return;
    storeVolume();
    const RadioPlaybackSnapshot &snapshot = m_audioHandler.snapshot().value();
    if (!snapshot.currentTrack)
        return;
    // Cheap for any catalog size: the lists share data with their sources.
    PlayerStatus next{snapshot.currentTrack->id,
                      snapshot.currentTrack->title,
                      snapshot.currentTrack->artist,
                      snapshot.queue,
                      m_catalogTracks,
                      snapshot.currentIndex,
                      snapshot.playing};
    if (hasSamePlayerStatus(m_lastPlayerStatus, next))
        return;
    m_lastPlayerStatus = std::move(next);
    m_queueModel->setCurrentTrack(m_lastPlayerStatus->trackId, m_lastPlayerStatus->title);
    Q_EMIT playerStatusChanged();
}

void HomeScreenState::updateStickyPlayerVisibility()
{
    const bool show = m_scrollOffset && *m_scrollOffset > stickyPlayerOffset && m_lastPlayerStatus
        && !m_lastPlayerStatus->title.isEmpty();
    if (show == m_stickyPlayerVisible || m_disposed)
        return;
    m_stickyPlayerVisible = show;
    Q_EMIT stickyPlayerVisibleChanged();
}

void HomeScreenState::setScrollOffset(qreal offset)
{
    if (m_scrollOffset == offset)
        return;
    m_scrollOffset = offset;
    Q_EMIT scrollOffsetChanged();
    // Only a scroll movement decides: a track first reported while the page
    // is already down shows the sticky player at the next movement.
    updateStickyPlayerVisibility();
}

void HomeScreenState::setSearchFieldFocused(bool focused)
{
    if (m_searchFieldFocused == focused)
        return;
    m_searchFieldFocused = focused;
    Q_EMIT searchFieldFocusedChanged();
}

void HomeScreenState::scrollToPlayer()
{
    if (!m_disposed)
        Q_EMIT scrollToPlayerRequested();
}

void HomeScreenState::scrollToNewSongs()
{
    if (!m_disposed)
        Q_EMIT scrollToNewSongsRequested();
}

// ------------------------------------------------------------ the search

void HomeScreenState::setSearchQuery(const QString &query)
{
    if (m_disposed || query == m_searchQuery)
        return;
    m_searchQuery = query;
    Q_EMIT searchQueryChanged();
    if (!m_queueModel->setSearchText(query))
        return;
    Q_EMIT visibleVideosChanged();
    updateSavedDerivedValues();
}

// ------------------------------------------------------------- profiles

QCoro::Task<> HomeScreenState::followAndStoreProfiles(bool activeChanged)
{
    const QPointer<HomeScreenState> self(this);
    if (activeChanged && !m_catalogTracks.isEmpty()) {
        // Without a catalog the saved set reaches the playback engine with
        // the first one.
        QCoro::Task<> update = m_audioHandler.updateFavorites(m_library->savedTrackIds());
        co_await update;
        if (!self)
            co_return;
    }
    QCoro::Task<> persist = m_library->persistListenerProfiles();
    co_await persist;
}

QCoro::Task<> HomeScreenState::selectListenerProfile(QString profileId)
{
    if (m_disposed)
        co_return;
    // Shown at once; the playback engine and the store follow.
    if (!m_library->selectProfile(profileId))
        co_return;
    QCoro::Task<> follow = followAndStoreProfiles(true);
    co_await follow;
}

QCoro::Task<std::optional<ListenerProfile>> HomeScreenState::createListenerProfile(QString name)
{
    const QString trimmed = name.trimmed();
    if (m_disposed || trimmed.isEmpty())
        co_return std::nullopt;
    const ListenerProfile profile(ListenerProfile::profileIdAt(m_timings.clock()), trimmed);
    m_library->addProfile(profile);
    // A new person has no saved tracks: the full catalog plays.
    QCoro::Task<> follow = followAndStoreProfiles(true);
    co_await follow;
    co_return profile;
}

QCoro::Task<bool> HomeScreenState::renameListenerProfile(QString profileId, QString name)
{
    const QString trimmed = name.trimmed();
    if (m_disposed || trimmed.isEmpty())
        co_return false;
    const bool known = std::any_of(m_library->profiles().cbegin(), m_library->profiles().cend(),
                                   [&](const ListenerProfile &p) { return p.id() == profileId; });
    if (!known || profileId == QLatin1String(defaultListenerProfileId))
        co_return false;
    if (!m_library->renameProfile(profileId, trimmed))
        co_return true; // the same name: nothing to store
    QCoro::Task<> persist = m_library->persistListenerProfiles();
    co_await persist;
    co_return true;
}

QCoro::Task<bool> HomeScreenState::removeListenerProfile(QString profileId)
{
    if (m_disposed)
        co_return false;
    const bool wasActive = profileId == m_library->activeProfileId();
    if (!m_library->removeProfile(profileId))
        co_return false;
    QCoro::Task<> follow = followAndStoreProfiles(wasActive);
    co_await follow;
    co_return true;
}

void HomeScreenState::showProfileManager()
{
    if (!m_disposed)
        Q_EMIT profileManagerRequested();
}

// ------------------------------------------------------------ saved tracks

void HomeScreenState::toggleFavorite(const QString &trackId, bool saved)
{
    if (m_disposed)
        return;
    OrderedStringSet next = m_library->savedTrackIds();
    if (saved)
        next.insert(trackId);
    else
        next.remove(trackId);
    updateSavedPlaylist(next);
}

void HomeScreenState::updateSavedPlaylist(const OrderedStringSet &savedTrackIds)
{
    if (m_disposed)
        return;
    m_library->setSavedTrackIds(savedTrackIds);
    // Neither is waited for; the playback engine's errors go to the debug
    // output.
    startDetached(m_audioHandler.updateFavorites(m_library->savedTrackIds()),
                  QStringLiteral("Updating the saved playlist"));
    startDetached(m_library->persistListenerProfiles(), QStringLiteral("Saving the listener profiles"));
}

void HomeScreenState::selectPlaylistVideo(const QString &trackId)
{
    if (m_disposed)
        return;
    // While the saved playlist plays, the playback engine's queue holds only
    // saved tracks: another one cannot be played from there.
    if (m_hasPlayableFavorites && !m_library->savedTrackIds().contains(trackId)) {
        showListenerNotice(saveTrackFirst);
        return;
    }
    startDetached(m_audioHandler.playTrack(trackId), QStringLiteral("Playing the track"));
}

// ------------------------------------------------------------ notices, links

void HomeScreenState::showListenerNotice(const QString &text, std::optional<NoticeAction> action)
{
    if (m_disposed)
        return;
    m_notices->show(text, std::move(action), /*replaceShown=*/true);
}

namespace {
// Whether the screen part that asked is still shown: not destroyed, and not
// hidden when it has a `visible` property. No part given counts as shown.
bool stillShown(const QPointer<QObject> &part, bool given)
{
    if (!given)
        return true;
    if (!part)
        return false;
    const QVariant visible = part->property("visible");
    return !visible.isValid() || visible.toBool();
}
} // namespace

QCoro::Task<> HomeScreenState::openExternal(QObject *asker, QString link, QString failureText)
{
    const QPointer<QObject> askingPart(asker);
    const bool askerGiven = asker != nullptr;
    const QPointer<HomeScreenState> self(this);
    if (!m_urlLauncher)
        throw std::runtime_error("No URL launcher is available to open " + link.toStdString());
    const bool opened = m_urlLauncher->launch(link);
    if (opened || !self || m_disposed || !stillShown(askingPart, askerGiven))
        co_return;
    // A plain notice: it waits for the one shown now instead of replacing it.
    m_notices->show(failureText);
}

QCoro::Task<> HomeScreenState::openYoutube(QObject *asker, QString link, QString failureText)
{
    if (m_disposed || !stillShown(QPointer<QObject>(asker), asker != nullptr))
        co_return;
    QCoro::Task<> open = openExternal(asker, link, failureText);
    co_await open;
}

void HomeScreenState::requestOpenExternal(QObject *asker, const QString &link, const QString &failureText)
{
    if (!m_disposed)
        startDetached(openExternal(asker, link, failureText), QStringLiteral("Opening a link"));
}

void HomeScreenState::requestOpenYoutube(QObject *asker, const QString &link, const QString &failureText)
{
    if (!m_disposed)
        startDetached(openYoutube(asker, link, failureText), QStringLiteral("Opening a link"));
}

// ------------------------------------------------------------------- keys

bool HomeScreenState::handleKeyEvent(int key, bool keyDown, bool autoRepeat)
{
    // Key-up and the repeats of a held key pass on: holding an arrow skips once.
    if (m_disposed || !keyDown || autoRepeat)
        return false;
    // Typing in the search field, spaces included, goes to the search text.
    if (m_searchFieldFocused)
        return false;
    switch (key) {
    case Qt::Key_Left:
        startDetached(m_audioHandler.skipToPrevious(), QStringLiteral("Previous track"));
        return true;
    case Qt::Key_Right:
        startDetached(m_audioHandler.skipToNext(), QStringLiteral("Next track"));
        return true;
    case Qt::Key_Space:
        if (m_audioHandler.snapshot().value().playing)
            startDetached(m_audioHandler.pause(), QStringLiteral("Pause"));
        else
            startDetached(m_audioHandler.play(), QStringLiteral("Play"));
        return true;
    default:
        return false;
    }
}

// --------------------------------------------------------- field updates

void HomeScreenState::setCatalogStatus(bool loading, const std::optional<QString> &error)
{
    if (m_catalogLoading != loading) {
        m_catalogLoading = loading;
        Q_EMIT catalogLoadingChanged();
    }
    if (m_catalogError != error) {
        m_catalogError = error;
        Q_EMIT catalogErrorChanged();
    }
}

void HomeScreenState::setPlaylist(const QList<RadioTrack> &tracks)
{
    // A new catalog rebuilds the rows; the search stays and applies to it.
    m_queueModel->resetCatalog(tracks);
    Q_EMIT playlistVideosChanged();
    Q_EMIT visibleVideosChanged();
    updateSavedDerivedValues();
    updateNewSongs();
}

void HomeScreenState::onProfilesChanged()
{
    m_profilesModel->setProfiles(m_library->profiles(), m_library->activeProfileId());
    Q_EMIT activeProfileChanged();
}

void HomeScreenState::onSavedTrackIdsChanged()
{
    m_queueModel->setSavedTrackIds(m_library->savedTrackIds());
    Q_EMIT savedTrackIdsChanged();
    updateSavedDerivedValues();
}

void HomeScreenState::updateSavedDerivedValues()
{
    const bool playable = m_queueModel->catalogHoldsSavedTrack();
    if (playable != m_hasPlayableFavorites) {
        m_hasPlayableFavorites = playable;
        Q_EMIT hasPlayableFavoritesChanged();
    }
    const int visibleSaved = m_queueModel->savedRowCount();
    if (visibleSaved != m_visibleSavedCount) {
        m_visibleSavedCount = visibleSaved;
        Q_EMIT visibleSavedCountChanged();
    }
}

void HomeScreenState::updateNewSongs()
{
    const OrderedStringSet &newTrackIds = m_library->newTrackIds();
    QList<PlaylistVideo> songs;
    if (!newTrackIds.isEmpty()) {
        const QList<RadioTrack> &tracks = m_queueModel->tracks();
        for (int position = 0; position < tracks.size(); ++position) {
            if (newTrackIds.contains(tracks.at(position).id))
                songs.append(m_queueModel->videoAt(position));
        }
    }
    const QList<PlaylistVideo> &shown = m_newSongsModel->videos();
    const bool same = songs.size() == shown.size()
        && std::equal(songs.cbegin(), songs.cend(), shown.cbegin(), [](const PlaylistVideo &a, const PlaylistVideo &b) {
                          return a.id == b.id && a.title == b.title && a.catalogIndex == b.catalogIndex
                              && a.artist == b.artist;
                      });
    if (same)
        return;
    m_newSongsModel->setVideos(std::move(songs));
    Q_EMIT newSongsChanged();
}

// ------------------------------------------------------- property readings

QString HomeScreenState::currentTrackId() const
{
    return m_lastPlayerStatus ? m_lastPlayerStatus->trackId : QString();
}

QString HomeScreenState::currentTitle() const
{
    return m_lastPlayerStatus ? m_lastPlayerStatus->title : QString();
}

QString HomeScreenState::currentArtist() const
{
    return m_lastPlayerStatus ? m_lastPlayerStatus->artist : QString();
}

int HomeScreenState::currentIndex() const
{
    return m_lastPlayerStatus ? m_lastPlayerStatus->currentIndex.value_or(-1) : -1;
}

int HomeScreenState::playerQueueLength() const
{
    return m_lastPlayerStatus ? int(m_lastPlayerStatus->queue.size()) : 0;
}

bool HomeScreenState::playerPlaying() const
{
    return m_lastPlayerStatus && m_lastPlayerStatus->playing;
}

} // namespace mossgate
