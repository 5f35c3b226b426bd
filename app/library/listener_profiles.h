#pragma once

#include <optional>
#include <stdexcept>

#include <QList>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include "core/ordered_string_set.h"

namespace mossgate {

// Stored profile data that is not a valid profile.
class ListenerProfileFormatError : public std::runtime_error
{
public:
    ListenerProfileFormatError() : std::runtime_error("Invalid listener profile.") {}
};

// One person sharing the installation, with a private saved-track playlist
// (catalog track ids; empty means the full mix). Immutable.
class ListenerProfile
{
public:
    ListenerProfile(QString id, QString name, OrderedStringSet savedTrackIds = {});

    const QString &id() const { return m_id; }
    const QString &name() const { return m_name; }
    const OrderedStringSet &savedTrackIds() const { return m_savedTrackIds; }

    static ListenerProfile fromJson(const nlohmann::ordered_json &object);
    nlohmann::ordered_json toJson() const;
    ListenerProfile copyWith(OrderedStringSet savedTrackIds) const;

    // Id of a profile a person creates now: "listener-" + microseconds since the epoch.
    static QString newProfileId();
    static QString profileIdAt(qint64 microsecondsSinceEpoch);

private:
    QString m_id;
    QString m_name;
    OrderedStringSet m_savedTrackIds;
};

ListenerProfile defaultListenerProfile();
inline constexpr auto defaultListenerProfileId = "shared-listening";
inline constexpr auto defaultListenerProfileName = "Shared playlist";

class ListenerProfileLibrary
{
public:
    ListenerProfileLibrary(QList<ListenerProfile> profiles, QString activeProfileId)
        : m_profiles(std::move(profiles)), m_activeProfileId(std::move(activeProfileId))
    {
    }

    const QList<ListenerProfile> &profiles() const { return m_profiles; }
    const QString &activeProfileId() const { return m_activeProfileId; }

    // Compact JSON text with the stored key order.
    QByteArray encode() const;
    // A library from stored text, or nothing when the text is absent or not a
    // valid library. Never throws for bad stored data.
    static std::optional<ListenerProfileLibrary> tryDecode(const std::optional<QByteArray> &text);

private:
    QList<ListenerProfile> m_profiles;
    QString m_activeProfileId;
};

} // namespace mossgate
