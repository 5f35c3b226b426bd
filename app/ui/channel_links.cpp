/*
 * Builds the channel card's outgoing links from build-time site addresses and identifiers, with
 * fixed paths and query items. The channel id is percent-encoded as a single path segment, and
 * query values go through onSite, which encodes them fully.
 */
#include "ui/channel_links.h"

#include <QUrlQuery>

namespace mossgate::channel_links {

namespace {

QUrl onSite(const char *site, const QString &path, const QList<std::pair<QString, QString>> &query = {})
{
    QUrl url(QString::fromUtf8(site));
    url.setPath(path);
    if (!query.isEmpty()) {
        QUrlQuery items;
        items.setQueryItems(query);
        // Identifiers are set values, not typed text: '&', '=', '+' and '#'
        // in them must not split or end the query.
        url.setQuery(items.query(QUrl::FullyEncoded).replace(QLatin1Char('+'), QStringLiteral("%2B")), QUrl::StrictMode);
    }
    return url;
}

QString encodedSegment(const char *value)
{
    // Encodes every character outside the unreserved set, '/' included, so an id cannot add path
    // segments.
    return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(value)));
}

} // namespace

QUrl channelPage()
{
    QUrl url(QString::fromUtf8(MOSSGATE_VIDEO_SITE_ADDRESS));
    // StrictMode takes the segment as already encoded; the default decoded mode would encode its
    // '%' signs a second time.
    url.setPath(QStringLiteral("/channel/") + encodedSegment(MOSSGATE_VIDEO_CHANNEL_ID), QUrl::StrictMode);
    return url;
}

QUrl subscribePage()
{
    QUrl url = channelPage();
    // setQuery replaces the whole query, which the channel page does not have.
    url.setQuery(QStringLiteral("sub_confirmation=1"));
    return url;
}

QUrl socialPage()
{
    return onSite(MOSSGATE_SOCIAL_SITE_ADDRESS, QStringLiteral("/profile.php"),
                  {{QStringLiteral("id"), QString::fromUtf8(MOSSGATE_SOCIAL_PROFILE_ID)}});
}

QUrl donationPage()
{
    return onSite(MOSSGATE_DONATION_SITE_ADDRESS, QStringLiteral("/donate/"),
                  {{QStringLiteral("business"), QString::fromUtf8(MOSSGATE_DONATION_ACCOUNT_ID)},
                   {QStringLiteral("no_recurring"), QStringLiteral("0")},
                   {QStringLiteral("currency_code"), QStringLiteral("USD")}});
}

} // namespace mossgate::channel_links
