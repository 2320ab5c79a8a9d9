// Histogram, clipping shares and focus peaking on small pictures made here.
#include "display/ImageAnalysis.h"
#include "display/LiveViewBitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <numeric>
#include <vector>

namespace {

// A 24-bit picture with every pixel given by colour(x, y) as {blue, green, red}.
struct CFixture
{
    CFixture(int width, int height, const std::function<std::array<uint8_t, 3>(int, int)>& colour)
        : Width(width), Height(height), Pitch((width * 3 + 3) & ~3), Bits(size_t(Pitch) * height, 0xEE)
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const auto c = colour(x, y);
                std::copy(c.begin(), c.end(), Bits.begin() + y * Pitch + x * 3);
            }
    }
    CBgrPicture Picture() { return {Bits.data(), Width, Height, Pitch}; }
    const uint8_t* Pixel(int x, int y) const { return Bits.data() + y * Pitch + x * 3; }
    bool IsTint(int x, int y) const
    {
        const uint8_t* p = Pixel(x, y);
        return p[0] == peaking::kTintBlue && p[1] == peaking::kTintGreen && p[2] == peaking::kTintRed;
    }
    int Width, Height, Pitch;
    std::vector<uint8_t> Bits;
};

TEST(Histogram, FlatGreyFillsOneLevel)
{
    CFixture grey(7, 5, [](int, int) { return std::array<uint8_t, 3>{128, 128, 128}; });
    CHistogram h;
    ComputeHistogram(grey.Picture(), h);
    EXPECT_EQ(h.Pixels, 35u);
    for (const auto* counts : {&h.Red, &h.Green, &h.Blue, &h.Luma}) {
        EXPECT_EQ((*counts)[128], 35u);
        EXPECT_EQ(std::accumulate(counts->begin(), counts->end(), 0u), 35u);
    }
    EXPECT_DOUBLE_EQ(h.MeanLuma(), 128.0);
    EXPECT_EQ(h.Clipped, 0u);
    EXPECT_EQ(h.Blocked, 0u);
    EXPECT_EQ(HistogramSummary(h), "mean luminance 128.0, highlights clipped 0.0%, shadows blocked 0.0%");
}

TEST(Histogram, TwoLevelsGiveTheirSharesOfClippedAndBlocked)
{
    // 10 x 10: the top three rows white, the rest black.
    CFixture twoLevels(10, 10, [](int, int y) {
        const uint8_t v = y < 3 ? 255 : 0;
        return std::array<uint8_t, 3>{v, v, v};
    });
    CHistogram h;
    ComputeHistogram(twoLevels.Picture(), h);
    EXPECT_EQ(h.Luma[255], 30u);
    EXPECT_EQ(h.Luma[0], 70u);
    EXPECT_DOUBLE_EQ(h.ClippedPercent(), 30.0);
    EXPECT_DOUBLE_EQ(h.BlockedPercent(), 70.0);
    EXPECT_DOUBLE_EQ(h.MeanLuma(), 76.5);
    EXPECT_EQ(HistogramSummary(h), "mean luminance 76.5, highlights clipped 30.0%, shadows blocked 70.0%");

    // Every second pixel of every second row: 25 pixels, 10 of them white.
    ComputeHistogram(twoLevels.Picture(), h, 2);
    EXPECT_EQ(h.Pixels, 25u);
    EXPECT_EQ(h.Clipped, 10u);
}

