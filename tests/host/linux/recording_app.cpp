// An application library for the host tests. It records what the engine gave
// it into the file named by MOSSGATE_TEST_REPORT (one "key=value" per line),
// shows a small scene, and closes the host window once that window is shown.
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

#include "mossgate/engine_app.h"

namespace {

const mg_app_context *g_context = nullptr;
int g_servicesRegisteredBeforeMain = -1;

void report(const QByteArray &line)
{
    QFile file(qEnvironmentVariable("MOSSGATE_TEST_REPORT"));
    if (file.open(QIODevice::Append))
        file.write(line + '\n');
}

QWindow *topLevelOf(QWindow *window)
{
    while (window && window->parent())
        window = window->parent();
    return window;
}

} // namespace

extern "C" MG_APP_EXPORT void mossgate_app_register_services(const mg_app_context *context)
{
    g_context = context;
    g_servicesRegisteredBeforeMain = 1;
    report("registered="
           + QByteArray::number(context->lookup_service(context->engine, "mossgate.url_launcher") ? 1 : 0));
}

extern "C" MG_APP_EXPORT void mossgate_app_main(const mg_app_context *context)
{
    report("services_before_main=" + QByteArray::number(g_servicesRegisteredBeforeMain));
    report("argc=" + QByteArray::number(context->argument_count));
    for (int i = 0; i < context->argument_count; ++i)
        report("arg" + QByteArray::number(i) + "=[" + QByteArray(context->arguments[i]) + "]");
    report("url_launcher="
           + QByteArray::number(context->lookup_service(context->engine, "mossgate.url_launcher") ? 1 : 0));
    report("audio_backend="
           + QByteArray::number(context->lookup_service(context->engine, "mossgate.audio_backend") ? 1 : 0));

    auto *view = static_cast<QQuickWindow *>(context->view_window(context->engine));
    QWindow *top = topLevelOf(view);
    report("visible_at_main=" + QByteArray::number(top && top->isVisible() ? 1 : 0));
    report("frames_at_main=" + QByteArray::number(context->frames_drawn(context->engine)));

    QObject::connect(top, &QWindow::visibleChanged, top, [context, top](bool visible) {
        if (!visible)
            return;
        report("frames_when_shown=" + QByteArray::number(context->frames_drawn(context->engine)));
        report("title=" + top->title().toUtf8());
        // Where the window opened, in logical pixels, and on which screen
        // area (asked for by the checks of the first window's size).
        if (qEnvironmentVariableIsSet("MOSSGATE_TEST_REPORT_GEOMETRY")) {
            const QRect frame = top->geometry();
            const QRect area = top->screen()->availableGeometry();
            report(QStringLiteral("geometry=%1 %2 %3 %4 area=%5 %6 %7 %8")
                       .arg(frame.x())
                       .arg(frame.y())
                       .arg(frame.width())
                       .arg(frame.height())
                       .arg(area.x())
                       .arg(area.y())
                       .arg(area.width())
                       .arg(area.height())
                       .toUtf8());
        }
        QTimer::singleShot(0, top, [top] { top->close(); });
    });

    // The content: one coloured rectangle.
    auto *item = new QQuickItem(view->contentItem());
    item->setSize(view->size());
    item->setFlag(QQuickItem::ItemHasContents, false);
    view->setColor(QColor(20, 24, 32));
}
