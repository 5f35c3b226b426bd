/*
 * Keeps the home screen's notices as a list model whose first row is the one on screen. `show`
 * appends rows; the single-shot timer, `pressAction` or `dismiss` marks the first row hiding; the
 * screen's `noticeHidden` then removes it, which makes the next row the shown one and starts its
 * timer. Ids come from a counter that `clear` does not reset, so a late call about a notice that
 * has already left does not match the notice shown now.
 */
#include "home/notice_queue.h"

namespace mossgate {

NoticeQueue::NoticeQueue(std::chrono::milliseconds duration, QObject *parent) : QAbstractListModel(parent)
{
    // Single-shot: each shown notice gets one run of the timer, and `startShownClock` starts it
    // again for the next one.
    m_clock.setSingleShot(true);
    m_clock.setTimerType(Qt::PreciseTimer);
    m_clock.setInterval(duration);
    connect(&m_clock, &QTimer::timeout, this, &NoticeQueue::hideShown);
}

int NoticeQueue::show(QString text, std::optional<NoticeAction> action, bool replaceShown)
{
    if (replaceShown)
        hideShown();
    const int id = m_nextId++;
    const int row = count();
    beginInsertRows({}, row, row);
    m_notices.append(Notice{id, std::move(text), std::move(action), false});
    endInsertRows();
    Q_EMIT countChanged();
    // A notice is timed at once only when it lands in an empty queue. One queued behind others
    // gets its time when `noticeHidden` brings it to the front. With `replaceShown` on a non-empty
    // queue, the new notice waits behind the one now leaving.
    if (row == 0)
        startShownClock();
    return id;
}

void NoticeQueue::startShownClock()
{
    const Notice *notice = shown();
    // A notice with an action has no timer, and a notice that is already leaving needs none.
    if (notice && !notice->hiding && !notice->action)
        m_clock.start();
}

void NoticeQueue::hideShown()
{
    // The timer is stopped first so that a pending timeout cannot hide the next notice early. A
    // second call on a row that is already hiding changes nothing.
    m_clock.stop();
    if (m_notices.isEmpty() || m_notices.first().hiding)
        return;
    m_notices.first().hiding = true;
    Q_EMIT dataChanged(index(0), index(0), {HidingRole});
}

void NoticeQueue::pressAction(int noticeId)
{
    const Notice *notice = shown();
    if (!notice || notice->id != noticeId || notice->hiding || !notice->action)
        return;
    // The action may show another notice; this one leaves first.
    const std::function<void()> onPressed = notice->action->onPressed;
    hideShown();
    if (onPressed)
        onPressed();
}

void NoticeQueue::dismiss(int noticeId)
{
    const Notice *notice = shown();
    if (notice && notice->id == noticeId)
        hideShown();
}

void NoticeQueue::noticeHidden(int noticeId)
{
    const Notice *notice = shown();
    // Only the notice the screen was asked to hide is removed, so a late or repeated call does
    // nothing.
    if (!notice || notice->id != noticeId || !notice->hiding)
        return;
    beginRemoveRows({}, 0, 0);
    m_notices.removeFirst();
    endRemoveRows();
    Q_EMIT countChanged();
    // The new first row, if any, starts its time only now, after the previous notice's exit
    // animation.
    startShownClock();
}

void NoticeQueue::clear()
{
    m_clock.stop();
    if (m_notices.isEmpty())
        return;
    beginResetModel();
    m_notices.clear();
    endResetModel();
    Q_EMIT countChanged();
}

int NoticeQueue::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant NoticeQueue::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    const Notice &notice = m_notices.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TextRole:
        return notice.text;
    case NoticeIdRole:
        return notice.id;
    case ActionLabelRole:
        return notice.action ? notice.action->label : QString();
    case HasActionRole:
        return notice.action.has_value();
    case HidingRole:
        return notice.hiding;
    default:
        return {};
    }
}

QHash<int, QByteArray> NoticeQueue::roleNames() const
{
    return {{NoticeIdRole, "noticeId"},
            {TextRole, "text"},
            {ActionLabelRole, "actionLabel"},
            {HasActionRole, "hasAction"},
            {HidingRole, "hiding"}};
}

} // namespace mossgate
