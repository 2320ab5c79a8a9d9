/*
 * Converts between frame and control pixels and draws the grid, AF frame and histogram straight
 * into a 32-bit image. A source and target pair describes what is shown: MagnifierSource and
 * MagnifierTarget make one for the magnifier, FramePointAt uses a pair for clicks and
 * ControlPointOf for drawing. Drawing is clipped to the image before rows are written.
 */
#include "display/LiveViewAids.h"

#include <algorithm>

QRect MagnifierSource(QSize frameSize, QSize controlSize, int zoom, QPoint centre)
{
    if (frameSize.isEmpty() || controlSize.isEmpty() || zoom < 1)
        return QRect();
    // Rounds down to whole frame pixels: a control 801 wide at zoom 2 shows 400, and the odd pixel
    // is left to the surround.
    const int width = std::min(frameSize.width(), controlSize.width() / zoom);
    const int height = std::min(frameSize.height(), controlSize.height() / zoom);
    if (width <= 0 || height <= 0)
        return QRect();
    // The upper bound cannot be negative, since width is at most the frame's. With a frame 1024
    // wide and 400 shown, a centre at x = 1000 would start at 800 and is moved back to 624.
    const int left = std::clamp(centre.x() - width / 2, 0, frameSize.width() - width);
    const int top = std::clamp(centre.y() - height / 2, 0, frameSize.height() - height);
    return QRect(left, top, width, height);
}

QRect MagnifierTarget(QSize sourceSize, QSize controlSize, int zoom)
{
    // An exact multiple of the source, so every frame pixel becomes an equal square. A small frame
    // leaves bars: 100 columns at zoom 2 in a control 800 wide start at 300.
    const QSize size = sourceSize * zoom;
    return QRect((controlSize.width() - size.width()) / 2, (controlSize.height() - size.height()) / 2, size.width(),
                 size.height());
}

std::optional<QPoint> FramePointAt(QPoint controlPoint, const QRect& source, const QRect& target)
{
    if (source.isEmpty() || target.isEmpty() || !target.contains(controlPoint))
        return std::nullopt;
    // Scales the offset in 64 bits and rounds down: with 300 columns shown in 600, offset 599
    // gives column 299.
    const int x = source.left() + int(int64_t(controlPoint.x() - target.left()) * source.width() / target.width());
    const int y = source.top() + int(int64_t(controlPoint.y() - target.top()) * source.height() / target.height());
    return QPoint(std::min(x, source.right()), std::min(y, source.bottom()));
}

QPoint ControlPointOf(QPoint framePoint, const QRect& source, const QRect& target)
{
    // Avoids dividing by a zero width or height below.
    if (source.isEmpty())
        return target.topLeft();
    // The centre of the frame pixel.
    const int64_t dx = 2 * int64_t(framePoint.x() - source.left()) + 1;
    // With 10 columns shown in 30, column 2 gives 5 * 30 / 20 = 7, the middle of its pixels 6 to
    // 8. Points outside the source are not clamped, which DrawAfFrame relies on.
    const int64_t dy = 2 * int64_t(framePoint.y() - source.top()) + 1;
    return QPoint(target.left() + int(dx * target.width() / (2 * source.width())),
                  target.top() + int(dy * target.height() / (2 * source.height())));
}

namespace {

// Half way to white: visible on the dark and middle tones a grid crosses.
inline QRgb Lighter(QRgb p)
{
    // Clearing each channel's lowest bit keeps the shift from spilling into the next channel, and
    // 0x7F + 0x80 cannot carry. A value of 100 becomes 178.
    return 0xFF000000u | (((p & 0xFEFEFEu) >> 1) + 0x808080u);
}

inline QRgb Darker(QRgb p)
{
    // A quarter of each channel, 200 becoming 50; the two low bits are cleared first for the same
    // reason.
    return 0xFF000000u | ((p & 0xFCFCFCu) >> 2);
}

QRgb* Row(QImage& target, int y)
{
    return reinterpret_cast<QRgb*>(target.scanLine(y));
}

// Every pixel of the rectangle, clipped to the target, through change.
template <typename Change> void ForEachPixel(QImage& target, QRect rect, Change change)
{
    rect &= target.rect();
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        QRgb* row = Row(target, y);
        for (int x = rect.left(); x <= rect.right(); ++x)
            row[x] = change(row[x]);
    }
}

} // namespace

void DrawThirdsGrid(QImage& target, const QRect& picture)
{
    if (picture.width() < 3 || picture.height() < 3)
        return;
    // Where two lines cross, the pixel is lightened twice: 100 becomes 178, then 217.
    for (int i = 1; i <= 2; ++i) {
        const int x = picture.left() + picture.width() * i / 3;
        const int y = picture.top() + picture.height() * i / 3;
        ForEachPixel(target, QRect(x, picture.top(), 1, picture.height()), Lighter);
        ForEachPixel(target, QRect(picture.left(), y, picture.width(), 1), Lighter);
    }
}

