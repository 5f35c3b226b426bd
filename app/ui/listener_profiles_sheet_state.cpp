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
    ++m_session;
    m_rows = m_homeState ? m_homeState->library().profiles() : QList<ListenerProfile>();
    m_activeProfileId = m_homeState ? m_homeState->activeProfileId() : QString();
    m_profiles->setProfiles(m_rows, m_activeProfileId);
    Q_EMIT activeProfileIdChanged();
    setName({});
    setErrorText({});
    setBusy(false);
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
    if (m_open) {
        m_open = false;
        Q_EMIT isOpenChanged();
    }
}

QCoro::Task<> ListenerProfilesSheetState::select(QString profileId)
{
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
    if (self && self->inSession(session))
        self->setActiveProfileId(profileId);
}

QCoro::Task<> ListenerProfilesSheetState::create()
{
    if (!m_open || m_busy)
        co_return;
    setErrorText({});
    if (m_name.trimmed().isEmpty()) {
        setErrorText(QStringLiteral("Enter a name for the saved playlist."));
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
    self->setBusy(false);
    if (!created) {
        self->setErrorText(QStringLiteral("Could not create that playlist."));
        co_return;
    }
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
    if (savedCount == 0)
        return QStringLiteral("Full mix");
    return QString::number(savedCount) + QStringLiteral(" saved ")
        + (savedCount == 1 ? QStringLiteral("track") : QStringLiteral("tracks"));
}

} // namespace mossgate
