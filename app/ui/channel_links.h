#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace mossgate {

// The makers' web pages that the channel card opens. The sites and the
// identifiers are build settings; the paths and queries are fixed here.
namespace channel_links {

// <video site>/channel/<channel id>
QUrl channelPage();
// The channel page with the query sub_confirmation=1.
QUrl subscribePage();
// <social site>/profile.php?id=<profile id>
QUrl socialPage();
// <donation site>/donate/?business=<account>&no_recurring=0&currency_code=USD
QUrl donationPage();

} // namespace channel_links

// The links as the screens read them.
class ChannelLinks : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString channelPage READ channelPage CONSTANT)
    Q_PROPERTY(QString subscribePage READ subscribePage CONSTANT)
    Q_PROPERTY(QString socialPage READ socialPage CONSTANT)
    Q_PROPERTY(QString donationPage READ donationPage CONSTANT)

public:
    using QObject::QObject;
    static QString channelPage() { return channel_links::channelPage().toString(QUrl::FullyEncoded); }
    static QString subscribePage() { return channel_links::subscribePage().toString(QUrl::FullyEncoded); }
    static QString socialPage() { return channel_links::socialPage().toString(QUrl::FullyEncoded); }
    static QString donationPage() { return channel_links::donationPage().toString(QUrl::FullyEncoded); }
};

} // namespace mossgate
