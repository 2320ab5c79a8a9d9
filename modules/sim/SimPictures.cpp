/*
 * Builds images out of clipped rectangles: circles, rings and letters all come down to
 * CCanvas::FillRect, which turns top-down coordinates into FreeImage's bottom-up rows. A test card
 * or live view frame is drawn on a canvas, can be exposed or softened in place, and leaves as
 * bytes through EncodeJpeg or RasterRgb. The live view renderer keeps a background painted by its
 * constructor and one frame canvas that each call overwrites, so calls on the same renderer must
 * not overlap. A failed allocation shows as an invalid canvas, which the drawing code skips.
 */
#include "sim/SimPictures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace simcam {

namespace {

// 5x7 dot font: seven rows of five bits, the top bit on the left.
struct SGlyph
{
    char ch;
    uint8_t rows[7];
};

// 'L' is six rows of 0x10, the leftmost dot, and a last row of 0x1F, which lights five dots.
// Letters are stored as capitals, and there is no entry for the space.
const SGlyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
    {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}}, {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
};

// Folds a-z to capitals, then searches the table from the start. Null means the font has no such
// character, which CCanvas::Text turns into an empty cell.
const SGlyph* FindGlyph(char ch)
{
    if (ch >= 'a' && ch <= 'z')
        ch = static_cast<char>(ch - 'a' + 'A');
    for (const SGlyph& glyph : kGlyphs) {
        if (glyph.ch == ch)
            return &glyph;
    }
    return nullptr;
}

struct SColour
{
    uint8_t r, g, b;
};

// Shared by the test card and the live view background. Both loops run over indexes 0 to 7, so
// removing an entry means changing them too.
const SColour kBars[] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                         {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};

// Encodes through a FreeImage memory stream that is closed on success and failure alike. On
// failure the result is false and out stays empty, so a caller cannot pick up the bytes of an
// earlier picture.
bool SaveToMemory(FIBITMAP* dib, FREE_IMAGE_FORMAT format, int flags, std::vector<uint8_t>& out)
{
    out.clear();
    if (!dib)
        return false;
    FIMEMORY* memory = FreeImage_OpenMemory(nullptr, 0);
    if (!memory)
        return false;
    bool ok = FreeImage_SaveToMemory(format, dib, memory, flags) != FALSE;
    BYTE* data = nullptr;
    DWORD size = 0;
    // The acquired buffer belongs to the memory stream, so its bytes are copied out before the
    // stream is closed.
    if (ok && FreeImage_AcquireMemory(memory, &data, &size) && data && size > 0)
        out.assign(data, data + size);
    else
        ok = false;
    FreeImage_CloseMemory(memory);
    return ok;
}

} // namespace

// ---- CCanvas ----

CCanvas::CCanvas(uint32_t width, uint32_t height) : m_width(width), m_height(height)
{
    // A failed allocation leaves m_dib null while the width and height keep their values, so test
    // IsValid() before using Bitmap().
    m_dib = FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 24);
}

CCanvas::~CCanvas()
{
    if (m_dib)
        FreeImage_Unload(m_dib);
}

// Clips the rectangle to the canvas, so callers may pass positions partly or wholly outside it.
// The other shapes and the text rely on this and do no clipping of their own.
void CCanvas::FillRect(int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
    if (!m_dib)
        return;
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    // The right and lower edges come from the unclipped x and y, so a rectangle that starts
    // outside loses that part instead of moving inwards. With x = -10 and w = 40, columns 0 to 29
    // are filled.
    const int x1 = std::min<int>(static_cast<int>(m_width), x + w);
    const int y1 = std::min<int>(static_cast<int>(m_height), y + h);
    if (x0 >= x1 || y0 >= y1)
        return;
    for (int row = y0; row < y1; ++row) {
        // FreeImage keeps the bottom row first.
        BYTE* line = FreeImage_GetScanLine(m_dib, static_cast<int>(m_height) - 1 - row);
        for (int col = x0; col < x1; ++col) {
            BYTE* pixel = line + col * 3;
            pixel[FI_RGBA_RED] = r;
            pixel[FI_RGBA_GREEN] = g;
            pixel[FI_RGBA_BLUE] = b;
        }
    }
}

