// The stand-in backend's player: a queue player that plays silence in real
// time. See CMakeLists.txt.
#pragma once

#include "mossgate/audio_player.h"

#if defined(_WIN32)
#if defined(MG_STANDIN_AUDIO_BUILDING)
#define MG_STANDIN_AUDIO_EXPORT __declspec(dllexport)
#else
#define MG_STANDIN_AUDIO_EXPORT __declspec(dllimport)
#endif
#else
#define MG_STANDIN_AUDIO_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
// A new silent player, owned by the caller; its notifications come on the
// calling thread.
typedef mossgate::audio::AudioPlayer *(*mossgate_standin_audio_create_player_function)(void);
MG_STANDIN_AUDIO_EXPORT mossgate::audio::AudioPlayer *mossgate_standin_audio_create_player(void);
}

// The name the plug-in resolves in the library.
#define MOSSGATE_STANDIN_AUDIO_CREATE_PLAYER_SYMBOL "mossgate_standin_audio_create_player"
