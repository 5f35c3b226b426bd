/*
 * Exposes the head of a source model. rowCount is the smaller of the source's rows and the limit,
 * and data reads straight from the source's column 0. Structural changes of the source, a new
 * source and a new limit all become one reset, bracketed by beginChange and endChange, which emit
 * countChanged only when the visible count moved. Data changes are clipped to the head and passed
 * on.
 */
#include "ui/first_rows_model.h"

#include <algorithm>

namespace mossgate {

FirstRowsModel::FirstRowsModel(QObject *parent) : QAbstractListModel(parent) {}

void FirstRowsModel::setSource(QAbstractItemModel *source)
{
    if (source == m_source)
        return;
    // The reset spans the disconnect and reconnect, so views never see rows of two sources at
    // once.
    beginChange();
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    if (m_source) {
        // Every change of the source's rows or order is a reset here: the
        // head is short, rebuilding it costs little.
        const auto begin = [this] { beginChange(); };
        const auto end = [this] { endChange(); };
        connect(m_source, &QAbstractItemModel::modelAboutToBeReset, this, begin);
        connect(m_source, &QAbstractItemModel::modelReset, this, end);
        connect(m_source, &QAbstractItemModel::rowsAboutToBeInserted, this, begin);
        connect(m_source, &QAbstractItemModel::rowsInserted, this, end);
        connect(m_source, &QAbstractItemModel::rowsAboutToBeRemoved, this, begin);
        connect(m_source, &QAbstractItemModel::rowsRemoved, this, end);
        connect(m_source, &QAbstractItemModel::rowsAboutToBeMoved, this, begin);
        connect(m_source, &QAbstractItemModel::rowsMoved, this, end);
        connect(m_source, &QAbstractItemModel::layoutAboutToBeChanged, this, begin);
        connect(m_source, &QAbstractItemModel::layoutChanged, this, end);
        connect(m_source, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &from, const QModelIndex &to, const QList<int> &roles) {
                    // Clips the range to the head: with limit 5, a change of source rows 3 to 9 is
                    // announced as rows 3 to 4, and a range starting at row 6 is dropped.
                    const int last = std::min(to.row(), rowCount() - 1);
                    if (from.row() <= last)
                        Q_EMIT dataChanged(index(from.row()), index(last), roles);
                });
        // The pointer is already cleared when the source goes.
        connect(m_source, &QObject::destroyed, this, [this] {
            // An empty reset is enough because rowCount already reads 0; countChanged is emitted
            // without comparing, since no count was recorded before.
            beginResetModel();
            endResetModel();
            Q_EMIT countChanged();
            Q_EMIT sourceChanged();
        });
    }
    endChange();
    Q_EMIT sourceChanged();
}

void FirstRowsModel::setLimit(int limit)
{
    // A negative limit clamps to 0, which shows no rows.
    limit = std::max(0, limit);
    if (limit == m_limit)
        return;
    beginChange();
    m_limit = limit;
    endChange();
    Q_EMIT limitChanged();
}

void FirstRowsModel::beginChange()
{
    // A nested begin is ignored, so the first begin records the count and the matching end closes
    // a single reset.
    if (m_changing)
        return;
    m_changing = true;
    m_countBefore = rowCount();
    beginResetModel();
}

void FirstRowsModel::endChange()
{
    if (!m_changing)
        return;
    m_changing = false;
    endResetModel();
    if (rowCount() != m_countBefore)
        Q_EMIT countChanged();
}

int FirstRowsModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !m_source)
        return 0;
    return std::min(m_source->rowCount(), m_limit);
}

QVariant FirstRowsModel::data(const QModelIndex &index, int role) const
{
    // Rows past the limit read as empty even when the source has them.
    if (!index.isValid() || !m_source || index.row() >= rowCount())
        return {};
    return m_source->data(m_source->index(index.row(), 0), role);
}

QHash<int, QByteArray> FirstRowsModel::roleNames() const
{
    // Without a source the roles fall back to the base list model's defaults.
    return m_source ? m_source->roleNames() : QAbstractListModel::roleNames();
}

} // namespace mossgate