TEST(Histogram, ClippedMeansAnyChannelAtTheTopBlockedEveryChannelAtTheBottom)
{
    struct Case { std::array<uint8_t, 3> bgr; bool clipped, blocked; };
    const Case cases[] = {
        {{0, 0, 255}, true, false},     // pure red: its red channel lost detail
        {{254, 10, 10}, true, false},   // blue at 254
        {{253, 253, 253}, false, false},
        {{1, 1, 1}, false, true},
        {{0, 0, 2}, false, false},      // a trace of red is still detail
        {{0, 0, 0}, false, true},
    };
    for (const Case& c : cases) {
        CFixture one(1, 1, [&](int, int) { return c.bgr; });
        CHistogram h;
        ComputeHistogram(one.Picture(), h);
        EXPECT_EQ(h.Clipped, c.clipped ? 1u : 0u) << int(c.bgr[0]) << "," << int(c.bgr[1]) << "," << int(c.bgr[2]);
        EXPECT_EQ(h.Blocked, c.blocked ? 1u : 0u) << int(c.bgr[0]) << "," << int(c.bgr[1]) << "," << int(c.bgr[2]);
    }
}

TEST(FocusPeaking, TintsTheEdgeOfAFixtureAndNothingOfAFlatFrame)
{
    // Black left of column 16, white from it: the change across columns 15
    // and 16 is 255.
    CFixture edge(32, 12, [](int x, int) {
        const uint8_t v = x < 16 ? 0 : 255;
        return std::array<uint8_t, 3>{v, v, v};
    });
    CPeakingScratch scratch;
    EXPECT_EQ(TintFocusPeaks(edge.Picture(), peaking::kDefaultThreshold, scratch), 2u * 10u);
    for (int y = 0; y < edge.Height; ++y)
        for (int x = 0; x < edge.Width; ++x) {
            const bool onEdge = (x == 15 || x == 16) && y >= 1 && y <= 10;
            EXPECT_EQ(edge.IsTint(x, y), onEdge) << x << "," << y;
        }

    // A soft edge (a step of 20 per column) stays below the default
    // threshold and is tinted once the threshold is lowered to it.
    CFixture soft(32, 6, [](int x, int) {
        const uint8_t v = uint8_t(std::min(255, x * 20));
        return std::array<uint8_t, 3>{v, v, v};
    });
    EXPECT_EQ(TintFocusPeaks(soft.Picture(), peaking::kDefaultThreshold, scratch), 0u);
    EXPECT_GT(TintFocusPeaks(soft.Picture(), 40, scratch), 0u);

    CFixture flat(32, 12, [](int, int) { return std::array<uint8_t, 3>{90, 120, 150}; });
    const std::vector<uint8_t> before = flat.Bits;
    EXPECT_EQ(TintFocusPeaks(flat.Picture(), peaking::kMinThreshold, scratch), 0u);
    EXPECT_EQ(flat.Bits, before);
}

TEST(FocusPeaking, LiveViewHistogramIsOfTheFrameBeforeItsTint)
{
    CLiveViewBitmap image;
    ASSERT_TRUE(image.Create(64, 48));
    for (int y = 0; y < 48; ++y) {
        auto* row = const_cast<uint8_t*>(image.GetScanLine(y));
        for (int x = 0; x < 64; ++x)
            row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2] = x < 32 ? 0 : 255;
    }
    CFrameAnalysis analysis;
    analysis.HistogramOn = true;
    analysis.PeakingOn = true;
    analysis.Apply(image);
    // Only black and white were counted, though the edge is magenta now.
    EXPECT_GT(analysis.Histogram.Pixels, 0u);
    EXPECT_EQ(analysis.Histogram.Luma[0] + analysis.Histogram.Luma[255], analysis.Histogram.Pixels);
    const uint8_t* edge = image.GetScanLine(20) + 31 * 3;
    EXPECT_EQ(edge[1], peaking::kTintGreen);
    EXPECT_EQ(edge[2], peaking::kTintRed);

    // Off: nothing counted, nothing tinted.
    analysis.HistogramOn = false;
    analysis.PeakingOn = false;
    auto* row = const_cast<uint8_t*>(image.GetScanLine(20));
    row[31 * 3 + 1] = 0;
    analysis.Apply(image);
    EXPECT_TRUE(analysis.Histogram.IsEmpty());
    EXPECT_EQ(image.GetScanLine(20)[31 * 3 + 1], 0);
}

} // namespace