void DrawAfFrame(QImage& target, const QRect& source, const QRect& picture, QPoint afPoint)
{
    // About a tenth of the frame each way, as a camera draws its AF area in
    // live view; the same size in frame pixels when magnified.
    constexpr int kFrameWidth = 64, kFrameHeight = 44;
    // Both corners are converted from frame pixels, so the box grows with the magnifier and may
    // reach outside the picture.
    const QPoint topLeft = ControlPointOf(afPoint - QPoint(kFrameWidth / 2, kFrameHeight / 2), source, picture);
    const QPoint bottomRight = ControlPointOf(afPoint + QPoint(kFrameWidth / 2, kFrameHeight / 2), source, picture);
    const QRect box = QRect(topLeft, bottomRight);
    if (!box.intersects(picture))
        return;
    const auto yellow = [](QRgb) { return qRgb(255, 214, 0); };
    constexpr int kLine = 2;
    // The lines are 2 target pixels thick at any zoom. Each is clipped to the picture, so an edge
    // beyond it disappears instead of being drawn along the border.
    const QRect edges[] = {QRect(box.left(), box.top(), box.width(), kLine),
                           QRect(box.left(), box.bottom() - kLine + 1, box.width(), kLine),
                           QRect(box.left(), box.top(), kLine, box.height()),
                           QRect(box.right() - kLine + 1, box.top(), kLine, box.height())};
    for (const QRect& edge : edges)
        ForEachPixel(target, edge & picture, yellow);
}

void DrawHistogramPanel(QImage& target, const QRect& picture, const CHistogram& histogram)
{
    constexpr int kMargin = 8;
    const int width = std::min(CHistogram::kLevels, picture.width() - 2 * kMargin);
    const int height = std::min(100, picture.height() / 3);
    // A picture less than 80 wide or 72 high gets no panel: 80 - 16 is 64, and 72 / 3 is 24.
    if (histogram.IsEmpty() || width < 64 || height < 24)
        return;
    DrawHistogram(target,
                  QRect(picture.right() - kMargin - width + 1, picture.bottom() - kMargin - height + 1, width, height),
                  histogram);
}

void DrawHistogram(QImage& target, const QRect& area, const CHistogram& histogram)
{
    // Bars are written without further checks, so the panel is clipped first; the whole histogram
    // is then fitted into what is left.
    const QRect panel = area & target.rect();
    const int width = panel.width();
    const int height = panel.height();
    if (histogram.IsEmpty() || width <= 0 || height <= 0)
        return;
    ForEachPixel(target, panel, Darker);

    // Scaled to the fullest level between the two ends: a picture with black
    // bars or a blown sky would otherwise flatten the rest.
    uint32_t peak = 0;
    for (int level = 1; level < CHistogram::kLevels - 1; ++level)
        peak = std::max({peak, histogram.Red[level], histogram.Green[level], histogram.Blue[level],
                         histogram.Luma[level]});
    // When all counts lie at the two ends, nothing was found between them, and barHeight must not
    // divide by zero.
    if (peak == 0)
        peak = histogram.Peak();
    auto barHeight = [&](const std::array<uint32_t, CHistogram::kLevels>& counts, int first, int last) {
        uint32_t most = 0;
        for (int level = first; level < last; ++level)
            most = std::max(most, counts[level]);
        // The end levels can exceed the peak, so their bars are capped at the panel's height. The
        // product is made in 64 bits because counts can be large.
        return int(std::min<uint64_t>(uint64_t(height), uint64_t(most) * uint64_t(height) / peak));
    };
    for (int column = 0; column < width; ++column) {
        // A panel half as wide as the number of levels shows two per column, by the higher count,
        // so narrow spikes survive. In a wider one, first + 1 keeps at least one level per column.
        const int first = column * CHistogram::kLevels / width;
        const int last = std::max(first + 1, (column + 1) * CHistogram::kLevels / width);
        const int luma = barHeight(histogram.Luma, first, last);
        const int red = barHeight(histogram.Red, first, last);
        const int green = barHeight(histogram.Green, first, last);
        const int blue = barHeight(histogram.Blue, first, last);
        const int tallest = std::max({luma, red, green, blue});
        const int x = panel.left() + column;
        for (int h = 0; h < tallest; ++h) {
            // Channels are combined with OR, so overlaps mix: red and green give yellow, all three
            // light grey, and red over luminance 0xE06060.
            QRgb colour = h < luma ? 0x606060u : 0u;
            if (h < red)
                colour |= 0xE00000u;
            if (h < green)
                colour |= 0x00E000u;
            if (h < blue)
                colour |= 0x0000E0u;
            if (colour)
                Row(target, panel.bottom() - h)[x] = 0xFF000000u | colour;
        }
    }
}
