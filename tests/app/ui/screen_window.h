#pragma once

// The real home screen in a window of the test's own, over a rig's fresh
// controller and playback engine, with the bundle's pictures and fonts.

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "home_rig.h"
#include "ui/root_screen.h"

namespace mossgate::test {

// Makes the rig's controller, shows the root screen in `window` at `size` and
// waits until the window is exposed. The caller deletes the returned root
// before the rig goes (the screen goes before the controller it draws).
inline QQuickItem *showHomeScreen(HomeRig &rig, QQuickWindow &window, QQmlEngine &engine, QSize size)
{
    rig.make();
    window.resize(size);
    QQuickItem *root = showRootScreen(window, engine, *rig.audioHandler, *rig.state,
                                      QStringLiteral(MOSSGATE_TEST_ASSETS_DIR));
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        qWarning("the window was not exposed");
    // The sections below the player are built in the frames after the
    // first; the tests meet the whole screen.
    QQuickItem *home = root ? root->findChild<QQuickItem *>(QStringLiteral("homeScreen")) : nullptr;
    if (!home || !QTest::qWaitFor([home] { return home->property("sectionsReady").toBool(); }))
        qWarning("the home screen's lower sections were not built");
    return root;
}

} // namespace mossgate::test