void CCanvas::FillCircle(int cx, int cy, int radius, uint8_t r, uint8_t g, uint8_t b)
{
    for (int dy = -radius; dy <= radius; ++dy) {
        int dx = 0;
        while ((dx + 1) * (dx + 1) + dy * dy <= radius * radius)
            ++dx;
        FillRect(cx - dx, cy + dy, 2 * dx + 1, 1, r, g, b);
    }
}

// Works row by row like FillCircle, but leaves out the part inside an inner circle of radius -
// thickness. A thickness of at least the radius gives an inner radius of 0 and so a full disc.
void CCanvas::Ring(int cx, int cy, int radius, int thickness, uint8_t r, uint8_t g, uint8_t b)
{
    const int inner = std::max(0, radius - thickness);
    for (int dy = -radius; dy <= radius; ++dy) {
        int outerDx = 0;
        while ((outerDx + 1) * (outerDx + 1) + dy * dy <= radius * radius)
            ++outerDx;
        // Rows above and below the hole are one unbroken line.
        if (dy * dy >= inner * inner) {
            FillRect(cx - outerDx, cy + dy, 2 * outerDx + 1, 1, r, g, b);
            continue;
        }
        // innerDx is the last column that still belongs to the hole. With radius 5, thickness 2
        // and dy 0, outerDx is 5 and innerDx 3, so columns -5 and -4 are drawn on the left, and 4
        // and 5 on the right.
        int innerDx = 0;
        while ((innerDx + 1) * (innerDx + 1) + dy * dy <= inner * inner)
            ++innerDx;
        FillRect(cx - outerDx, cy + dy, outerDx - innerDx, 1, r, g, b);
        FillRect(cx + innerDx + 1, cy + dy, outerDx - innerDx, 1, r, g, b);
    }
}

// A character takes five dots plus one dot of gap, and the gap after the last one is taken off.
// Nine characters at scale 2 give 9 * 12 - 2 = 106 pixels. This must stay in step with the cursor
// advance in Text, or centred texts shift.
int CCanvas::TextWidth(int scale, const std::string& text)
{
    return static_cast<int>(text.size()) * 6 * scale - scale;
}

int CCanvas::Text(int x, int y, int scale, const std::string& text, uint8_t r, uint8_t g, uint8_t b)
{
    int cursor = x;
    for (char ch : text) {
        if (const SGlyph* glyph = FindGlyph(ch)) {
            for (int row = 0; row < 7; ++row) {
                for (int col = 0; col < 5; ++col) {
                    if (glyph->rows[row] & (0x10 >> col))
                        FillRect(cursor + col * scale, y + row * scale, scale, scale, r, g, b);
                }
            }
        }
        // The cursor moves on for characters without a glyph too, which is how spaces come about.
        cursor += 6 * scale;
    }
    return cursor - x - scale;
}

void CCanvas::CopyFrom(const CCanvas& other)
{
    CopyFrom(other.m_dib);
}

void CCanvas::CopyFrom(FIBITMAP* other)
{
    // The copy below takes the whole pixel buffer in one go, so size, depth and bytes per row must
    // match exactly. On a mismatch the canvas silently keeps its old pixels.
    if (!m_dib || !other || FreeImage_GetWidth(other) != m_width || FreeImage_GetHeight(other) != m_height ||
        FreeImage_GetBPP(other) != 24 || FreeImage_GetPitch(other) != FreeImage_GetPitch(m_dib))
        return;
    std::memcpy(FreeImage_GetBits(m_dib), FreeImage_GetBits(other), size_t(FreeImage_GetPitch(m_dib)) * m_height);
}

// ---- Pictures ----

