#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include "home/home_list_models.h"
#include "home/home_screen_state.h"

namespace mossgate {

// The people sheet's own state while it is open, and its two operations on
// the home screen's controller: switching to another person and adding one.
// The sheet binds to the properties and calls the invokables; the outcomes
// arrive as property changes once the controller's operation ends, which may
// be before the call returns.
//
// `open` copies the controller's profiles and active profile; from then on
// the sheet updates its copy only after its own successful operations. Each
// opening is a session: an operation that ends after its sheet was closed
// (or closed and opened again) changes nothing here, though it completes on
// the home screen all the same.
class ListenerProfilesSheetState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(mossgate::HomeScreenState *homeState READ homeState WRITE setHomeState NOTIFY homeStateChanged)
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY isOpenChanged)
    // The rows shown, with the active one marked.
    Q_PROPERTY(mossgate::ListenerProfileListModel *profiles READ profiles CONSTANT)
    Q_PROPERTY(QString activeProfileId READ activeProfileId NOTIFY activeProfileIdChanged)
    // The name field's text.
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    // The message under the name field; "" for none.
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    // True while a new person is being created.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // The person being renamed ("" for none), the rename field's text and
    // the message under it ("" for none).
    Q_PROPERTY(QString renamingProfileId READ renamingProfileId NOTIFY renamingChanged)
    Q_PROPERTY(QString renameText READ renameText WRITE setRenameText NOTIFY renameTextChanged)
    Q_PROPERTY(QString renameError READ renameError NOTIFY renameErrorChanged)
    // The person whose removal waits for the listener's confirmation ("" for
    // none), and the question that names them and their saved tracks.
    Q_PROPERTY(QString removingProfileId READ removingProfileId NOTIFY removingChanged)
    Q_PROPERTY(QString removeQuestion READ removeQuestion NOTIFY removingChanged)

public:
    explicit ListenerProfilesSheetState(QObject *parent = nullptr);
    // The controller must outlive its operations' ends or be destroyed
    // (it is held weakly).
    explicit ListenerProfilesSheetState(HomeScreenState &homeState, QObject *parent = nullptr);

    HomeScreenState *homeState() const { return m_homeState; }
    void setHomeState(HomeScreenState *homeState);

    bool isOpen() const { return m_open; }
    ListenerProfileListModel *profiles() const { return m_profiles; }
    int profileCount() const { return int(m_rows.size()); }
    const QString &activeProfileId() const { return m_activeProfileId; }
    const QString &name() const { return m_name; }
    void setName(const QString &name);
    const QString &errorText() const { return m_errorText; }
    bool busy() const { return m_busy; }

    // A new session: the controller's profiles and active profile at this
    // moment, an empty name, no message, not busy.
    Q_INVOKABLE void open();
    // Ends the session (no longer busy, the name field emptied); its
    // operations' outcomes are ignored from now on.
    Q_INVOKABLE void close();

    // Switches to the profile (the row's tap); the row that is already
    // active does nothing. The mark moves once the controller has switched.
    QCoro::Task<> select(QString profileId);
    // Creates a person from the name field (the button and Enter); nothing
    // while busy. A blank name never reaches the controller.
    QCoro::Task<> create();
    // The two above, started without waiting; for the sheet.
    Q_INVOKABLE void requestSelect(const QString &profileId);
    Q_INVOKABLE void requestCreate();

    const QString &renamingProfileId() const { return m_renamingProfileId; }
    const QString &renameText() const { return m_renameText; }
    void setRenameText(const QString &text);
    const QString &renameError() const { return m_renameError; }
    const QString &removingProfileId() const { return m_removingProfileId; }
    QString removeQuestion() const;

    // Renaming a person: the row turns into a field holding the name;
    // `rename` stores the field's name (a blank one is refused as when
    // creating), `cancelRename` leaves the name as it was. The default
    // profile is never renamed or removed.
    Q_INVOKABLE void startRename(const QString &profileId);
    Q_INVOKABLE void cancelRename();
    QCoro::Task<> rename();
    Q_INVOKABLE void requestRename();
    // Removing a person: `askRemove` asks for the confirmation, `remove`
    // removes them with their saved playlist (the default profile becomes
    // active when they were), `cancelRemove` keeps them.
    Q_INVOKABLE void askRemove(const QString &profileId);
    Q_INVOKABLE void cancelRemove();
    QCoro::Task<> remove();
    Q_INVOKABLE void requestRemove();
    // Whether a row offers renaming and removing.
    Q_INVOKABLE static bool canChange(const QString &profileId);

    // The row of the active profile; -1 when none is shown.
    Q_INVOKABLE int activeRow() const;
    // What a blank name shows under the field.
    static QString blankNameMessage();

    // A row's subtitle: "Full mix", or "1 saved track" / "2 saved tracks".
    Q_INVOKABLE static QString subtitle(int savedCount);

Q_SIGNALS:
    void homeStateChanged();
    void isOpenChanged();
    void activeProfileIdChanged();
    void nameChanged();
    void errorTextChanged();
    void busyChanged();
    void renamingChanged();
    void renameTextChanged();
    void renameErrorChanged();
    void removingChanged();

private:
    bool inSession(int session) const { return m_open && session == m_session; }
    void setActiveProfileId(const QString &profileId);
    void setErrorText(const QString &text);
    void setBusy(bool busy);
    void setRenaming(const QString &profileId, const QString &text);
    void setRenameError(const QString &text);
    void setRemoving(const QString &profileId);
    int rowOf(const QString &profileId) const;

    QPointer<HomeScreenState> m_homeState;
    ListenerProfileListModel *m_profiles;
    QList<ListenerProfile> m_rows;
    bool m_open = false;
    int m_session = 0;
    QString m_activeProfileId;
    QString m_name;
    QString m_errorText;
    bool m_busy = false;
    QString m_renamingProfileId;
    QString m_renameText;
    QString m_renameError;
    QString m_removingProfileId;
};

} // namespace mossgate
