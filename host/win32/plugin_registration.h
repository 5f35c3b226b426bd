// The registration functions of the two native plug-in libraries, which the
// host links at load time. Declared here rather than taken from the plug-ins'
// own headers, which bring in the plug-ins' C++ (Qt) interfaces; the host
// needs nothing but these C entry points.
#pragma once

#include "mossgate/engine.h"

#if defined(_MSC_VER) || defined(__MINGW32__)
#define MOSSGATE_PLUGIN_IMPORT __declspec(dllimport)
#else
#define MOSSGATE_PLUGIN_IMPORT
#endif

extern "C" {
MOSSGATE_PLUGIN_IMPORT void mossgate_audio_backend_plugin_register(mg_plugin_registrar *registrar);
MOSSGATE_PLUGIN_IMPORT void mossgate_url_launcher_plugin_register(mg_plugin_registrar *registrar);
}

namespace mossgate::host {

// The names under which the engine hands each plug-in its registrar.
inline constexpr const char *audioBackendPluginName = "MossgateAudioBackendPlugin";
inline constexpr const char *urlLauncherPluginName = "MossgateUrlLauncherPlugin";

} // namespace mossgate::host
