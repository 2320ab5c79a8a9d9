#include "display/ImageAnalysis.h"

#include "display/LiveViewBitmap.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

CBgrPicture PictureOf(CLiveViewBitmap& image)
{
    CBgrPicture picture;
    if (image.IsNull())
        return picture;
    picture.Bits = image.GetBits();
    picture.Width = image.GetWidth();
    picture.Height = image.GetHeight();
    picture.Pitch = image.GetPitch();
    return picture;
}

uint32_t CHistogram::Peak() const
{
    uint32_t peak = 0;
    for (int i = 0; i < kLevels; ++i)
        peak = std::max({peak, Red[i], Green[i], Blue[i], Luma[i]});
    return peak;
}

void ComputeHistogram(const CBgrPicture& picture, CHistogram& histogram, int step)
{
    histogram.Clear();
    if (picture.IsEmpty())
        return;
    step = std::max(1, step);
    uint32_t pixels = 0, clipped = 0, blocked = 0;
    uint64_t lumaSum = 0;
    for (int y = 0; y < picture.Height; y += step) {
        const uint8_t* p = picture.Row(y);
        const uint8_t* end = p + size_t(picture.Width) * 3;
        for (; p < end; p += 3 * step) {
            const int blue = p[0], green = p[1], red = p[2];
            ++histogram.Blue[blue];
            ++histogram.Green[green];
            ++histogram.Red[red];
            const int luma = Luma(red, green, blue);
            ++histogram.Luma[luma];
            lumaSum += uint32_t(luma);
            const int top = std::max(red, std::max(green, blue));
            clipped += top >= CHistogram::kClippedLevel;
            blocked += top <= CHistogram::kBlockedLevel;
            ++pixels;
        }
    }
    histogram.Pixels = pixels;
    histogram.Clipped = clipped;
    histogram.Blocked = blocked;
    histogram.LumaSum = lumaSum;
}

QString HistogramSummary(const CHistogram& histogram)
{
    return QStringLiteral("mean luminance %1, highlights clipped %2%, shadows blocked %3%")
        .arg(histogram.MeanLuma(), 0, 'f', 1)
        .arg(histogram.ClippedPercent(), 0, 'f', 1)
        .arg(histogram.BlockedPercent(), 0, 'f', 1);
}

namespace {

void GreensOf(const uint8_t* row, int width, uint8_t* greens)
{
    for (int x = 0; x < width; ++x)
        greens[x] = row[x * 3 + 1];
}

} // namespace

uint32_t TintFocusPeaks(const CBgrPicture& picture, int threshold, CPeakingScratch& scratch)
{
    // The outermost rows and columns have no neighbour on one side and are
    // never tinted.
    if (picture.IsEmpty() || picture.Width < 3 || picture.Height < 3)
        return 0;
    const int width = picture.Width;
    threshold = std::clamp(threshold, 1, 510);
    if (scratch.Above.size() < size_t(width))
        scratch.Above.resize(size_t(width));
    if (scratch.Here.size() < size_t(width))
        scratch.Here.resize(size_t(width));
    uint8_t* above = scratch.Above.data();
    uint8_t* here = scratch.Here.data();
    GreensOf(picture.Row(0), width, above);
    GreensOf(picture.Row(1), width, here);

    uint32_t tinted = 0;
    for (int y = 1; y + 1 < picture.Height; ++y) {
        uint8_t* row = picture.Row(y);
        // The row below is not tinted yet: its pixels are the camera's.
        const uint8_t* below = picture.Row(y + 1) + 1;
        for (int x = 1; x + 1 < width; ++x) {
            const int across = std::abs(int(here[x + 1]) - int(here[x - 1]));
            const int down = std::abs(int(below[x * 3]) - int(above[x]));
            if (across + down >= threshold) {
                uint8_t* p = row + x * 3;
                p[0] = peaking::kTintBlue;
                p[1] = peaking::kTintGreen;
                p[2] = peaking::kTintRed;
                ++tinted;
            }
        }
        std::swap(above, here);
        GreensOf(picture.Row(y + 1), width, here);
    }
    return tinted;
}

void CFrameAnalysis::Apply(CLiveViewBitmap& image)
{
    const CBgrPicture picture = PictureOf(image);
    if (HistogramOn)
        ComputeHistogram(picture, Histogram, 2);
    else
        Histogram.Pixels = 0;
    if (PeakingOn)
        TintFocusPeaks(picture, PeakingThreshold, Scratch);
}
