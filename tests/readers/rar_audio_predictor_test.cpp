// The audio predictor: prediction arithmetic, error sums and weight adaptation.
#include <gtest/gtest.h>

#include "readers/rar_audio_predictor.h"

// Sets up AudioChannel state by hand, calls rarPredictAudio with one symbol and checks the byte
// returned and the state left behind. The prediction is a weighted sum shifted right by three, and
// the symbol is subtracted from it modulo 256. The delta argument goes in as the previous
// channel's change and comes out as this one's, so the order of calls matters. Every 32nd byte of
// a channel also adjusts its weights from the error sums.
TEST(AudioPredictor, FirstByteAfterResetIsTheNegatedSymbol) {
    for (uint32_t s : {0u, 1u, 128u, 255u}) {
        AudioChannel ch{};
        int32_t delta = 0;
        EXPECT_EQ(static_cast<uint8_t>(0 - s), rarPredictAudio(ch, delta, s)) << s;
    }
}

TEST(AudioPredictor, PredictionShiftsHistoryAndSumsErrors) {
    AudioChannel ch{};
    ch.w1 = 3;
    ch.w2 = -2;
    ch.w3 = 1;
    ch.w4 = 0;
    ch.w5 = 4;
    ch.d1 = 5;
    ch.d2 = -3;
    ch.d3 = 2;
    ch.d4 = 7;
    ch.lastDelta = -4;
    ch.lastValue = 100;
    int32_t delta = 6;
    // Sum = 800 - 12 + 18 - 3 + 0 + 24 = 827; p = 103; 103 - 10 = 93.
    EXPECT_EQ(93, rarPredictAudio(ch, delta, 10));
    // The history shifts before the sum is taken: d1 takes the old lastDelta, d2 becomes -4 - 5 =
    // -9, and d3 and d4 take the old d2 and d3.
    EXPECT_EQ(-4, ch.d1);
    EXPECT_EQ(-9, ch.d2);
    EXPECT_EQ(-3, ch.d3);
    EXPECT_EQ(2, ch.d4);
    // The symbol times 8 is 80. Entry 0 is its size; the later pairs are the sizes of 80 minus and
    // 80 plus d1, d2, d3, d4 and the incoming delta, for example 80 + 9 = 89 and 80 - 9 = 71.
    const int32_t sums[11] = {80, 84, 76, 89, 71, 83, 77, 78, 82, 74, 86};
    for (int i = 0; i < 11; i++) EXPECT_EQ(sums[i], ch.errorSum[i]) << i;
    // The new value less the old one: 93 - 100.
    EXPECT_EQ(-7, ch.lastDelta);
    EXPECT_EQ(-7, delta);
    EXPECT_EQ(93, ch.lastValue);
    EXPECT_EQ(1, ch.count);
}

TEST(AudioPredictor, NegativeSumRoundsDownAndHighSymbolsCountNegative) {
    AudioChannel ch{};
    ch.w1 = 1;
    ch.lastDelta = -3;
    int32_t delta = 0;
    // Sum -3 shifts to -1, so p = 255.
    EXPECT_EQ(255, rarPredictAudio(ch, delta, 0));

    AudioChannel fresh{};
    int32_t d2 = 0;
    EXPECT_EQ(56, rarPredictAudio(fresh, d2, 200));
    EXPECT_EQ(448, fresh.errorSum[0]);  // D = -56 * 8
    EXPECT_EQ(56, fresh.lastDelta);
}

TEST(AudioPredictor, SmallestSumMovesOneWeightWithinItsBounds) {
    struct Case {
        int index;
        int start;
        int expected;
    };
    // Odd indexes lower a weight and even ones raise it. Weights stay within -17 to 16, so a start
    // at either end does not move outwards.
    const Case cases[] = {
        {1, 0, -1},   {2, 0, 1},    {1, -16, -17}, {1, -17, -17}, {2, 16, 16},   {2, 15, 16},
        {3, 5, 4},    {4, 5, 6},    {5, -3, -4},   {6, -3, -2},   {7, 16, 15},   {8, -17, -16},
        {9, 0, -1},   {10, 0, 1},   {10, 16, 16},  {9, -17, -17},
    };
    for (const Case& c : cases) {
        AudioChannel ch{};
        int32_t* w[5] = {&ch.w1, &ch.w2, &ch.w3, &ch.w4, &ch.w5};
        // Indexes 1 and 2 belong to w1, 3 and 4 to w2, and so on up to 9 and 10 for w5.
        int32_t& weight = *w[(c.index - 1) / 2];
        weight = c.start;
        // The call counts this byte as the 32nd, which triggers the adaptation.
        ch.count = 31;
        for (int i = 0; i < 11; i++) ch.errorSum[i] = i == c.index ? 0 : 1000;
        int32_t delta = 0;
        rarPredictAudio(ch, delta, 0);  // all terms 0: the sums do not move
        EXPECT_EQ(c.expected, weight) << "index " << c.index << " from " << c.start;
        // Adapting also clears the sums, so the next 32 bytes are judged afresh.
        for (int i = 0; i < 11; i++) EXPECT_EQ(0, ch.errorSum[i]);
        int32_t* others[5] = {&ch.w1, &ch.w2, &ch.w3, &ch.w4, &ch.w5};
        for (int k = 0; k < 5; k++)
            if (others[k] != &weight) {
                EXPECT_EQ(0, *others[k]);
            }
    }
}

TEST(AudioPredictor, TiesGoToTheLowerIndexAndAdaptOnlyEvery32Bytes) {
    AudioChannel ch{};
    ch.count = 31;
    for (int i = 0; i < 11; i++) ch.errorSum[i] = 7;
    int32_t delta = 0;
    rarPredictAudio(ch, delta, 0);
    // Index 0 wins the tie and stands for no change. The OR is zero only if all five weights are.
    EXPECT_EQ(0, ch.w1 | ch.w2 | ch.w3 | ch.w4 | ch.w5);
    for (int i = 0; i < 11; i++) EXPECT_EQ(0, ch.errorSum[i]);

    AudioChannel later{};
    later.count = 32;
    later.errorSum[0] = 1000;
    rarPredictAudio(later, delta, 0);  // byte 33: no adaptation
    EXPECT_EQ(0, later.w1);
    EXPECT_EQ(1000, later.errorSum[0]);

    // Tie between 3 and 4 with 0 dearer: index 3 wins.
    AudioChannel tie{};
    tie.count = 63;
    for (int i = 0; i < 11; i++) tie.errorSum[i] = 50;
    tie.errorSum[3] = tie.errorSum[4] = 10;
    rarPredictAudio(tie, delta, 0);
    EXPECT_EQ(-1, tie.w2);
}

TEST(AudioPredictor, ChannelDeltaLinksTheChannels) {
    AudioChannel ch0{}, ch1{};
    ch1.w5 = 8;
    int32_t delta = 0;
    EXPECT_EQ(5, rarPredictAudio(ch0, delta, 251));
    EXPECT_EQ(5, delta);
    // Channel 1's prediction is 8 * 5 >> 3 = 5.
    EXPECT_EQ(5, rarPredictAudio(ch1, delta, 0));
    EXPECT_EQ(5, delta);
    // Now 8 x lastValue 5 + 8 x channelDelta 5 = 80, so p = 10.
    EXPECT_EQ(10, rarPredictAudio(ch1, delta, 0));
}
