#include "readers/rar_audio_predictor.h"

#include <cstdlib>

namespace {

int32_t signedByte(uint32_t v) { return static_cast<int32_t>(static_cast<int8_t>(static_cast<uint8_t>(v))); }

}  // namespace

uint8_t rarPredictAudio(AudioChannel& ch, int32_t& channelDelta, uint32_t symbol) {
    // Wraps rather than overflows on members of several GiB.
    ch.count = static_cast<int32_t>(static_cast<uint32_t>(ch.count) + 1);
    ch.d4 = ch.d3;
    ch.d3 = ch.d2;
    ch.d2 = ch.lastDelta - ch.d1;
    ch.d1 = ch.lastDelta;

    const int32_t sum = 8 * ch.lastValue + ch.w1 * ch.d1 + ch.w2 * ch.d2 + ch.w3 * ch.d3 + ch.w4 * ch.d4 +
                        ch.w5 * channelDelta;
    // Arithmetic shift: rounds toward minus infinity.
    const uint32_t predicted = static_cast<uint32_t>(sum >> 3) & 0xFF;
    const uint32_t out = (predicted - symbol) & 0xFF;

    const int32_t d = signedByte(symbol) * 8;
    int32_t* e = ch.errorSum;
    e[0] += std::abs(d);
    e[1] += std::abs(d - ch.d1);
    e[2] += std::abs(d + ch.d1);
    e[3] += std::abs(d - ch.d2);
    e[4] += std::abs(d + ch.d2);
    e[5] += std::abs(d - ch.d3);
    e[6] += std::abs(d + ch.d3);
    e[7] += std::abs(d - ch.d4);
    e[8] += std::abs(d + ch.d4);
    e[9] += std::abs(d - channelDelta);
    e[10] += std::abs(d + channelDelta);

    ch.lastDelta = signedByte(out - static_cast<uint32_t>(ch.lastValue));
    channelDelta = ch.lastDelta;
    ch.lastValue = static_cast<int32_t>(out);

    if ((static_cast<uint32_t>(ch.count) & 0x1F) == 0) {
        int best = 0;
        for (int i = 1; i < 11; i++)
            if (e[i] < e[best]) best = i;
        for (int i = 0; i < 11; i++) e[i] = 0;
        // Odd indexes lower a weight, even ones raise it; a weight moves only
        // from -16 or above downward and from below 16 upward.
        if (best > 0) {
            int32_t* w[5] = {&ch.w1, &ch.w2, &ch.w3, &ch.w4, &ch.w5};
            int32_t& weight = *w[(best - 1) / 2];
            if (best & 1) {
                if (weight >= -16) weight--;
            } else {
                if (weight < 16) weight++;
            }
        }
    }
    return static_cast<uint8_t>(out);
}
