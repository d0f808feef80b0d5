#include "readers/rar_audio_predictor.h"

#include <cstdlib>

namespace {

int32_t signedByte(uint32_t v) { return static_cast<int32_t>(static_cast<int8_t>(static_cast<uint8_t>(v))); }

// The five inputs of the prediction, each with its weight.
constexpr int INPUTS = 5;
int32_t AudioChannel::* const WEIGHTS[INPUTS] = {&AudioChannel::w1, &AudioChannel::w2, &AudioChannel::w3,
                                                  &AudioChannel::w4, &AudioChannel::w5};

// One error sum: what the error would have been with one input's weight a
// step lower (sign -1: |D - input|) or higher (sign +1: |D + input|); the
// first row moves no weight (|D|). Every 32 samples the row with the least
// sum moves its weight that way, from -16 or above downward and from below
// 16 upward.
struct ErrorRow {
    int input;  // -1: none
    int sign;
};

constexpr ErrorRow ERROR_ROWS[AUDIO_ERROR_SUMS] = {
    {-1, 0}, {0, -1}, {0, 1}, {1, -1}, {1, 1}, {2, -1}, {2, 1}, {3, -1}, {3, 1}, {4, -1}, {4, 1},
};

void adaptWeight(AudioChannel& ch, const ErrorRow& row) {
    if (row.input < 0) return;
    int32_t& weight = ch.*WEIGHTS[row.input];
    if (row.sign < 0) {
        if (weight >= -16) weight--;
    } else {
        if (weight < 16) weight++;
    }
}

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
    const int32_t inputs[INPUTS] = {ch.d1, ch.d2, ch.d3, ch.d4, channelDelta};
    int32_t* e = ch.errorSum;
    for (int i = 0; i < AUDIO_ERROR_SUMS; i++) {
        const ErrorRow& row = ERROR_ROWS[i];
        e[i] += std::abs(row.input < 0 ? d : d + row.sign * inputs[row.input]);
    }

    ch.lastDelta = signedByte(out - static_cast<uint32_t>(ch.lastValue));
    channelDelta = ch.lastDelta;
    ch.lastValue = static_cast<int32_t>(out);

    if ((static_cast<uint32_t>(ch.count) & 0x1F) == 0) {
        int best = 0;
        for (int i = 1; i < AUDIO_ERROR_SUMS; i++)
            if (e[i] < e[best]) best = i;
        for (int i = 0; i < AUDIO_ERROR_SUMS; i++) e[i] = 0;
        adaptWeight(ch, ERROR_ROWS[best]);
    }
    return static_cast<uint8_t>(out);
}
