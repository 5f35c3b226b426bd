#pragma once

#include <optional>

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include "core/ordered_string_set.h"
#include "library/listener_profiles.h"
#include "library/playlist_history.h"
#include "library/preferences_store.h"

namespace mossgate {

// The listener library of the installation as the home screen holds it: the
// listener profiles with the active one and its saved tracks, and the
// new-song history, restored from the preferences store and written back to
// it under their stored keys.
//
// Until `restore` it holds the default profile, active, with no saved tracks
// and an empty history without a baseline. Every change emits the signal of
// what changed after the fields hold the new values. The history writes
// itself back whenever it changes; profile changes are written by
// `persistListenerProfiles`, which the caller starts (and may wait for).
//
// Runs on the UI thread. The store must outlive this object.
class ListenerLibrary : public QObject
{
    Q_OBJECT

public:
    // The five stored values the restore reads; each is none when absent
    // or unreadable.
    struct Stored {
        std::optional<QStringList> savedTrackIds; // the older single saved list
        std::optional<QStringList> knownTrackIds;
        std::optional<QStringList> newTrackIds;
        std::optional<bool> baselineReady;
        std::optional<QString> profilesText;
    };

    explicit ListenerLibrary(PreferencesStore &preferences, QObject *parent = nullptr);

    // Starts the five reads together and waits for all of them. Changes
    // nothing, so a caller that has gone meanwhile can drop the result.
    QCoro::Task<Stored> read();
    // Takes the stored values: the stored profiles, or, when there are none
    // or they are rejected, the shared profile with the older single saved
    // list (written back at once, after the store has kept the rejected
    // text); the active profile's saved tracks; the history.
    void restore(const Stored &stored);
    bool isRestored() const { return m_restored; }

    // Write the profiles (with the active profile's saved tracks in the
    // older single-list form) and the history, as they are at the call.
    QCoro::Task<> persistListenerProfiles();
    QCoro::Task<> persistPlaylistHistory(QStringList catalogTrackIds);

    const QList<ListenerProfile> &profiles() const { return m_profiles; }
    const QString &activeProfileId() const { return m_activeProfileId; }
    // The first profile with the active id, or the default profile.
    ListenerProfile activeListenerProfile() const;
    const OrderedStringSet &savedTrackIds() const { return m_savedTrackIds; }
    const PlaylistHistory &history() const { return m_history; }
    const OrderedStringSet &knownTrackIds() const { return m_history.knownTrackIds; }
    const OrderedStringSet &newTrackIds() const { return m_history.newTrackIds; }
    bool historyBaselineReady() const { return m_history.baselineReady; }

    // Makes the first profile with that id active, with its saved tracks.
    // False, changing nothing, when it is active already or no profile has it.
    bool selectProfile(const QString &profileId);
    // Appends a profile and makes it active.
    void addProfile(const ListenerProfile &profile);
    // Gives every profile with that id the new name; false, changing
    // nothing, for the default profile, an unknown id or the same name.
    bool renameProfile(const QString &profileId, const QString &name);
    // Takes every profile with that id out; when it was the active one, the
    // default profile becomes active with its saved tracks. False, changing
    // nothing, for the default profile or an unknown id.
    bool removeProfile(const QString &profileId);
    // The active profile's saved tracks (every profile with the active id).
    void setSavedTrackIds(const OrderedStringSet &savedTrackIds);

    // Brings the history up to a catalog (nothing before the restore) and
    // writes it when it changed. Returns the number of ids announced as new.
    int reconcileHistory(const QStringList &catalogTrackIds);
    // Empties the new ids and writes the history; false when there were none.
    bool markNewSongsSeen(const QStringList &catalogTrackIds);

Q_SIGNALS:
    // The profiles or which of them is active.
    void profilesChanged();
    void savedTrackIdsChanged();
    void historyChanged();
    void restoredChanged();

private:
    void setProfiles(QList<ListenerProfile> profiles, QString activeProfileId);
    void setSaved(OrderedStringSet savedTrackIds);
    void setHistory(PlaylistHistory history);

    PreferencesStore &m_preferences;
    QList<ListenerProfile> m_profiles;
    QString m_activeProfileId;
    OrderedStringSet m_savedTrackIds;
    PlaylistHistory m_history;
    bool m_restored = false;
};

} // namespace mossgate
