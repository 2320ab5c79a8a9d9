#pragma once
// What the photographer judges a picture by, computed without widgets so the
// live view worker, the review loader and the command line share it: the
// RGB and luminance histogram with the shares of clipped highlights and
// blocked shadows, and focus peaking (strong edges tinted).
//
// Pictures are 24-bit rows in blue-green-red order with a pitch, as the live
// view bitmap and FreeImage hold them; the order of the rows does not matter.
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

class CLiveViewBitmap;

// Rows of a 24-bit blue-green-red picture.
struct CBgrPicture
{
    uint8_t* Bits = nullptr;
    int Width = 0;
    int Height = 0;
    int Pitch = 0;

    bool IsEmpty() const { return !Bits || Width <= 0 || Height <= 0; }
    uint8_t* Row(int y) const { return Bits + size_t(y) * size_t(Pitch); }
};

CBgrPicture PictureOf(CLiveViewBitmap& image);

struct CHistogram
{
    static constexpr int kLevels = 256;
    // A pixel with any channel at or above this level has lost highlight
    // detail (JPEG rounding leaves a saturated area at 254 here and there).
    static constexpr int kClippedLevel = 254;
    // A pixel with every channel at or below this level has lost its shadow
    // detail.
    static constexpr int kBlockedLevel = 1;

    std::array<uint32_t, kLevels> Red{};
    std::array<uint32_t, kLevels> Green{};
    std::array<uint32_t, kLevels> Blue{};
    std::array<uint32_t, kLevels> Luma{};
    // Pixels counted; 0 for no picture.
    uint32_t Pixels = 0;
    uint32_t Clipped = 0;
    uint32_t Blocked = 0;
    uint64_t LumaSum = 0;

    void Clear() { *this = CHistogram{}; }
    bool IsEmpty() const { return Pixels == 0; }
    // Mean luminance on the 0..255 scale.
    double MeanLuma() const { return Pixels ? double(LumaSum) / Pixels : 0.0; }
    // Shares of the pixels counted, in per cent.
    double ClippedPercent() const { return Pixels ? 100.0 * Clipped / Pixels : 0.0; }
    double BlockedPercent() const { return Pixels ? 100.0 * Blocked / Pixels : 0.0; }
    // The count of the fullest level of any channel (for scaling a drawing).
    uint32_t Peak() const;
};

// Luminance of a pixel (Rec. 709 weights, 0..255).
inline int Luma(int red, int green, int blue)
{
    return (54 * red + 183 * green + 19 * blue + 128) >> 8;
}

// Counts every step-th pixel of every step-th row (step 1: all of them).
void ComputeHistogram(const CBgrPicture& picture, CHistogram& histogram, int step = 1);
// The live histogram counts every third pixel of every third row: 30,000 of
// a 640 x 426 frame, the same shape at a ninth of the cost.
inline constexpr int kLiveHistogramStep = 3;

// "mean luminance 118.4, highlights clipped 0.8%, shadows blocked 2.1%": the
// command line's line per picture and the review pane's caption.
QString HistogramSummary(const CHistogram& histogram);

// Focus peaking: pixels where the green channel (most of the luminance)
// changes by at least threshold across the pixel, left to right plus top to
// bottom (0..510), are painted in the tint colour. The greens of the original
// picture are kept in the scratch rows while the tint moves down the picture,
// so the tint never feeds the edges below it.
struct CPeakingScratch
{
    // The greens of three rows and the marks of one.
    std::vector<uint8_t> Rows;
};

namespace peaking {
constexpr int kMinThreshold = 10;
constexpr int kMaxThreshold = 250;
constexpr int kDefaultThreshold = 60;
// Magenta: rare in the scenes photographed, unlike red or yellow.
constexpr uint8_t kTintBlue = 255, kTintGreen = 0, kTintRed = 255;
} // namespace peaking

// Returns the number of pixels tinted. The scratch rows grow once to the
// picture's width and are reused.
uint32_t TintFocusPeaks(const CBgrPicture& picture, int threshold, CPeakingScratch& scratch);

// The live view aids the worker applies to each decoded frame under the
// image lock: the histogram first (of the picture as the camera sent it),
// then the peaking tint. The switches may change on any thread at any time;
// the histogram is read under the image lock.
class CFrameAnalysis
{
public:
    std::atomic<bool> HistogramOn{false};
    std::atomic<bool> PeakingOn{false};
    std::atomic<int> PeakingThreshold{peaking::kDefaultThreshold};

    // The caller holds the image lock.
    void Apply(CLiveViewBitmap& image);

    // The histogram of the frame in the bitmap (empty while the histogram is
    // off). Guarded by the image lock.
    CHistogram Histogram;

private:
    CPeakingScratch Scratch;
};
