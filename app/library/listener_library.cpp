/*
 * Keeps the listener profiles, the active profile's saved track ids and the playlist history, and
 * mirrors them to a `PreferencesStore`. `read` fetches the stored values without touching this
 * object after its first wait, and `restore` applies them, migrating the older single saved list
 * when no valid profile library is stored. Later changes go through `setProfiles`, `setSaved` and
 * `setHistory`, which each emit their signal; writes are started detached and are not awaited by
 * the caller.
 */
#include "library/listener_library.h"

#include <algorithm>

#include "core/async.h"

namespace mossgate {

namespace {

// Preference keys, as stored.
const QString listenerProfilesKey = QStringLiteral("listener_profiles_v1");
// This older key holds the active profile's saved ids. `persistListenerProfiles` keeps it in step,
// and `restore` reads it only for migration.
const QString favoriteIdsKey = QStringLiteral("favorite_video_ids");
const QString knownIdsKey = QStringLiteral("known_playlist_video_ids");
const QString newIdsKey = QStringLiteral("new_playlist_video_ids");
const QString baselineReadyKey = QStringLiteral("playlist_baseline_ready");

} // namespace

ListenerLibrary::ListenerLibrary(PreferencesStore &preferences, QObject *parent)
    : QObject(parent)
    , m_preferences(preferences)
    , m_profiles{defaultListenerProfile()}
    , m_activeProfileId(QString::fromLatin1(defaultListenerProfileId))
{
}

QCoro::Task<ListenerLibrary::Stored> ListenerLibrary::read()
{
    // Nothing of this object is touched after the first wait.
    PreferencesStore &store = m_preferences;
    // All five requests are made before the first wait, so no read waits for the previous one to
    // finish before being asked.
    QCoro::Task<std::optional<QStringList>> favoritesRead = store.getStringList(favoriteIdsKey);
    QCoro::Task<std::optional<QStringList>> knownRead = store.getStringList(knownIdsKey);
    QCoro::Task<std::optional<QStringList>> newRead = store.getStringList(newIdsKey);
    QCoro::Task<std::optional<bool>> baselineRead = store.getBool(baselineReadyKey);
    QCoro::Task<std::optional<QString>> libraryRead = store.getString(listenerProfilesKey);
    Stored stored;
    stored.savedTrackIds = co_await favoritesRead;
    stored.knownTrackIds = co_await knownRead;
    stored.newTrackIds = co_await newRead;
    stored.baselineReady = co_await baselineRead;
    stored.profilesText = co_await libraryRead;
    co_return stored;
}

void ListenerLibrary::restore(const Stored &stored)
{
    // Missing values read as empty lists or false throughout the restore.
    const OrderedStringSet legacySaved = OrderedStringSet::fromList(stored.savedTrackIds.value_or(QStringList()));
    const std::optional<ListenerProfileLibrary> library = ListenerProfileLibrary::tryDecode(
        stored.profilesText ? std::optional<QByteArray>(stored.profilesText->toUtf8()) : std::nullopt);

    // Rejected library text is replaced by the migration below, but only
    // after the store has kept the file that holds it.
    if (stored.profilesText && !library)
        m_preferences.keepBeforeReplacing(listenerProfilesKey);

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
    // An active id that names no profile falls back to the first profile.
    const ListenerProfile active = activeIt != profiles.cend() ? *activeIt : profiles.first();

    setProfiles(profiles, active.id());
    setSaved(active.savedTrackIds());
    setHistory(PlaylistHistory{OrderedStringSet::fromList(stored.knownTrackIds.value_or(QStringList())),
                               OrderedStringSet::fromList(stored.newTrackIds.value_or(QStringList())),
                               stored.baselineReady.value_or(false)});
    // From here on, `reconcileHistory` works on the restored history.
    m_restored = true;
    Q_EMIT restoredChanged();

    // A migrated or rejected library is written back at once, so the next start decodes a valid
    // library.
    if (!library)
        startDetached(persistListenerProfiles(), QStringLiteral("Saving the listener profiles"));
}

QCoro::Task<> ListenerLibrary::persistListenerProfiles()
{
    PreferencesStore &store = m_preferences;
    // Both values are taken from the current state before the first wait, so later changes do not
    // alter this write.
    const QByteArray text = ListenerProfileLibrary(m_profiles, m_activeProfileId).encode();
    QCoro::Task<> libraryWrite = store.setString(listenerProfilesKey, QString::fromUtf8(text));
    QCoro::Task<> favoritesWrite = store.setStringList(favoriteIdsKey, m_savedTrackIds.values());
    co_await libraryWrite;
    co_await favoritesWrite;
}

QCoro::Task<> ListenerLibrary::persistPlaylistHistory(QStringList catalogTrackIds)
{
    // One rewrite of the file for the three: with a large catalog each
    // rewrite costs the hand-over a noticeable moment.
    using Value = PreferencesStore::Value;
    QList<std::pair<QString, Value>> values;
    // The catalog's ids, without duplicates, become the known set that the next reconciliation
    // compares against.
    values.append({knownIdsKey, Value(OrderedStringSet::fromList(catalogTrackIds).values())});
    values.append({newIdsKey, Value(m_history.newTrackIds.values())});
    values.append({baselineReadyKey, Value(m_history.baselineReady)});
    co_await m_preferences.setTogether(std::move(values));
}

// Falls back to a fresh default profile when the active id names none.
ListenerProfile ListenerLibrary::activeListenerProfile() const
{
    for (const ListenerProfile &profile : m_profiles) {
        if (profile.id() == m_activeProfileId)
            return profile;
    }
    return defaultListenerProfile();
}

bool ListenerLibrary::selectProfile(const QString &profileId)
{
    // Reselecting the active profile, or naming an unknown one, changes nothing and emits nothing.
    if (profileId == m_activeProfileId)
        return false;
    const auto found = std::find_if(m_profiles.cbegin(), m_profiles.cend(),
                                    [&](const ListenerProfile &p) { return p.id() == profileId; });
    if (found == m_profiles.cend())
        return false;
    // The saved ids are copied before `setProfiles`, because replacing `m_profiles` can invalidate
    // `found`.
    const OrderedStringSet saved = found->savedTrackIds();
    setProfiles(m_profiles, profileId);
    setSaved(saved);
    return true;
}

void ListenerLibrary::addProfile(const ListenerProfile &profile)
{
    QList<ListenerProfile> profiles = m_profiles;
    profiles.append(profile);
    setProfiles(std::move(profiles), profile.id());
    setSaved(profile.savedTrackIds());
}

bool ListenerLibrary::renameProfile(const QString &profileId, const QString &name)
{
    // The default profile keeps its name and cannot be removed.
    if (profileId == QLatin1String(defaultListenerProfileId))
        return false;
    bool changed = false;
    QList<ListenerProfile> profiles;
    profiles.reserve(m_profiles.size());
    for (const ListenerProfile &profile : std::as_const(m_profiles)) {
        // Renaming to the same name does not count as a change, so no signal is emitted.
        if (profile.id() == profileId && profile.name() != name) {
            profiles.append(ListenerProfile(profile.id(), name, profile.savedTrackIds()));
            changed = true;
        } else {
            profiles.append(profile);
        }
    }
    if (changed)
        setProfiles(std::move(profiles), m_activeProfileId);
    return changed;
}

bool ListenerLibrary::removeProfile(const QString &profileId)
{
    if (profileId == QLatin1String(defaultListenerProfileId))
        return false;
    QList<ListenerProfile> profiles;
    profiles.reserve(m_profiles.size());
    for (const ListenerProfile &profile : std::as_const(m_profiles))
        if (profile.id() != profileId)
            profiles.append(profile);
    // An unknown id removes nothing.
    if (profiles.size() == m_profiles.size())
        return false;
    if (profileId != m_activeProfileId) {
        setProfiles(std::move(profiles), m_activeProfileId);
        return true;
    }
    // The default profile takes over; stored libraries always hold it, and
    // one that somehow lacks it gets it back.
    const QString fallback = QLatin1String(defaultListenerProfileId);
    const auto found = std::find_if(profiles.cbegin(), profiles.cend(),
                                    [&](const ListenerProfile &p) { return p.id() == fallback; });
    if (found == profiles.cend())
        profiles.prepend(defaultListenerProfile());
    // The search always succeeds here, because the default profile was found or was just
    // prepended.
    const OrderedStringSet saved = std::find_if(profiles.cbegin(), profiles.cend(), [&](const ListenerProfile &p) {
                                       return p.id() == fallback;
                                   })->savedTrackIds();
    setProfiles(std::move(profiles), fallback);
    setSaved(saved);
    return true;
}

void ListenerLibrary::setSavedTrackIds(const OrderedStringSet &savedTrackIds)
{
    QList<ListenerProfile> profiles;
    profiles.reserve(m_profiles.size());
    for (const ListenerProfile &profile : std::as_const(m_profiles))
        profiles.append(profile.id() == m_activeProfileId ? profile.copyWith(savedTrackIds) : profile);
    setProfiles(std::move(profiles), m_activeProfileId);
    setSaved(savedTrackIds);
}

int ListenerLibrary::reconcileHistory(const QStringList &catalogTrackIds)
{
    // Before the restore the stored history is unknown; the restore's
    // caller reconciles once it has it.
    if (!m_restored)
        return 0;
    // For example, with no change, nothing is stored and 0 is returned; otherwise the caller gets
    // the count of newly added tracks.
    PlaylistHistoryUpdate update = reconcilePlaylistHistory(m_history, catalogTrackIds);
    if (!update.changed)
        return 0;
    setHistory(std::move(update.history));
    startDetached(persistPlaylistHistory(catalogTrackIds), QStringLiteral("Saving the playlist history"));
    return update.addedCount;
}

bool ListenerLibrary::markNewSongsSeen(const QStringList &catalogTrackIds)
{
    // When nothing is new, nothing is written.
    if (m_history.newTrackIds.isEmpty())
        return false;
    // Known ids and the baseline flag stay, and only the new set is emptied.
    setHistory(PlaylistHistory{m_history.knownTrackIds, {}, m_history.baselineReady});
    startDetached(persistPlaylistHistory(catalogTrackIds), QStringLiteral("Saving the playlist history"));
    return true;
}

void ListenerLibrary::setProfiles(QList<ListenerProfile> profiles, QString activeProfileId)
{
    m_profiles = std::move(profiles);
    m_activeProfileId = std::move(activeProfileId);
    // Emitted on every call, even when the list and active id are unchanged.
    Q_EMIT profilesChanged();
}

void ListenerLibrary::setSaved(OrderedStringSet savedTrackIds)
{
    m_savedTrackIds = std::move(savedTrackIds);
    Q_EMIT savedTrackIdsChanged();
}

void ListenerLibrary::setHistory(PlaylistHistory history)
{
    m_history = std::move(history);
    Q_EMIT historyChanged();
}

} // namespace mossgate
