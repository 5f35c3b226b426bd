/*
 * Holds the state of the listener-profiles sheet: the profile rows copied on open, the active id,
 * the new-name field, and at most one rename or one removal under way. Create, select, rename and
 * remove are coroutines that ask the HomeScreenState, then patch the local rows and the list
 * model; the request methods start them detached. Each open and close increments a session
 * counter. After its await, every coroutine checks that counter and a QPointer to the sheet, so a
 * reply for an earlier opening or a destroyed sheet changes nothing.
 */
#include "ui/listener_profiles_sheet_state.h"

#include <exception>
#include <optional>

#include "core/async.h"
#include "core/debug_output.h"

namespace mossgate {

ListenerProfilesSheetState::ListenerProfilesSheetState(QObject *parent)
    : QObject(parent), m_profiles(new ListenerProfileListModel(this))
{
}

ListenerProfilesSheetState::ListenerProfilesSheetState(HomeScreenState &homeState, QObject *parent)
    : ListenerProfilesSheetState(parent)
{
    // Delegates to the other constructor, which creates the list model before the home state is
    // set.
    m_homeState = &homeState;
}

void ListenerProfilesSheetState::setHomeState(HomeScreenState *homeState)
{
    if (m_homeState == homeState)
        return;
    m_homeState = homeState;
    Q_EMIT homeStateChanged();
}

void ListenerProfilesSheetState::setName(const QString &name)
{
    if (m_name == name)
        return;
    m_name = name;
    Q_EMIT nameChanged();
    // The blank-name message goes as soon as the field holds a name.
    if (m_errorText == blankNameMessage() && !m_name.trimmed().isEmpty())
        setErrorText({});
}

QString ListenerProfilesSheetState::blankNameMessage()
{
    return QStringLiteral("Enter a name for the saved playlist.");
}

int ListenerProfilesSheetState::rowOf(const QString &profileId) const
{
    for (int row = 0; row < m_rows.size(); ++row)
        if (m_rows.at(row).id() == profileId)
            return row;
    return -1;
}

int ListenerProfilesSheetState::activeRow() const
{
    return rowOf(m_activeProfileId);
}

bool ListenerProfilesSheetState::canChange(const QString &profileId)
{
    // An empty id or the default profile can be neither renamed nor removed.
    return !profileId.isEmpty() && profileId != QLatin1String(defaultListenerProfileId);
}

void ListenerProfilesSheetState::setRenaming(const QString &profileId, const QString &text)
{
    // The text and error are reset on every call, but renamingChanged fires only when the profile
    // being renamed changes.
    const bool changed = profileId != m_renamingProfileId;
    m_renamingProfileId = profileId;
    setRenameText(text);
    setRenameError({});
    if (changed)
        Q_EMIT renamingChanged();
}

void ListenerProfilesSheetState::setRenameText(const QString &text)
{
    if (text == m_renameText)
        return;
    m_renameText = text;
    Q_EMIT renameTextChanged();
    // As in setName, only the blank-name message clears on typing; any other error stays until the
    // next attempt.
    if (m_renameError == blankNameMessage() && !m_renameText.trimmed().isEmpty())
        setRenameError({});
}

void ListenerProfilesSheetState::setRenameError(const QString &text)
{
    if (text == m_renameError)
        return;
    m_renameError = text;
    Q_EMIT renameErrorChanged();
}

void ListenerProfilesSheetState::setRemoving(const QString &profileId)
{
    if (profileId == m_removingProfileId)
        return;
    m_removingProfileId = profileId;
    Q_EMIT removingChanged();
}

QString ListenerProfilesSheetState::removeQuestion() const
{
    // Builds the question from the local rows: a profile named Night with 1 saved track gives
    // "Remove Night and their playlist (1 saved track)?". An id that is not among the rows gives
    // an empty string.
    const int row = rowOf(m_removingProfileId);
    if (row < 0)
        return {};
    const ListenerProfile &profile = m_rows.at(row);
    const qsizetype saved = profile.savedTrackIds().size();
    const QString tracks = saved == 0 ? QStringLiteral("no saved tracks")
                                      : QString::number(saved) + QStringLiteral(" saved ")
            + (saved == 1 ? QStringLiteral("track") : QStringLiteral("tracks"));
    return QStringLiteral("Remove ") + profile.name() + QStringLiteral(" and their playlist (") + tracks
        + QStringLiteral(")?");
}

void ListenerProfilesSheetState::startRename(const QString &profileId)
{
    const int row = rowOf(profileId);
    // Acts only while the sheet is open, for a row it knows and a profile that may change;
    // starting a rename cancels any pending removal.
    if (!m_open || row < 0 || !canChange(profileId))
        return;
    setRemoving({});
    setRenaming(profileId, m_rows.at(row).name());
}

void ListenerProfilesSheetState::cancelRename()
{
    setRenaming({}, {});
}

QCoro::Task<> ListenerProfilesSheetState::rename()
{
    if (!m_open || m_renamingProfileId.isEmpty())
        co_return;
    // Cleared first, so a repeated attempt does not keep showing the previous error.
    setRenameError({});
    if (m_renameText.trimmed().isEmpty()) {
        setRenameError(blankNameMessage());
        co_return;
    }
    // The id, name and session are copied before the await because the members can change while it
    // is pending.
    const QString profileId = m_renamingProfileId;
    const QString name = m_renameText.trimmed();
    const int session = m_session;
    const QPointer<ListenerProfilesSheetState> self(this);
    bool renamed = false;
    if (m_homeState) {
        try {
            QCoro::Task<bool> renaming = m_homeState->renameListenerProfile(profileId, name);
            // An exception leaves renamed false, so the sheet shows an error instead of staying in
            // the edit.
            renamed = co_await renaming;
        } catch (...) {
            debugLine(QStringLiteral("Renaming the listener profile failed: ")
                      + mossgate::errorText(std::current_exception()));
        }
    }
    // The result is dropped if the sheet is gone, was reopened or closed, or has started renaming
    // another profile meanwhile.
    if (!self || !self->inSession(session) || self->m_renamingProfileId != profileId)
        co_return;
    if (!renamed) {
        self->setRenameError(QStringLiteral("Could not rename that person."));
        co_return;
    }
    const int row = self->rowOf(profileId);
    if (row >= 0) {
        const ListenerProfile &old = self->m_rows.at(row);
        // The row is rebuilt with the trimmed name and the same id and saved tracks, then the
        // model is refilled from the rows.
        self->m_rows[row] = ListenerProfile(old.id(), name, old.savedTrackIds());
        self->m_profiles->setProfiles(self->m_rows, self->m_activeProfileId);
    }
    self->setRenaming({}, {});
}

void ListenerProfilesSheetState::requestRename()
{
    startDetached(rename(), QStringLiteral("Renaming the listener profile"));
}

void ListenerProfilesSheetState::askRemove(const QString &profileId)
{
    if (!m_open || rowOf(profileId) < 0 || !canChange(profileId))
        return;
    // Starting a removal ends any rename, so only one edit is under way at a time.
    cancelRename();
    setRemoving(profileId);
}

void ListenerProfilesSheetState::cancelRemove()
{
    setRemoving({});
}

QCoro::Task<> ListenerProfilesSheetState::remove()
{
    if (!m_open || m_removingProfileId.isEmpty())
        co_return;
    const QString profileId = m_removingProfileId;
    const int session = m_session;
    const QPointer<ListenerProfilesSheetState> self(this);
    bool removed = false;
    if (m_homeState) {
        try {
            QCoro::Task<bool> removing = m_homeState->removeListenerProfile(profileId);
            removed = co_await removing;
        } catch (...) {
            debugLine(QStringLiteral("Removing the listener profile failed: ")
                      + mossgate::errorText(std::current_exception()));
        }
    }
    if (!self || !self->inSession(session))
        co_return;
    // The prompt closes whether or not the removal succeeded; a failure shows no message.
    self->setRemoving({});
    if (!removed)
        co_return;
    const int row = self->rowOf(profileId);
    if (row >= 0)
        self->m_rows.removeAt(row);
    // The active id is read again from the home state, so the mark follows whatever the home state
    // holds after the removal.
    const QString active = self->m_homeState ? self->m_homeState->activeProfileId() : self->m_activeProfileId;
    self->m_profiles->setProfiles(self->m_rows, active);
    self->setActiveProfileId(active);
}

void ListenerProfilesSheetState::requestRemove()
{
    startDetached(remove(), QStringLiteral("Removing the listener profile"));
}

void ListenerProfilesSheetState::setActiveProfileId(const QString &profileId)
{
    if (m_activeProfileId == profileId)
        return;
    m_activeProfileId = profileId;
    m_profiles->setActiveProfileId(profileId);
    Q_EMIT activeProfileIdChanged();
}

void ListenerProfilesSheetState::setErrorText(const QString &text)
{
    if (m_errorText == text)
        return;
    m_errorText = text;
    Q_EMIT errorTextChanged();
}

void ListenerProfilesSheetState::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

void ListenerProfilesSheetState::open()
{
    // Results of coroutines started before this call no longer match the session and are dropped.
    ++m_session;
    // Each open takes a fresh copy of the profiles and the active id and clears every earlier
    // edit, name and error.
    m_rows = m_homeState ? m_homeState->library().profiles() : QList<ListenerProfile>();
    m_activeProfileId = m_homeState ? m_homeState->activeProfileId() : QString();
    m_profiles->setProfiles(m_rows, m_activeProfileId);
    Q_EMIT activeProfileIdChanged();
    setName({});
    setErrorText({});
    setBusy(false);
    setRenaming({}, {});
    setRemoving({});
    if (!m_open) {
        m_open = true;
        Q_EMIT isOpenChanged();
    }
}

void ListenerProfilesSheetState::close()
{
    ++m_session;
    setName({});
    setBusy(false); // what runs now belongs to the home screen alone
    setRenaming({}, {});
    setRemoving({});
    if (m_open) {
        m_open = false;
        Q_EMIT isOpenChanged();
    }
}

QCoro::Task<> ListenerProfilesSheetState::select(QString profileId)
{
    // Choosing the profile that is already active does nothing.
    if (!m_open || !m_homeState || profileId == m_activeProfileId)
        co_return;
    const int session = m_session;
    const QPointer<ListenerProfilesSheetState> self(this);
    try {
        QCoro::Task<> switching = m_homeState->selectListenerProfile(profileId);
        co_await switching;
    } catch (...) {
        // The controller shows the switch before the engine and the store
        // follow; a failure of theirs leaves the mark where it was.
        debugLine(QStringLiteral("Switching the listener profile failed: ")
                  + mossgate::errorText(std::current_exception()));
        co_return;
    }
    // The mark moves only once the switch has completed, and only within the same opening.
    if (self && self->inSession(session))
        self->setActiveProfileId(profileId);
}

QCoro::Task<> ListenerProfilesSheetState::create()
{
    // m_busy blocks a second create while one is pending.
    if (!m_open || m_busy)
        co_return;
    setErrorText({});
    if (m_name.trimmed().isEmpty()) {
        setErrorText(blankNameMessage());
        co_return;
    }
    setBusy(true);
    const int session = m_session;
    const QPointer<ListenerProfilesSheetState> self(this);
    std::optional<ListenerProfile> created;
    if (m_homeState) {
        try {
            // As typed: the controller trims it.
            QCoro::Task<std::optional<ListenerProfile>> creation = m_homeState->createListenerProfile(m_name);
            created = co_await creation;
        } catch (...) {
            // An error of the engine or the store counts as no result: the
            // sheet must not stay busy for ever.
            debugLine(QStringLiteral("Creating the listener profile failed: ")
                      + mossgate::errorText(std::current_exception()));
        }
    }
    if (!self || !self->inSession(session))
        co_return;
    // Busy is cleared here only for the current session; for an older one, open or close has
    // already cleared it.
    self->setBusy(false);
    if (!created) {
        self->setErrorText(QStringLiteral("Could not create that playlist."));
        co_return;
    }
    // The new profile is added at the end and becomes the active mark, and the name field empties.
    self->m_rows.append(*created);
    self->m_profiles->setProfiles(self->m_rows, self->m_activeProfileId);
    self->setActiveProfileId(created->id());
    self->setName({});
}

void ListenerProfilesSheetState::requestSelect(const QString &profileId)
{
    startDetached(select(profileId), QStringLiteral("Switching the listener profile"));
}

void ListenerProfilesSheetState::requestCreate()
{
    startDetached(create(), QStringLiteral("Creating the listener profile"));
}

QString ListenerProfilesSheetState::subtitle(int savedCount)
{
    // Zero saved tracks means the full mix; otherwise 1 gives "1 saved track" and 3 gives "3 saved
    // tracks".
    if (savedCount == 0)
        return QStringLiteral("Full mix");
    return QString::number(savedCount) + QStringLiteral(" saved ")
        + (savedCount == 1 ? QStringLiteral("track") : QStringLiteral("tracks"));
}

} // namespace mossgate
