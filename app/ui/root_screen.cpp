/*
 * Prepares the process for the screens and then builds the root QML item into a window. The
 * bundled fonts are registered once, a fixed English locale and the window's background colour are
 * set, and the engine gets an incubation controller. The root component is created with the audio
 * handler, the home state and the images folder URL as initial properties. It is then hung under
 * the window's content item and follows its size. Each failure is reported through `debugLine` and
 * gives null.
 */
#include "ui/root_screen.h"

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLocale>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

#include "core/debug_output.h"
#include "home/home_screen_state.h"
#include "playback/radio_audio_handler.h"
#include "ui/palette.h"

namespace mossgate {

int loadBundledFonts(const QString &assetsFolder)
{
    // The flag is set before any file is tried, so a partly failed load is not retried by later
    // calls.
    static bool loaded = false;
    if (loaded)
        return 0;
    loaded = true;
    const QDir fonts(QDir(assetsFolder).filePath(QStringLiteral("assets/fonts")));
    int count = 0;
    bool haveInter = false;
    const QStringList files = fonts.entryList({QStringLiteral("*.otf"), QStringLiteral("*.ttf")}, QDir::Files);
    for (const QString &file : files) {
        const int id = QFontDatabase::addApplicationFont(fonts.filePath(file));
        if (id < 0) {
            debugLine(QStringLiteral("A font of the bundle could not be loaded: ") + fonts.filePath(file));
            continue;
        }
        ++count;
        // Only a family registered from a file that loaded counts; a failed file adds nothing.
        haveInter = haveInter || QFontDatabase::applicationFontFamilies(id).contains(QStringLiteral("Inter"));
    }
    if (haveInter) {
        QFont font(QStringLiteral("Inter"));
        font.setPixelSize(14);
        QGuiApplication::setFont(font);
    } else {
        debugLine(QStringLiteral("The bundle's Inter font is missing; the screens use the system font."));
    }
    return count;
}

QString imagesFolderUrl(const QString &assetsFolder)
{
    // The trailing slash lets QML append a file name directly, as in folder + "name.png".
    return QUrl::fromLocalFile(QDir(assetsFolder).filePath(QStringLiteral("assets/images"))).toString()
        + QLatin1Char('/');
}

QQuickItem *showRootScreen(QQuickWindow &view, QQmlEngine &qmlEngine, MossgateAudioHandler &audioHandler,
                           HomeScreenState &homeState, const QString &assetsFolder)
{
    loadBundledFonts(assetsFolder);
    // Texts are fixed English; numbers and dates follow American English.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    qmlEngine.setUiLanguage(QStringLiteral("en-US"));
    view.setColor(Palette::ink());

    // Asynchronous parts of the screens are built between frames, in the
    // time each frame leaves, by the window's own controller.
    if (!qmlEngine.incubationController())
        qmlEngine.setIncubationController(view.incubationController());

    QQmlComponent component(&qmlEngine, QUrl(QStringLiteral("qrc:/qt/qml/Mossgate/Ui/FerrowdaleApp.qml")));
    // Not ready covers both a load error and a component still loading; either way nothing is
    // created.
    if (!component.isReady()) {
        debugLine(QStringLiteral("The root screen could not be built: ") + component.errorString());
        return nullptr;
    }
    QObject *object = component.createWithInitialProperties({
        {QStringLiteral("audioHandler"), QVariant::fromValue<QObject *>(&audioHandler)},
        {QStringLiteral("homeState"), QVariant::fromValue<QObject *>(&homeState)},
        {QStringLiteral("imagesFolder"), QUrl(imagesFolderUrl(assetsFolder))},
    });
    // The result may be null or an object that is not an item; the object is deleted because
    // nothing else owns it, and deleting null does nothing.
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item) {
        debugLine(QStringLiteral("The root screen could not be built: ") + component.errorString());
        delete object;
        return nullptr;
    }
    QQuickItem *content = view.contentItem();
    // The visual parent puts the item into the scene; the QObject parent makes the content item
    // own it, so it goes away with the view.
    item->setParentItem(content);
    item->setParent(content);
    // The size is set once now and then follows each width and height change; the connections use
    // `item` as context, so they end when it is destroyed.
    item->setSize(content->size());
    QObject::connect(content, &QQuickItem::widthChanged, item, [item, content] { item->setWidth(content->width()); });
    QObject::connect(content, &QQuickItem::heightChanged, item, [item, content] { item->setHeight(content->height()); });
    // The home screen's shortcuts work at once, without a click.
    item->forceActiveFocus();
    return item;
}

} // namespace mossgate
