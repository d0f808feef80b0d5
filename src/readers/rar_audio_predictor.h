// The adaptive predictor of RAR 2.0 audio blocks.
#pragma once

#include <cstdint>

constexpr int AUDIO_ERROR_SUMS = 11;

// State of one audio channel. The weights stay within -17..16.
struct AudioChannel {
    int32_t w1, w2, w3, w4, w5;
    int32_t d1, d2, d3, d4;
    int32_t lastDelta;
    int32_t errorSum[AUDIO_ERROR_SUMS];
    int32_t count;
    int32_t lastValue;
};

// Turns a decoded difference symbol (0..255) into the channel's next output
// byte and adapts the channel. channelDelta is shared by all channels.
uint8_t rarPredictAudio(AudioChannel& ch, int32_t& channelDelta, uint32_t symbol);
