#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>

#include "home/home_types.h"
#include "library/listener_profiles.h"

namespace mossgate {

// A short list of catalog items that is replaced whole: the new songs.
class PlaylistVideoListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    using QAbstractListModel::QAbstractListModel;

    // The rows have the roles of `PlaylistVideoRole`.
    void setVideos(QList<PlaylistVideo> videos);
    const QList<PlaylistVideo> &videos() const { return m_videos; }
    int count() const { return int(m_videos.size()); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    QList<PlaylistVideo> m_videos;
};

// The listener profiles in their order, with the active one marked.
class ListenerProfileListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { ProfileIdRole = Qt::UserRole + 1, NameRole, SavedCountRole, IsActiveRole };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    void setProfiles(QList<ListenerProfile> profiles, QString activeProfileId);
    // Moves the mark without rebuilding the rows (a row keeps its focus).
    void setActiveProfileId(const QString &activeProfileId);
    int count() const { return int(m_profiles.size()); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    QList<ListenerProfile> m_profiles;
    QString m_activeProfileId;
};

} // namespace mossgate
