#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QTimer>

namespace mossgate {

// An action button of a notice.
struct NoticeAction {
    QString label;
    std::function<void()> onPressed;
};

// The home screen's short notices: a queue of which the screen shows one at a
// time, the first row. A notice without an action leaves after a fixed time;
// one with an action stays until its action is pressed, it is dismissed, or
// a newer notice replaces it.
//
// Leaving is a two-step hand-shake with the screen so that the next notice
// appears only after the previous one's exit animation: the queue marks the
// first row `hiding`, the screen animates it out and then calls
// `noticeHidden` with its id, and the next row becomes the one shown (its
// time starts then).
class NoticeQueue : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { NoticeIdRole = Qt::UserRole + 1, TextRole, ActionLabelRole, HasActionRole, HidingRole };
    Q_ENUM(Role)

    struct Notice {
        int id = 0;
        QString text;
        std::optional<NoticeAction> action;
        bool hiding = false;
    };

    explicit NoticeQueue(std::chrono::milliseconds duration, QObject *parent = nullptr);

    // Queues a notice behind those already queued; returns its id. With
    // `replaceShown`, the notice shown now starts leaving at once, whatever
    // time it had left.
    int show(QString text, std::optional<NoticeAction> action = std::nullopt, bool replaceShown = false);

    // The screen's part. Ids that are not (or no longer) the shown notice are
    // ignored.
    Q_INVOKABLE void pressAction(int noticeId);
    Q_INVOKABLE void dismiss(int noticeId);
    Q_INVOKABLE void noticeHidden(int noticeId);

    // Drops every notice and stops the clock; for a screen that has gone.
    void clear();

    int count() const { return int(m_notices.size()); }
    const QList<Notice> &notices() const { return m_notices; }
    // The notice shown now (or leaving), if any.
    const Notice *shown() const { return m_notices.isEmpty() ? nullptr : &m_notices.first(); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    void hideShown();
    void startShownClock();

    QList<Notice> m_notices;
    int m_nextId = 1;
    QTimer m_clock;
};

} // namespace mossgate
