#pragma once
// The live view aids the control draws over the picture (rule-of-thirds
// grid, live histogram, the camera's AF area) and the magnifier's geometry.
// The histogram and the peaking tint are computed by the live view worker
// (CFrameAnalysis); everything here runs on the user-interface thread and
// draws with plain pixel writes, so a paint allocates nothing.
#include "display/ImageAnalysis.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

// The magnifier's steps: 1 shows one frame pixel per screen pixel.
inline constexpr int kMagnifierZooms[] = {1, 2, 4};

// The part of a frame of frameSize the magnifier shows at zoom (1, 2 or 4)
// around centre in a control of controlSize: as much as the control holds,
// centred on the point, and moved back inside the frame where the point is
// near an edge. Empty for an empty frame or control, or a zoom below 1.
QRect MagnifierSource(QSize frameSize, QSize controlSize, int zoom, QPoint centre);

// Where that part is drawn: zoom screen pixels per frame pixel, centred in
// the control.
QRect MagnifierTarget(QSize sourceSize, QSize controlSize, int zoom);

// A point of the control in the frame's pixels, given which part of the
// frame (source) is drawn where (target); nothing outside the target.
std::optional<QPoint> FramePointAt(QPoint controlPoint, const QRect& source, const QRect& target);
// The reverse, for drawing at a frame point.
QPoint ControlPointOf(QPoint framePoint, const QRect& source, const QRect& target);

// The aids' state, kept by whoever owns the switches; the control reads it
// when it paints and changes the magnifier on clicks.
struct CLiveViewAidState
{
    bool Grid = false;
    // Draws the worker's histogram (CFrameAnalysis::Histogram, read under the
    // image lock) when it has one.
    bool Histogram = false;
    const CFrameAnalysis* Analysis = nullptr;
    // A plain click magnifies the spot clicked.
    bool MagnifierOn = false;
    // 0: the whole frame fitted into the control; else a magnifier step.
    int Zoom = 0;
    QPoint Centre;
    // The camera's AF area position in frame pixels, when known.
    std::optional<QPoint> AfPoint;
};

// Drawing over the picture already in target (Format_RGB32).
// Two lines each way at the thirds of the picture's rectangle.
void DrawThirdsGrid(QImage& target, const QRect& picture);
// The AF area: a frame of about a tenth of the frame's size around the point.
void DrawAfFrame(QImage& target, const QRect& source, const QRect& picture, QPoint afPoint);
// The histogram in a dark panel at the bottom right of the picture: the
// luminance in grey, red, green and blue over it.
void DrawHistogramPanel(QImage& target, const QRect& picture, const CHistogram& histogram);
// The same drawing filling the panel rectangle.
void DrawHistogram(QImage& target, const QRect& panel, const CHistogram& histogram);
