/* The contract between the engine and the application library it loads.
 *
 * The library exports two C functions:
 *   void mossgate_app_register_services(const mg_app_context *context);
 *     run first, before the entry, to register the library's own platform
 *     services;
 *   void mossgate_app_main(const mg_app_context *context);
 *     the default entry (another name can be given in the project), run from
 *     the engine's event loop after the host has registered its plug-ins.
 * The context stays valid for the engine's lifetime. */
#ifndef MOSSGATE_ENGINE_APP_H
#define MOSSGATE_ENGINE_APP_H

/* Marks the application library's two entry functions as exported, with
 * every compiler the library is built with (GCC and Clang, MinGW, MSVC). */
#if defined(_WIN32)
#define MG_APP_EXPORT __declspec(dllexport)
#else
#define MG_APP_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mg_app_context {
    void *engine; /* opaque; pass back to the functions below */
    int argument_count;
    const char *const *arguments; /* the entry arguments, UTF-8 */
    const char *assets_path;      /* absolute path of the asset folder, UTF-8 */
    /* The view the application draws into: a QQuickWindow*. */
    void *(*view_window)(void *engine);
    /* A service a plug-in published under `service_name`, or NULL. */
    void *(*lookup_service)(void *engine, const char *service_name);
    /* Number of frames the view has drawn so far. */
    unsigned long (*frames_drawn)(void *engine);
    /* Ends the host's message loop with `exit_code`: for an application
     * that cannot run at all and will never show a frame. */
    void (*request_exit)(void *engine, int exit_code);
} mg_app_context;

typedef void (*mg_app_register_services_function)(const mg_app_context *context);
typedef void (*mg_app_entry_function)(const mg_app_context *context);

#define MG_APP_REGISTER_SERVICES_SYMBOL "mossgate_app_register_services"
#define MG_APP_DEFAULT_ENTRY_SYMBOL "mossgate_app_main"

#ifdef __cplusplus
}
#endif

#endif
