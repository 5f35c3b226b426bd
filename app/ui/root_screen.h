#pragma once

class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace mossgate {

class MossgateAudioHandler;

// Builds the root screen and puts it into the engine's view, filling it.
// Returns the screen's item, owned by the view.
QQuickItem *showRootScreen(QQuickWindow &view, QQmlEngine &qmlEngine, MossgateAudioHandler &audioHandler);

} // namespace mossgate
