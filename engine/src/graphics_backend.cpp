#include "graphics_backend.h"

#include <QDir>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtGlobal>

#ifdef _WIN32
#include <windows.h>
#endif

namespace mossgate::engine {

bool isSoftwareRasterizer(QByteArrayView glRenderer)
{
    const QByteArray renderer = glRenderer.toByteArray().toLower();
    for (const char *name : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "gdi generic"}) {
        if (renderer.contains(name))
            return true;
    }
    return false;
}

namespace {

#ifndef _WIN32
// The renderer string of the default OpenGL context, or empty when no
// context can be made.
QByteArray probeGlRenderer()
{
    QOpenGLContext context;
    if (!context.create())
        return {};
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return {};
    const auto *text = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    QByteArray renderer = text ? QByteArray(text) : QByteArray();
    context.doneCurrent();
    return renderer;
}

// Whether the kernel offers a graphics device (a GPU or a virtual one).
// Without one, Mesa can only rasterise on the CPU, and the probe, which
// maps tens of megabytes of its compiler for the rest of the run, is spared.
bool hasGraphicsDevice()
{
    return !QDir(QStringLiteral("/dev/dri"))
                .entryList({QStringLiteral("card*"), QStringLiteral("renderD*")},
                           QDir::System | QDir::Files | QDir::Dirs)
                .isEmpty();
}
#endif

} // namespace

void chooseSceneGraphBackend()
{
#ifdef _WIN32
    // Qt Quick draws through Direct3D here, not OpenGL. Wine's Direct3D
    // leaves Qt Quick's windows blank (white), so under Wine the software
    // scene graph draws instead.
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND"))
        return;
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll && GetProcAddress(ntdll, "wine_get_version"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
#else
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND")
        || QQuickWindow::graphicsApi() != QSGRendererInterface::OpenGL)
        return;
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("xcb") && platform != QLatin1String("wayland"))
        return;
    if (qEnvironmentVariableIntValue("LIBGL_ALWAYS_SOFTWARE") != 0 || !hasGraphicsDevice()) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        return;
    }
    const QByteArray renderer = probeGlRenderer();
    if (renderer.isEmpty() || isSoftwareRasterizer(renderer))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
#endif
}

} // namespace mossgate::engine
