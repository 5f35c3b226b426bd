// Test doubles of the two native plug-in libraries: each publishes one
// service object through the registrar the host hands it, which the test
// engine records. Built twice, once per plug-in (MOSSGATE_TEST_PLUGIN).
#include "mossgate/engine.h"

namespace {
int service = 0;
}

#define MOSSGATE_REGISTER_FUNCTION(name) extern "C" __declspec(dllexport) void name(mg_plugin_registrar *registrar)

#if MOSSGATE_TEST_PLUGIN == 1
MOSSGATE_REGISTER_FUNCTION(mossgate_audio_backend_plugin_register)
{
    mg_plugin_registrar_publish(registrar, "mossgate.audio_backend", &service);
}
#else
MOSSGATE_REGISTER_FUNCTION(mossgate_url_launcher_plugin_register)
{
    mg_plugin_registrar_publish(registrar, "mossgate.url_launcher", &service);
}
#endif
