/*
 * Works directly on the pixels of a 24-bit picture: one pass counts levels into a histogram,
 * another paints strong edges in the tint colour. CFrameAnalysis::Apply runs both on a live view
 * frame through the view that PictureOf makes of the bitmap. The count has to come first, because
 * the tint overwrites the same pixels. Edge finding copies the greens of three neighbouring rows
 * into scratch memory, so it compares original values although the rows above are already painted.
 */
#include "display/ImageAnalysis.h"

#include "display/LiveViewBitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

// The result points into the bitmap's own memory, so it holds only until the next Create or
// Destroy. Row 0 is the bottom row of the picture.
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
    // A step of 0 would never advance the loops below.
    step = std::max(1, step);
    // Neighbouring pixels mostly fall into the same levels, and each count
    // would wait for the one before; two sets of counts, taken in turn, halve
    // that wait. Blue, green, red, luminance in each.
    uint32_t counts[2][4][CHistogram::kLevels] = {};
    uint32_t pixels = 0, clipped = 0, blocked = 0;
    uint64_t lumaSum = 0;
    for (int y = 0; y < picture.Height; y += step) {
        const uint8_t* p = picture.Row(y);
        // The end comes from the width, not the pitch, so padding bytes are not counted as pixels.
        const uint8_t* end = p + size_t(picture.Width) * 3;
        for (int set = 0; p < end; p += 3 * step, set ^= 1) {
            const int blue = p[0], green = p[1], red = p[2];
            // The weights add up to 256, so white gives (256 * 255 + 128) >> 8 = 255 and the index
            // stays inside the table.
            const int luma = Luma(red, green, blue);
            ++counts[set][0][blue];
            ++counts[set][1][green];
            ++counts[set][2][red];
            ++counts[set][3][luma];
            lumaSum += uint32_t(luma);
            const int top = std::max(red, std::max(green, blue));
            // Each comparison adds 0 or 1. The largest channel settles both: at 254 or more at
            // least one channel is clipped, at 1 or less all three are dark.
            clipped += top >= CHistogram::kClippedLevel;
            blocked += top <= CHistogram::kBlockedLevel;
            ++pixels;
        }
    }
    for (int level = 0; level < CHistogram::kLevels; ++level) {
        histogram.Blue[level] = counts[0][0][level] + counts[1][0][level];
        histogram.Green[level] = counts[0][1][level] + counts[1][1][level];
        histogram.Red[level] = counts[0][2][level] + counts[1][2][level];
        histogram.Luma[level] = counts[0][3][level] + counts[1][3][level];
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

// 1 where the change across the pixel reaches the threshold. Plain loops over
// contiguous rows, which the compiler turns into vector code.
void MarkEdges(const uint8_t* above, const uint8_t* here, const uint8_t* below, int width, int threshold,
               uint8_t* marks)
{
    // With 100 and 140 to the left and right, and 90 and 115 above and below, the sum is 40 + 25 =
    // 65, which a threshold of 60 marks.
    for (int x = 1; x + 1 < width; ++x) {
        const int across = std::abs(int(here[x + 1]) - int(here[x - 1]));
        const int down = std::abs(int(below[x]) - int(above[x]));
        marks[x] = uint8_t(across + down >= threshold);
    }
}

uint32_t TintMarked(uint8_t* row, const uint8_t* marks, int first, int end)
{
    uint32_t tinted = 0;
    for (int x = first; x < end; ++x)
        if (marks[x]) {
            uint8_t* p = row + x * 3;
            p[0] = peaking::kTintBlue;
            p[1] = peaking::kTintGreen;
            p[2] = peaking::kTintRed;
            ++tinted;
        }
    return tinted;
}

uint32_t TintMarkedRow(uint8_t* row, const uint8_t* marks, int width)
{
    uint32_t tinted = 0;
    // Column 0 and the last column stay out. For a width of 20 the blocks start at 1 and 9, and
    // the tail covers 17 and 18.
    int x = 1;
    // Most of a picture is not an edge: skip eight unmarked pixels at a time.
    for (; x + 8 < width; x += 8) {
        uint64_t eight;
        // Copied rather than read through a cast pointer, as marks + x need not be aligned for a
        // 64-bit read.
        std::memcpy(&eight, marks + x, sizeof eight);
        if (eight != 0)
            tinted += TintMarked(row, marks, x, x + 8);
    }
    return tinted + TintMarked(row, marks, x, width - 1);
}

} // namespace

uint32_t TintFocusPeaks(const CBgrPicture& picture, int threshold, CPeakingScratch& scratch)
{
    // The outermost rows and columns have no neighbour on one side and are
    // never tinted.
    if (picture.IsEmpty() || picture.Width < 3 || picture.Height < 3)
        return 0;
    const int width = picture.Width;
    const size_t needed = size_t(width) * 4;
    // Grows only, so a narrower picture uses the front part. Resizing may move the memory, hence
    // the row pointers are taken afterwards.
    if (scratch.Rows.size() < needed)
        scratch.Rows.resize(needed);
    uint8_t* above = scratch.Rows.data();
    uint8_t* here = above + width;
    uint8_t* below = here + width;
    uint8_t* marks = below + width;
    marks[0] = marks[width - 1] = 0;
    GreensOf(picture.Row(0), width, above);
    GreensOf(picture.Row(1), width, here);

    uint32_t tinted = 0;
    for (int y = 1; y + 1 < picture.Height; ++y) {
        // The row below is not tinted yet: its greens are the camera's.
        GreensOf(picture.Row(y + 1), width, below);
        // Two differences of at most 255 add up to 510; a threshold of 0 would mark every inner
        // pixel.
        MarkEdges(above, here, below, width, std::clamp(threshold, 1, 510), marks);
        tinted += TintMarkedRow(picture.Row(y), marks, width);
        // Rotates the three buffers instead of copying them. The row just tinted becomes the one
        // above with its greens from before the tint, and the oldest buffer is refilled next.
        uint8_t* done = above;
        above = here;
        here = below;
        below = done;
    }
    return tinted;
}

void CFrameAnalysis::Apply(CLiveViewBitmap& image)
{
    const CBgrPicture picture = PictureOf(image);
    // When switched off, a pixel count of 0 is enough to make the histogram report itself empty;
    // the level counts keep their old values.
    if (HistogramOn)
        ComputeHistogram(picture, Histogram, kLiveHistogramStep);
    else
        Histogram.Pixels = 0;
    if (PeakingOn)
        TintFocusPeaks(picture, PeakingThreshold, Scratch);
}
