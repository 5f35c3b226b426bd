#include "home/home_screen_state.h"

#include <algorithm>
#include <stdexcept>

#include "core/async.h"

namespace mossgate {

namespace {

// Preference keys, as stored.
const QString listenerProfilesKey = QStringLiteral("listener_profiles_v1");
const QString favoriteIdsKey = QStringLiteral("favorite_video_ids");
const QString knownIdsKey = QStringLiteral("known_playlist_video_ids");
const QString newIdsKey = QStringLiteral("new_playlist_video_ids");
const QString baselineReadyKey = QStringLiteral("playlist_baseline_ready");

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
    : QObject(parent),
      m_audioHandler(audioHandler),
      m_preferences(preferences),
      m_urlLauncher(urlLauncher),
      m_catalogLoader(std::move(catalogLoader)),
      m_timings(std::move(timings)),
      m_debugSink(std::move(debugSink)),
      m_profiles{defaultListenerProfile()},
      m_activeProfileId(QString::fromLatin1(defaultListenerProfileId)),
      m_queueModel(new TrackListModel(this)),
      m_newSongsModel(new PlaylistVideoListModel(this)),
      m_profilesModel(new ListenerProfileListModel(this)),
      m_notices(new NoticeQueue(m_timings.noticeDuration, this))
{
    m_profilesModel->setProfiles(m_profiles, m_activeProfileId);
    m_refreshTimer.setObjectName(QStringLiteral("catalogRefreshTimer"));
    m_refreshTimer.setTimerType(Qt::PreciseTimer);
    m_refreshTimer.setInterval(m_timings.catalogRefreshInterval);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] {
        startDetached(refreshRadioCatalog(false), QStringLiteral("Catalog refresh"));
    });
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
    m_snapshotSubscription =
        m_audioHandler.snapshot().subscribe([this](const RadioPlaybackSnapshot &) { onRadioPlaybackChanged(); });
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
    // The saved tracks are known before the first catalog reaches the engine.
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
        const bool changed = !sameIds(catalog.tracks(), m_catalogTrackIds);
        setCatalogStatus(false, std::nullopt);
        m_catalogTracks = catalog.tracks();
        if (changed) {
            const QStringList ids = trackIds(catalog.tracks());
            setPlaylist(catalog.tracks(), ids);
            reconcilePlaylistHistory(ids);
            MossgateAudioHandler &engine = m_audioHandler;
            QCoro::Task<> handOver = engine.loadCatalog(catalog.tracks(), autoplay, m_savedTrackIds);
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

// ------------------------------------------------------- library storage

QCoro::Task<> HomeScreenState::restoreLocalLibrary()
{
    const QPointer<HomeScreenState> self(this);
    PreferencesStore &store = m_preferences;
    // All five reads are started before any is waited for.
    QCoro::Task<std::optional<QStringList>> favoritesRead = store.getStringList(favoriteIdsKey);
    QCoro::Task<std::optional<QStringList>> knownRead = store.getStringList(knownIdsKey);
    QCoro::Task<std::optional<QStringList>> newRead = store.getStringList(newIdsKey);
    QCoro::Task<std::optional<bool>> baselineRead = store.getBool(baselineReadyKey);
    QCoro::Task<std::optional<QString>> libraryRead = store.getString(listenerProfilesKey);
    const std::optional<QStringList> favorites = co_await favoritesRead;
    const std::optional<QStringList> known = co_await knownRead;
    const std::optional<QStringList> fresh = co_await newRead;
    const std::optional<bool> baselineReady = co_await baselineRead;
    const std::optional<QString> libraryText = co_await libraryRead;
    if (!self || m_disposed)
        co_return;

    const OrderedStringSet legacySaved = OrderedStringSet::fromList(favorites.value_or(QStringList()));
    const std::optional<ListenerProfileLibrary> library = ListenerProfileLibrary::tryDecode(
        libraryText ? std::optional<QByteArray>(libraryText->toUtf8()) : std::nullopt);

    // Rejected library text is replaced by the migration below, but only
    // after the store has kept the file that holds it.
    if (libraryText && !library)
        store.keepBeforeReplacing(listenerProfilesKey);

    QList<ListenerProfile> profiles;
    QString activeId;
    if (library) {
        profiles = library->profiles();
        activeId = library->activeProfileId();
    } else {
        // The older single saved list becomes the shared profile's playlist.
        profiles = {ListenerProfile(QString::fromLatin1(defaultListenerProfileId),
                                    QString::fromLatin1(defaultListenerProfileName), legacySaved)};
        activeId = profiles.first().id();
    }
    const auto activeIt = std::find_if(profiles.cbegin(), profiles.cend(),
                                       [&](const ListenerProfile &p) { return p.id() == activeId; });
    const ListenerProfile active = activeIt != profiles.cend() ? *activeIt : profiles.first();

    setProfiles(profiles, active.id());
    setSavedTrackIds(active.savedTrackIds());
    // A baseline without a single known id (the list absent, damaged or
    // empty) would announce the whole catalog as new: the next catalog is
    // taken as a silent baseline again instead.
    const OrderedStringSet knownIds = OrderedStringSet::fromList(known.value_or(QStringList()));
    setHistory(knownIds, OrderedStringSet::fromList(fresh.value_or(QStringList())),
               baselineReady.value_or(false) && !knownIds.isEmpty());
    m_libraryRestored = true;
    Q_EMIT libraryRestoredChanged();

    if (!library)
        startDetached(persistListenerProfiles(), QStringLiteral("Saving the listener profiles"));
    reconcilePlaylistHistory(m_catalogTrackIds);
}

QCoro::Task<> HomeScreenState::persistListenerProfiles()
{
    PreferencesStore &store = m_preferences;
    const QByteArray text = ListenerProfileLibrary(m_profiles, m_activeProfileId).encode();
    QCoro::Task<> libraryWrite = store.setString(listenerProfilesKey, QString::fromUtf8(text));
    QCoro::Task<> favoritesWrite = store.setStringList(favoriteIdsKey, m_savedTrackIds.values());
    co_await libraryWrite;
    co_await favoritesWrite;
}

QCoro::Task<> HomeScreenState::persistPlaylistHistory(QStringList catalogTrackIds)
{
    PreferencesStore &store = m_preferences;
    QCoro::Task<> knownWrite = store.setStringList(knownIdsKey, OrderedStringSet::fromList(catalogTrackIds).values());
    QCoro::Task<> newWrite = store.setStringList(newIdsKey, m_newTrackIds.values());
    QCoro::Task<> baselineWrite = store.setBool(baselineReadyKey, m_historyBaselineReady);
    co_await knownWrite;
    co_await newWrite;
    co_await baselineWrite;
}

// ---------------------------------------------------------------- history

void HomeScreenState::reconcilePlaylistHistory(const QStringList &catalogTrackIds)
{
    // Before the restore the stored history is unknown; the restore
    // reconciles itself at its end.
    if (!m_libraryRestored || catalogTrackIds.isEmpty() || m_disposed)
        return;
    const OrderedStringSet catalogSet = OrderedStringSet::fromList(catalogTrackIds);

    if (!m_historyBaselineReady) {
        // The first catalog of an installation is its baseline, not news.
        setHistory(catalogSet, {}, true);
        startDetached(persistPlaylistHistory(catalogTrackIds), QStringLiteral("Saving the playlist history"));
        return;
    }

    QStringList added;
    for (const QString &id : catalogSet) {
        if (!m_knownTrackIds.contains(id))
            added.append(id);
    }
    OrderedStringSet nextNew;
    for (const QString &id : m_newTrackIds) {
        if (catalogSet.contains(id))
            nextNew.insert(id);
    }
    for (const QString &id : std::as_const(added))
        nextNew.insert(id);

    if (added.isEmpty() && sameIdSets(m_knownTrackIds, catalogSet) && sameIdSets(m_newTrackIds, nextNew))
        return;

    setHistory(catalogSet, nextNew, true);
    startDetached(persistPlaylistHistory(catalogTrackIds), QStringLiteral("Saving the playlist history"));

    if (!added.isEmpty()) {
        const qsizetype count = added.size();
        const QString text = QString::number(count) + QStringLiteral(" new ")
            + (count == 1 ? QStringLiteral("song") : QStringLiteral("songs"))
            + QStringLiteral(" added to your playlists.");
        showListenerNotice(text, NoticeAction{QStringLiteral("SHOW"), [this] { scrollToNewSongs(); }});
    }
}

void HomeScreenState::markNewSongsSeen()
{
    if (m_disposed || m_newTrackIds.isEmpty())
        return;
    setHistory(m_knownTrackIds, {}, m_historyBaselineReady);
    startDetached(persistPlaylistHistory(m_catalogTrackIds), QStringLiteral("Saving the playlist history"));
}

// ------------------------------------------------- playback and scrolling

void HomeScreenState::onRadioPlaybackChanged()
{
    if (m_disposed)
        return;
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
    updateVisibleRows();
}

std::optional<QList<int>> HomeScreenState::searchRows(const QString &needle, const std::optional<QList<int>> &within) const
{
    if (needle.isEmpty())
        return std::nullopt;
    const auto matches = [&](int position) {
        return m_lowerTitles.at(position).contains(needle) || m_lowerArtists.at(position).contains(needle);
    };
    QList<int> rows;
    if (within) {
        for (const int position : *within) {
            if (matches(position))
                rows.append(position);
        }
    } else {
        for (int position = 0; position < m_playlistVideos.size(); ++position) {
            if (matches(position))
                rows.append(position);
        }
    }
    return rows;
}

void HomeScreenState::updateVisibleRows()
{
    const QString needle = m_searchQuery.trimmed().toLower();
    // A text that contains the last one can only match rows that matched it
    // (typing more letters): only those are looked at again.
    const bool narrowing = !m_visibleNeedle.isEmpty() && needle.contains(m_visibleNeedle);
    std::optional<QList<int>> rows = searchRows(needle, narrowing ? m_visibleRows : std::nullopt);
    m_visibleNeedle = needle;
    if (rows == m_visibleRows)
        return;
    m_visibleRows = rows;
    m_queueModel->setRows(std::move(rows));
    Q_EMIT visibleVideosChanged();
    updateSavedDerivedValues();
}

QList<PlaylistVideo> HomeScreenState::visibleVideos() const
{
    if (!m_visibleRows)
        return m_playlistVideos;
    QList<PlaylistVideo> videos;
    videos.reserve(m_visibleRows->size());
    for (const int position : *m_visibleRows)
        videos.append(m_playlistVideos.at(position));
    return videos;
}

// ------------------------------------------------------------- profiles

ListenerProfile HomeScreenState::activeListenerProfile() const
{
    for (const ListenerProfile &profile : m_profiles) {
        if (profile.id() == m_activeProfileId)
            return profile;
    }
    return defaultListenerProfile();
}

QCoro::Task<> HomeScreenState::selectListenerProfile(QString profileId)
{
    if (m_disposed || profileId == m_activeProfileId)
        co_return;
    const auto found = std::find_if(m_profiles.cbegin(), m_profiles.cend(),
                                    [&](const ListenerProfile &p) { return p.id() == profileId; });
    if (found == m_profiles.cend())
        co_return;
    const ListenerProfile profile = *found;
    const QPointer<HomeScreenState> self(this);

    // Shown at once; the engine and the store follow.
    setProfiles(m_profiles, profile.id());
    setSavedTrackIds(profile.savedTrackIds());
    if (!m_catalogTracks.isEmpty()) {
        // Without a catalog the saved set reaches the engine with the first one.
        MossgateAudioHandler &engine = m_audioHandler;
        QCoro::Task<> update = engine.updateFavorites(m_savedTrackIds);
        co_await update;
        if (!self)
            co_return;
    }
    QCoro::Task<> persist = persistListenerProfiles();
    co_await persist;
}

QCoro::Task<std::optional<ListenerProfile>> HomeScreenState::createListenerProfile(QString name)
{
    const QString trimmed = name.trimmed();
    if (m_disposed || trimmed.isEmpty())
        co_return std::nullopt;
    const ListenerProfile profile(ListenerProfile::profileIdAt(m_timings.clock()), trimmed);
    const QPointer<HomeScreenState> self(this);

    QList<ListenerProfile> profiles = m_profiles;
    profiles.append(profile);
    setProfiles(std::move(profiles), profile.id());
    setSavedTrackIds({});
    if (!m_catalogTracks.isEmpty()) {
        // A new person has no saved tracks: the full catalog plays.
        MossgateAudioHandler &engine = m_audioHandler;
        QCoro::Task<> update = engine.updateFavorites(m_savedTrackIds);
        co_await update;
        if (!self)
            co_return profile;
    }
    QCoro::Task<> persist = persistListenerProfiles();
    co_await persist;
    co_return profile;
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
    OrderedStringSet next = m_savedTrackIds;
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
    QList<ListenerProfile> profiles;
    profiles.reserve(m_profiles.size());
    for (const ListenerProfile &profile : std::as_const(m_profiles))
        profiles.append(profile.id() == m_activeProfileId ? profile.copyWith(savedTrackIds) : profile);
    setProfiles(std::move(profiles), m_activeProfileId);
    setSavedTrackIds(savedTrackIds);
    // Neither is waited for; the engine's errors go to the debug output.
    startDetached(m_audioHandler.updateFavorites(m_savedTrackIds), QStringLiteral("Updating the saved playlist"));
    startDetached(persistListenerProfiles(), QStringLiteral("Saving the listener profiles"));
}

void HomeScreenState::selectPlaylistVideo(const QString &trackId)
{
    if (m_disposed)
        return;
    // While the saved playlist plays, the engine's queue holds only saved
    // tracks: another one cannot be played from there.
    if (m_hasPlayableFavorites && !m_savedTrackIds.contains(trackId)) {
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

void HomeScreenState::setPlaylist(const QList<RadioTrack> &tracks, const QStringList &ids)
{
    m_catalogTrackIds = ids;
    QList<PlaylistVideo> videos;
    videos.reserve(tracks.size());
    m_lowerTitles.clear();
    m_lowerArtists.clear();
    m_lowerTitles.reserve(tracks.size());
    m_lowerArtists.reserve(tracks.size());
    for (int position = 0; position < tracks.size(); ++position) {
        const RadioTrack &track = tracks.at(position);
        videos.append(PlaylistVideo{track.id, track.title, position, track.artist});
        m_lowerTitles.append(track.title.toLower());
        m_lowerArtists.append(track.artist.toLower());
    }
    m_playlistVideos = videos;

    // A new catalog rebuilds the rows; the search stays and applies to it.
    m_visibleNeedle = m_searchQuery.trimmed().toLower();
    std::optional<QList<int>> rows = searchRows(m_visibleNeedle, std::nullopt);
    m_visibleRows = rows;
    m_queueModel->resetCatalog(std::move(videos), std::move(rows));
    Q_EMIT playlistVideosChanged();
    Q_EMIT visibleVideosChanged();
    updateSavedDerivedValues();
    updateNewSongs();
}

void HomeScreenState::setProfiles(QList<ListenerProfile> profiles, QString activeProfileId)
{
    m_profiles = std::move(profiles);
    m_activeProfileId = std::move(activeProfileId);
    m_profilesModel->setProfiles(m_profiles, m_activeProfileId);
    Q_EMIT profilesChanged();
    Q_EMIT activeProfileChanged();
}

void HomeScreenState::setSavedTrackIds(OrderedStringSet savedTrackIds)
{
    m_savedTrackIds = std::move(savedTrackIds);
    m_queueModel->setSavedTrackIds(m_savedTrackIds);
    Q_EMIT savedTrackIdsChanged();
    updateSavedDerivedValues();
}

void HomeScreenState::updateSavedDerivedValues()
{
    // Linear in the saved set, not in the catalog.
    bool playable = false;
    int visibleSaved = 0;
    for (const QString &id : m_savedTrackIds) {
        const QList<int> positions = m_queueModel->catalogPositionsOf(id);
        playable = playable || !positions.isEmpty();
        for (const int position : positions) {
            if (m_queueModel->rowOfCatalogPosition(position) >= 0)
                ++visibleSaved;
        }
    }
    if (playable != m_hasPlayableFavorites) {
        m_hasPlayableFavorites = playable;
        Q_EMIT hasPlayableFavoritesChanged();
    }
    if (visibleSaved != m_visibleSavedCount) {
        m_visibleSavedCount = visibleSaved;
        Q_EMIT visibleSavedCountChanged();
    }
}

void HomeScreenState::setHistory(OrderedStringSet known, OrderedStringSet fresh, bool baselineReady)
{
    m_knownTrackIds = std::move(known);
    m_newTrackIds = std::move(fresh);
    m_historyBaselineReady = baselineReady;
    Q_EMIT historyChanged();
    updateNewSongs();
}

void HomeScreenState::updateNewSongs()
{
    QList<PlaylistVideo> songs;
    if (!m_newTrackIds.isEmpty()) {
        for (const PlaylistVideo &video : std::as_const(m_playlistVideos)) {
            if (m_newTrackIds.contains(video.id))
                songs.append(video);
        }
    }
    const QList<PlaylistVideo> &shown = m_newSongsModel->videos();
    const bool same = songs.size() == shown.size()
        && std::equal(songs.cbegin(), songs.cend(), shown.cbegin(), [](const PlaylistVideo &a, const PlaylistVideo &b) {
               return a.id == b.id && a.title == b.title && a.catalogIndex == b.catalogIndex && a.artist == b.artist;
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
