#pragma once

// The engine's registrar, opaque: the plug-in links the engine privately, so
// that including this needs none of the engine's headers.
typedef struct mg_plugin_registrar mg_plugin_registrar;

#if defined(_WIN32)
#if defined(MG_AUDIO_BACKEND_BUILDING)
#define MG_AUDIO_BACKEND_EXPORT __declspec(dllexport)
#else
#define MG_AUDIO_BACKEND_EXPORT __declspec(dllimport)
#endif
#else
#define MG_AUDIO_BACKEND_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
// Publishes the audio backend (a mossgate::audio::AudioBackendService) under
// mossgate::audio::audioBackendServiceName. The service lives as long as the
// process; it readies its decoders only when the application asks it to.
MG_AUDIO_BACKEND_EXPORT void mossgate_audio_backend_plugin_register(mg_plugin_registrar *registrar);
}