void DrawTestCard(CCanvas& canvas, const std::string& cameraName, uint32_t shot, std::time_t when)
{
    const int w = static_cast<int>(canvas.Width());
    const int h = static_cast<int>(canvas.Height());
    const int barsHeight = h * 2 / 3;
    for (int i = 0; i < 8; ++i) {
        // Both edges are computed from the full width, so rounding leaves no gap between bars and
        // the last one ends at w. At w = 100 the first bar covers 0 to 11 and the second 12 to 24.
        const int x0 = w * i / 8, x1 = w * (i + 1) / 8;
        canvas.FillRect(x0, 0, x1 - x0, barsHeight, kBars[i].r, kBars[i].g, kBars[i].b);
    }
    canvas.FillRect(0, barsHeight, w, h - barsHeight, 40, 40, 48);
    // Grey ramp in 16 steps.
    const int rampTop = barsHeight + (h - barsHeight) / 8;
    const int rampHeight = std::max(1, (h - barsHeight) / 5);
    for (int i = 0; i < 16; ++i) {
        const int x0 = w * i / 16, x1 = w * (i + 1) / 16;
        // Steps of 17 reach both ends of the range exactly: 0 * 17 = 0 and 15 * 17 = 255.
        const uint8_t level = static_cast<uint8_t>(i * 17);
        canvas.FillRect(x0, rampTop, x1 - x0, rampHeight, level, level, level);
    }
    // Target in the middle of the bars.
    const int radius = std::max(4, std::min(w, barsHeight) / 3);
    canvas.Ring(w / 2, barsHeight / 2, radius, std::max(2, radius / 20), 255, 255, 255);
    canvas.FillRect(w / 2 - radius, barsHeight / 2 - 1, 2 * radius, 3, 255, 255, 255);
    canvas.FillRect(w / 2 - 1, barsHeight / 2 - radius, 3, 2 * radius, 255, 255, 255);

    char shotText[32];
    std::snprintf(shotText, sizeof shotText, "SHOT %04u", static_cast<unsigned>(shot));
    char timeText[32];
    std::tm local{};
    localtime_r(&when, &local);
    std::strftime(timeText, sizeof timeText, "%Y-%m-%d %H:%M:%S", &local);

    // Texts on a dark box, sized to the card.
    const int scale = std::max(1, w / 110);
    const int lineHeight = 9 * scale;
    // The time is the text the box is sized for. At w = 1200 the scale is 10, its 19 characters
    // take 1130 pixels and the box is 1170 wide.
    const int boxWidth = std::min(w, CCanvas::TextWidth(scale, timeText) + 4 * scale);
    const int boxHeight = 3 * lineHeight + 3 * scale;
    const int boxX = (w - boxWidth) / 2;
    const int boxY = std::max(0, barsHeight / 2 - boxHeight / 2);
    canvas.FillRect(boxX, boxY, boxWidth, boxHeight, 0, 0, 0);
    const std::string lines[3] = {cameraName, shotText, timeText};
    for (int i = 0; i < 3; ++i) {
        const int textWidth = CCanvas::TextWidth(scale, lines[i]);
        // A name wider than the box starts at the box's left edge and runs on to the right, where
        // FillRect cuts it at the canvas edge.
        canvas.Text(boxX + std::max(0, (boxWidth - textWidth) / 2), boxY + 2 * scale + i * lineHeight, scale,
                    lines[i], 255, 255, 255);
    }
}

