#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "home/home_list_models.h"
#include "home/home_screen_state.h"
#include "home/notice_queue.h"
#include "home/track_list_model.h"
#include "playback/radio_audio_handler.h"

// The controller's and the playback engine's types as the screens name them,
// so that the QML tools check the screens' bindings against them. They stay
// free of QML themselves; the screens never create them.
namespace mossgate::qml_types {

struct HomeScreenStateForeign {
    Q_GADGET
    QML_FOREIGN(mossgate::HomeScreenState)
    QML_NAMED_ELEMENT(HomeScreenState)
    QML_UNCREATABLE("The home screen's controller is made at start-up.")
};

struct MossgateAudioHandlerForeign {
    Q_GADGET
    QML_FOREIGN(mossgate::MossgateAudioHandler)
    QML_NAMED_ELEMENT(MossgateAudioHandler)
    QML_UNCREATABLE("The playback engine is made at start-up.")
};

struct NoticeQueueForeign {
    Q_GADGET
    QML_FOREIGN(mossgate::NoticeQueue)
    QML_NAMED_ELEMENT(NoticeQueue)
    QML_UNCREATABLE("The notices belong to the home screen's controller.")
};

struct TrackListModelForeign {
    Q_GADGET
    QML_FOREIGN(mossgate::TrackListModel)
    QML_ANONYMOUS
};

struct PlaylistVideoListModelForeign {
    Q_GADGET
    QML_FOREIGN(mossgate::PlaylistVideoListModel)
    QML_ANONYMOUS
};

struct ListenerProfileListModelForeign {
    Q_GADGET
    QML_FOREIGN(mossgate::ListenerProfileListModel)
    QML_ANONYMOUS
};

} // namespace mossgate::qml_types
