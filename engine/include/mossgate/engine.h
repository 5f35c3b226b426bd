/* The UI engine's embedding interface: what a host executable uses to start
 * the engine, show its view in a window of the host's, hand it the window's
 * messages and give its plug-ins their registrars.
 *
 * Threading: every function must be called on the host's UI thread (the one
 * that runs the message loop), and the engine calls back only on that thread.
 * Paths are UTF-16 on Windows and UTF-8 elsewhere; relative paths are taken
 * relative to the folder that holds the executable. */
#ifndef MOSSGATE_ENGINE_H
#define MOSSGATE_ENGINE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#include <windows.h>
#if defined(MG_ENGINE_BUILDING)
#define MG_ENGINE_EXPORT __declspec(dllexport)
#else
#define MG_ENGINE_EXPORT __declspec(dllimport)
#endif
typedef wchar_t mg_path_char;
typedef HWND mg_native_window;
typedef HMONITOR mg_monitor;
typedef UINT mg_message;
typedef WPARAM mg_wparam;
typedef LPARAM mg_lparam;
typedef LRESULT mg_lresult;
#else
#define MG_ENGINE_EXPORT __attribute__((visibility("default")))
typedef char mg_path_char;
/* On Qt platforms the native window of a view is the view's QWindow*. */
typedef void *mg_native_window;
/* A monitor is a QScreen*; NULL means the primary screen. */
typedef void *mg_monitor;
typedef uint32_t mg_message;
typedef uintptr_t mg_wparam;
typedef intptr_t mg_lparam;
typedef intptr_t mg_lresult;
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mg_engine mg_engine;
typedef struct mg_view_controller mg_view_controller;
typedef struct mg_view mg_view;
typedef struct mg_plugin_registrar mg_plugin_registrar;

/* What the engine is started with. */
typedef struct {
    size_t struct_size;                           /* sizeof(mg_engine_project) */
    const mg_path_char *assets_path;              /* the engine's asset folder */
    const mg_path_char *icu_data_path;            /* ICU data file (accepted; Qt brings its own ICU) */
    const mg_path_char *application_library_path; /* the application library to load */
    const char *entry_point_name;                 /* NULL or "" for the library's default entry */
    int entry_argument_count;
    const char **entry_arguments; /* UTF-8; NULL when the count is 0 */
    int reserved_options[4];      /* further start options; all zero */
} mg_engine_project;

/* Creates an engine, or returns NULL (and writes the reason to standard
 * error) when the project cannot be started. The engine does not run the
 * application before a view controller takes it over. */
MG_ENGINE_EXPORT mg_engine *mg_engine_create(const mg_engine_project *project);
/* Destroys an engine that no view controller has taken over. */
MG_ENGINE_EXPORT void mg_engine_destroy(mg_engine *engine);

/* Creates a view of width x height physical pixels for the engine and takes
 * the engine over (destroying the controller destroys the engine). With a
 * NULL engine, or when the view cannot be made, the controller has no view.
 * Returns NULL only when out of memory. */
MG_ENGINE_EXPORT mg_view_controller *mg_view_controller_create(int width, int height, mg_engine *engine);
MG_ENGINE_EXPORT void mg_view_controller_destroy(mg_view_controller *controller);
MG_ENGINE_EXPORT mg_engine *mg_view_controller_get_engine(mg_view_controller *controller);
MG_ENGINE_EXPORT mg_view *mg_view_controller_get_view(mg_view_controller *controller);
/* Asks for a new frame even when nothing changed. */
MG_ENGINE_EXPORT void mg_view_controller_force_redraw(mg_view_controller *controller);
/* Offers a message of the host's top-level window to the engine. Returns
 * true when the engine consumed it; *result then holds the answer. */
MG_ENGINE_EXPORT bool mg_view_controller_handle_top_level_message(mg_view_controller *controller,
                                                                  mg_native_window window, mg_message message,
                                                                  mg_wparam wparam, mg_lparam lparam,
                                                                  mg_lresult *result);

MG_ENGINE_EXPORT mg_native_window mg_view_get_native_window(mg_view *view);

/* The registrar under which a plug-in registers itself; the same name gives
 * the same registrar for the engine's lifetime. */
MG_ENGINE_EXPORT mg_plugin_registrar *mg_engine_get_plugin_registrar(mg_engine *engine, const char *plugin_name);

typedef void (*mg_next_frame_callback)(void *user_data);
/* Calls `callback` once, after the next frame of the view has been drawn.
 * Setting another callback replaces a pending one. */
MG_ENGINE_EXPORT void mg_engine_set_next_frame_callback(mg_engine *engine, mg_next_frame_callback callback,
                                                        void *user_data);
MG_ENGINE_EXPORT void mg_engine_reload_system_fonts(mg_engine *engine);

/* Dots per inch of a monitor (96 is 100 %). */
MG_ENGINE_EXPORT unsigned mg_get_dpi_for_monitor(mg_monitor monitor);
/* Re-synchronises the engine's buffered output with the process's standard
 * streams (after a console was attached). */
MG_ENGINE_EXPORT void mg_resync_output_streams(void);

/* Plug-in side: a plug-in publishes its service objects under names that
 * the application looks up. `service` stays owned by the plug-in and must
 * live as long as the engine. */
MG_ENGINE_EXPORT void mg_plugin_registrar_publish(mg_plugin_registrar *registrar, const char *service_name,
                                                  void *service);

#ifdef __cplusplus
}
#endif

#endif