// Changes the canvas in place. A pixel depends on nothing but its own old value, so the result can
// be looked up instead of computed per pixel, and the order of the rows does not matter.
void ApplyExposure(CCanvas& canvas, double stops, float redGain, float greenGain, float blueGain)
{
    if (!canvas.IsValid())
        return;
    // One table per channel: to linear light, scaled, back (gamma 2.2).
    const float gains[3] = {redGain, greenGain, blueGain};
    BYTE table[3][256];
    const double scale = std::exp2(stops);
    for (int channel = 0; channel < 3; ++channel) {
        for (int value = 0; value < 256; ++value) {
            const double linear = std::pow(value / 255.0, 2.2) * scale * gains[channel];
            // Light above full scale is cut to 1.0, so bright areas turn white as in an
            // overexposed picture. One stop up with gain 1 takes 128 to about 0.22 in linear
            // light, doubled to 0.44, and back to 175.
            table[channel][value] = BYTE(std::lround(255.0 * std::pow(std::min(1.0, linear), 1 / 2.2)));
        }
    }
    for (uint32_t row = 0; row < canvas.Height(); ++row) {
        BYTE* pixel = FreeImage_GetScanLine(canvas.Bitmap(), int(row));
        for (uint32_t col = 0; col < canvas.Width(); ++col, pixel += 3) {
            pixel[FI_RGBA_RED] = table[0][pixel[FI_RGBA_RED]];
            pixel[FI_RGBA_GREEN] = table[1][pixel[FI_RGBA_GREEN]];
            pixel[FI_RGBA_BLUE] = table[2][pixel[FI_RGBA_BLUE]];
        }
    }
}

void Defocus(CCanvas& canvas, int steps)
{
    if (!canvas.IsValid() || steps <= 0)
        return;
    // Down to a smaller size and up again: the farther from sharp, the
    // smaller the picture in between.
    const double factor = std::min(16.0, 1.0 + steps / 15.0);
    // 15 steps halve the size, 30 steps take it to a third, and from 225 steps on the factor stays
    // at 16. The floor of one pixel keeps tiny canvases valid for the rescale.
    const int smallWidth = std::max(1, int(canvas.Width() / factor));
    const int smallHeight = std::max(1, int(canvas.Height() / factor));
    FIBITMAP* small = FreeImage_Rescale(canvas.Bitmap(), smallWidth, smallHeight, FILTER_BOX);
    FIBITMAP* soft = small ? FreeImage_Rescale(small, int(canvas.Width()), int(canvas.Height()), FILTER_BILINEAR)
                           : nullptr;
    // If either rescale fails, the canvas stays sharp. Both intermediate bitmaps are owned here
    // and must be unloaded.
    if (soft)
        canvas.CopyFrom(soft);
    if (soft)
        FreeImage_Unload(soft);
    if (small)
        FreeImage_Unload(small);
}

bool EncodeJpeg(FIBITMAP* dib, int quality, std::vector<uint8_t>& out)
{
    return SaveToMemory(dib, FIF_JPEG, quality, out);
}

// Expects a 24-bit bitmap, because it steps three bytes per pixel without checking the depth. The
// output has no padding between rows, and a null bitmap gives an empty vector.
void RasterRgb(FIBITMAP* dib, std::vector<uint8_t>& out)
{
    out.clear();
    if (!dib)
        return;
    const unsigned width = FreeImage_GetWidth(dib), height = FreeImage_GetHeight(dib);
    out.resize(size_t(width) * height * 3);
    for (unsigned row = 0; row < height; ++row) {
        const BYTE* line = FreeImage_GetScanLine(dib, static_cast<int>(height - 1 - row));
        uint8_t* target = out.data() + size_t(row) * width * 3;
        for (unsigned col = 0; col < width; ++col) {
            target[col * 3 + 0] = line[col * 3 + FI_RGBA_RED];
            target[col * 3 + 1] = line[col * 3 + FI_RGBA_GREEN];
            target[col * 3 + 2] = line[col * 3 + FI_RGBA_BLUE];
        }
    }
}

// ---- Live view ----

CLiveViewRenderer::CLiveViewRenderer(const std::string& cameraName)
    : m_background(kWidth, kHeight), m_frame(kWidth, kHeight)
{
    const int w = kWidth, h = kHeight;
    for (int i = 0; i < 8; ++i) {
        const int x0 = w * i / 8, x1 = w * (i + 1) / 8;
        // Halving and lifting the colours brings 235 down to 157 and 16 up to 48, so the white bar
        // and the orange ball stand out against them.
        m_background.FillRect(x0, 0, x1 - x0, h, kBars[i].r / 2 + 40, kBars[i].g / 2 + 40, kBars[i].b / 2 + 40);
    }
    // A grid, so that motion against it is easy to see.
    for (int x = 0; x < w; x += 40)
        m_background.FillRect(x, 0, 1, h, 90, 90, 90);
    for (int y = 0; y < h; y += 40)
        m_background.FillRect(0, y, w, 1, 90, 90, 90);
    m_background.FillRect(0, h - 60, w, 60, 0, 0, 0);
    m_background.Text(12, h - 48, 2, cameraName + " LIVE VIEW", 200, 200, 200);
}

