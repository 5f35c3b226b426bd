#pragma once

#include <QByteArrayView>

namespace mossgate::engine {

// Whether an OpenGL renderer string names a rasteriser that runs on the CPU
// (Mesa's llvmpipe, softpipe and swrast, or Windows' GDI "Generic" one).
bool isSoftwareRasterizer(QByteArrayView glRenderer);

// Picks Qt Quick's software scene graph when the only OpenGL on offer draws
// on the CPU. A CPU rasteriser repaints the whole window for every frame,
// where the software scene graph repaints only what changed: on a machine
// without a GPU the animated home screen costs a fraction of the CPU. A
// backend the user chose (QT_QUICK_BACKEND, QSG_RHI_BACKEND) is kept, and
// platforms whose default is not OpenGL are left alone, except Windows under
// Wine, which gets the software scene graph too. Call once, before the first
// window is created (on Windows, before the application object).
void chooseSceneGraphBackend();

} // namespace mossgate::engine
