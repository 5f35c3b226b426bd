/*
 * Converts listener profiles and the profile library to and from the JSON text kept in the
 * preferences store, and makes ids for new profiles. tryDecode parses the text with a depth bound,
 * builds each profile object through fromJson, and lets one rejected profile reject the whole
 * library. encode writes the profiles back through toJson, together with the active id. New ids
 * come from the system clock in microseconds.
 */
#include "library/listener_profiles.h"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "core/bounded_json.h"

namespace mossgate {

using Json = nlohmann::ordered_json;

namespace {
QString toQString(const Json &value)
{
    // get_ref throws when the value is not a string, so every caller checks is_string first.
    return QString::fromStdString(value.get_ref<const std::string &>());
}
std::string toStd(const QString &value)
{
    return value.toStdString();
}
} // namespace

ListenerProfile::ListenerProfile(QString id, QString name, OrderedStringSet savedTrackIds)
    : m_id(std::move(id)), m_name(std::move(name)), m_savedTrackIds(std::move(savedTrackIds))
{
}

ListenerProfile ListenerProfile::fromJson(const Json &object)
{
    const auto id = object.find("id");
    const auto name = object.find("name");
    // The id must be a non-empty string. A missing or mistyped id rejects the profile, and so the
    // whole library in tryDecode.
    if (id == object.end() || !id->is_string() || id->get_ref<const std::string &>().empty())
        throw ListenerProfileFormatError();
    if (name == object.end() || !name->is_string())
        throw ListenerProfileFormatError();
    // The name is kept trimmed, so " A " decodes as "A". A name of only spaces is rejected like a
    // missing one.
    const QString trimmedName = toQString(*name).trimmed();
    if (trimmedName.isEmpty())
        throw ListenerProfileFormatError();

    OrderedStringSet saved;
    const auto savedIt = object.find("savedTrackIds");
    // Saved tracks are optional: a missing or non-array field gives an empty set, meaning the full
    // mix. Non-string or empty entries are skipped without rejecting the profile.
    if (savedIt != object.end() && savedIt->is_array()) {
        for (const Json &element : *savedIt) {
            if (element.is_string() && !element.get_ref<const std::string &>().empty())
                saved.insert(toQString(element));
        }
    }
    return ListenerProfile(toQString(*id), trimmedName, std::move(saved));
}

Json ListenerProfile::toJson() const
{
    // The array is written even when empty, so fromJson reads it back as the same empty set.
    Json saved = Json::array();
    for (const QString &trackId : m_savedTrackIds)
        saved.push_back(toStd(trackId));
    // ordered_json keeps insertion order, so the stored keys always come as id, name,
    // savedTrackIds.
    Json object = Json::object();
    object["id"] = toStd(m_id);
    object["name"] = toStd(m_name);
    object["savedTrackIds"] = std::move(saved);
    return object;
}

ListenerProfile ListenerProfile::copyWith(OrderedStringSet savedTrackIds) const
{
    return ListenerProfile(m_id, m_name, std::move(savedTrackIds));
}

QString ListenerProfile::profileIdAt(qint64 microsecondsSinceEpoch)
{
    // For example, 1700000000000000 gives "listener-1700000000000000".
    return QStringLiteral("listener-") + QString::number(microsecondsSinceEpoch);
}

QString ListenerProfile::newProfileId()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return profileIdAt(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

ListenerProfile defaultListenerProfile()
{
    return ListenerProfile(QString::fromLatin1(defaultListenerProfileId),
                           QString::fromLatin1(defaultListenerProfileName));
}

QByteArray ListenerProfileLibrary::encode() const
{
    Json profiles = Json::array();
    for (const ListenerProfile &profile : m_profiles)
        profiles.push_back(profile.toJson());
    Json object = Json::object();
    object["profiles"] = std::move(profiles);
    // The active id is written as held. tryDecode falls back to the first profile when the id
    // names none of them.
    object["activeProfileId"] = toStd(m_activeProfileId);
    // Invalid UTF-16 in a name (a lone surrogate) is replaced rather than
    // making the writer throw.
    const std::string text = object.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray::fromStdString(text);
}

std::optional<ListenerProfileLibrary> ListenerProfileLibrary::tryDecode(const std::optional<QByteArray> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    // A discarded value marks text that could not be parsed, so bad text ends here as none rather
    // than an exception.
    const Json document = tryParseBoundedJson<Json>(text->cbegin(), text->cend());
    if (document.is_discarded() || !document.is_object())
        return std::nullopt;
    const auto profilesIt = document.find("profiles");
    if (profilesIt == document.end() || !profilesIt->is_array())
        return std::nullopt;

    QList<ListenerProfile> profiles;
    // Non-object elements are skipped, but an object that fromJson rejects discards the whole
    // library, so restore falls back to the shared profile.
    try {
        for (const Json &element : *profilesIt) {
            if (element.is_object())
                profiles.append(ListenerProfile::fromJson(element));
        }
    } catch (const ListenerProfileFormatError &) {
        return std::nullopt;
    }
    // A list with no usable profile, e.g. "profiles": [], is rejected, so a decoded library always
    // has an active profile.
    if (profiles.isEmpty())
        return std::nullopt;

    // A missing, non-string or unknown activeProfileId falls back to the first profile. For
    // example, profiles "a" and "b" with activeProfileId "c" make "a" active.
    QString activeId = profiles.first().id();
    const auto activeIt = document.find("activeProfileId");
    if (activeIt != document.end() && activeIt->is_string()) {
        const QString wanted = toQString(*activeIt);
        const bool known = std::any_of(profiles.cbegin(), profiles.cend(),
                                       [&](const ListenerProfile &p) { return p.id() == wanted; });
        if (known)
            activeId = wanted;
    }
    return ListenerProfileLibrary(std::move(profiles), std::move(activeId));
}

} // namespace mossgate