// Starts from the background on each call, so a frame depends on its number and look alone and
// frames may be asked for in any order.
void CLiveViewRenderer::Compose(uint32_t frame, const CLiveViewLook& look)
{
    const int w = kWidth, h = kHeight;
    m_frame.CopyFrom(m_background);
    // A bar sweeping across and a ball bouncing up and down.
    const int barX = static_cast<int>((frame * 8) % (w + 40)) - 40;
    // The bar enters from outside: frame 0 gives x = -40, fully clipped, and frame 5 gives x = 0.
    // It moves 8 pixels a frame over 680 pixels, so it repeats after 85 frames.
    m_frame.FillRect(barX, 0, 40, h - 60, 250, 250, 250);
    // The ball's centre travels span = 426 - 60 - 72 = 294 pixels, from y = 36 to 330. phase
    // counts 0 to 587: the first half moves it down, the second half back up. With a radius of 30
    // it stays clear of the caption strip.
    const int span = h - 60 - 2 * 36;
    const int phase = static_cast<int>(frame % (2 * span));
    const int ballY = 36 + (phase < span ? phase : 2 * span - phase);
    const int ballX = 36 + static_cast<int>((frame * 5) % (w - 72));
    m_frame.FillCircle(ballX, ballY, 30, 255, 140, 0);

    char counter[32];
    std::snprintf(counter, sizeof counter, "#%06u", static_cast<unsigned>(frame));
    const int scale = 4;
    const int textWidth = CCanvas::TextWidth(scale, counter);
    m_frame.FillRect(w - textWidth - 24, 10, textWidth + 16, 7 * scale + 12, 0, 0, 0);
    m_frame.Text(w - textWidth - 16, 16, scale, counter, 255, 255, 0);

    // The counter is softened with the scene, while the AF frame is drawn afterwards and so keeps
    // crisp edges at any focus.
    Defocus(m_frame, look.defocusSteps);
    if (look.afPointX >= 0) {
        // The AF area: a 48 x 32 frame, red while the lens is not sharp.
        const uint8_t red = look.defocusSteps > 0 ? 255 : 0;
        const uint8_t green = look.defocusSteps > 0 ? 0 : 255;
        const int left = look.afPointX - 24, top = look.afPointY - 16;
        m_frame.FillRect(left, top, 48, 2, red, green, 0);
        m_frame.FillRect(left, top + 30, 48, 2, red, green, 0);
        m_frame.FillRect(left, top, 2, 32, red, green, 0);
        m_frame.FillRect(left + 46, top, 2, 32, red, green, 0);
    }
}

bool CLiveViewRenderer::Render(uint32_t frame, std::vector<uint8_t>& jpeg, const CLiveViewLook& look)
{
    if (!m_frame.IsValid() || !m_background.IsValid())
        return false;
    Compose(frame, look);
    return EncodeJpeg(m_frame.Bitmap(), 80, jpeg);
}

bool CLiveViewRenderer::RenderGrey(uint32_t frame, std::vector<uint8_t>& jpeg, const CLiveViewLook& look)
{
    if (!m_frame.IsValid() || !m_background.IsValid())
        return false;
    Compose(frame, look);
    // The conversion returns a new bitmap, which is unloaded below whether or not the encoding
    // worked.
    FIBITMAP* grey = FreeImage_ConvertToGreyscale(m_frame.Bitmap());
    const bool ok = grey && EncodeJpeg(grey, 80, jpeg);
    if (grey)
        FreeImage_Unload(grey);
    return ok;
}

} // namespace simcam
