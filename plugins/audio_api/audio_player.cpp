/*
 * Computes the levelling gain for an entry's loudness and holds the out-of-line destructors and
 * the list form of setQueue.
 */
#include "mossgate/audio_player.h"

#include <algorithm>
#include <cmath>

namespace mossgate::audio {

double levellingGainDb(const std::optional<Loudness> &loudness)
{
    if (!loudness || !std::isfinite(loudness->integratedLufs))
        return 0.0;
    // At -20 LUFS with a -4 dBTP peak, 4 dB is wanted but the ceiling allows 3, so the gain is 3
    // dB; with no peak, min(4, 0) gives 0.
    double gain = levellingTargetLufs - loudness->integratedLufs;
    if (loudness->truePeakDbtp && std::isfinite(*loudness->truePeakDbtp))
        gain = std::min(gain, levellingPeakCeilingDbtp - *loudness->truePeakDbtp);
    else
        gain = std::min(gain, 0.0);
    return std::min(gain, levellingMaxBoostDb);
}

StreamQueue::~StreamQueue() = default;

AudioPlayer::~AudioPlayer() = default;

QCoro::Task<> AudioPlayer::setQueue(QList<StreamSource> sources, int initialIndex, Duration initialPosition)
{
    return setStreamQueue(std::make_shared<const StreamSourceList>(std::move(sources)), initialIndex, initialPosition);
}

} // namespace mossgate::audio
