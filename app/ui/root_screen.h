#pragma once

#include <QString>

class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace mossgate {

class HomeScreenState;
class MossgateAudioHandler;

// The fonts the bundle ships below `assetsFolder` ("assets/fonts/"), made
// available to the screens whether or not the system has them; Inter becomes
// the application's font. Returns how many font files were loaded. Loads
// once per process; later calls return 0.
int loadBundledFonts(const QString &assetsFolder);

// The folder of the bundle's pictures as a URL ending in "/".
QString imagesFolderUrl(const QString &assetsFolder);

// Builds the root screen `FerrowdaleApp` (theme, locale, the home screen
// over `homeState` and `audioHandler`) and puts it into the engine's view,
// filling it and holding the keyboard focus. `assetsFolder` is the engine's
// asset folder, which holds "assets/images/" and "assets/fonts/". Returns
// the screen's item, owned by the view, or null (reported on the debug
// output) when it cannot be built.
QQuickItem *showRootScreen(QQuickWindow &view, QQmlEngine &qmlEngine, MossgateAudioHandler &audioHandler,
                           HomeScreenState &homeState, const QString &assetsFolder);

} // namespace mossgate
