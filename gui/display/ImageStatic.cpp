/*
 * Scales the live view bitmap into an off-screen image, draws the aids over it, and turns clicks,
 * wheel and keys into magnifier changes. Layout picks the frame part and its place for both
 * painting and hit testing, so a click maps through the same geometry as the picture. Render holds
 * the image lock only while it reads the bitmap and the analysis. The magnifier's state lives in
 * the caller's aid state; the handlers change its step through SetZoom, which repaints and emits
 * the signal.
 */
#include "display/ImageStatic.h"

#include "display/FitRect.h"
#include "display/LiveViewAids.h"
#include "display/LiveViewBitmap.h"
#include "display/PictureSurround.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>

namespace {

void FillRect(QImage& target, QRect rect, QRgb colour)
{
    // Clipping comes before any row is addressed. A strip without width or height, as FillAround
    // passes when the picture touches an edge, fills nothing.
    rect &= target.rect();
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(target.scanLine(y));
        std::fill(row + rect.left(), row + rect.left() + rect.width(), colour);
    }
}

// Everything but the picture's rectangle, the surround: the picture covers
// the rest, so the whole target is painted without filling it twice.
void FillAround(QImage& target, const QRect& picture)
{
    // The top and bottom strips take the full width, the side strips only the picture's height, so
    // corners are filled once. QRect's bottom and right are inclusive, hence the + 1: a picture of
    // 600 x 400 at (0, 100) in 600 x 600 ends at row 499, and the lower strip is 100 rows from
    // 500.
    const QRect all = target.rect();
    const QRgb grey = kPictureSurround;
    FillRect(target, QRect(0, 0, all.width(), picture.top()), grey);
    FillRect(target, QRect(0, picture.bottom() + 1, all.width(), all.height() - picture.bottom() - 1), grey);
    FillRect(target, QRect(0, picture.top(), picture.left(), picture.height()), grey);
    FillRect(target, QRect(picture.right() + 1, picture.top(), all.width() - picture.right() - 1, picture.height()),
             grey);
}

// Scales the source part of the bottom-up blue-green-red bitmap into the
// target rectangle of the 32-bit target with the nearest pixel, in one pass.
// Blue, green, red in memory read as one little-endian word are 0x??RRGGBB
// already (the bitmap keeps a byte after its rows for the last pixel's word).
// A target row that shows the same bitmap row as the one above (enlarging)
// is copied from it.
void ScaleNearest(const CLiveViewBitmap& image, const QRect& source, QImage& target, const QRect& to,
                  CImageStatic::CRenderScratch& scratch)
{
    // The cache key, not a real area: source left and width, with the target width stored as the
    // height. Moving the magnifier only up or down keeps the table.
    const QRect columnsFor(source.left(), 0, source.width(), to.width());
    if (scratch.ColumnsFor != columnsFor || scratch.SourceColumns.size() != size_t(to.width())) {
        scratch.SourceColumns.resize(size_t(to.width()));
        for (int x = 0; x < to.width(); ++x) {
            // Samples at the middle of each target pixel: 4 columns shown in 2 give columns 1 and
            // 3. The result stays below the source width, and 64 bits keep the product from
            // overflowing.
            const int sx = source.left() + int((2 * int64_t(x) + 1) * source.width() / (2 * int64_t(to.width())));
            scratch.SourceColumns[size_t(x)] = sx * 3;
        }
        scratch.ColumnsFor = columnsFor;
    }
    const int* columns = scratch.SourceColumns.data();
    const int width = to.width();
    // No source row is -1, so the first row is always scaled and previousRow is set before it is
    // copied from.
    int previousSource = -1;
    QRgb* previousRow = nullptr;
    for (int y = 0; y < to.height(); ++y) {
        // Two rows enlarged to four give 0, 0, 1, 1: the second and fourth are copies.
        const int sy = source.top() + int((2 * int64_t(y) + 1) * source.height() / (2 * int64_t(to.height())));
        QRgb* row = reinterpret_cast<QRgb*>(target.scanLine(to.top() + y)) + to.left();
        if (sy == previousSource) {
            std::memcpy(row, previousRow, size_t(width) * sizeof(QRgb));
            continue;
        }
        const uint8_t* line = image.GetScanLine(sy);
        for (int x = 0; x < width; ++x) {
            uint32_t pixel;
            // Offsets in steps of three are not aligned for a 32-bit read, so the word is copied.
            // Its fourth byte belongs to the next pixel or the spare byte and is masked off below.
            std::memcpy(&pixel, line + columns[x], sizeof pixel);
            row[x] = 0xFF000000u | (qFromLittleEndian(pixel) & 0x00FFFFFFu);
        }
        previousSource = sy;
        previousRow = row;
    }
}

} // namespace

CImageStatic::CImageStatic(CLiveViewBitmap* image, QWidget* parent) : QWidget(parent), m_pImage(image)
{
    setObjectName(QLatin1String(kWindowText));
    setWindowTitle(QLatin1String(kWindowText));
    setProperty("controlId", kControlId);
    // Every pixel is painted on each paint: no background erase, no flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    // Escape leaves the magnifier: the control takes the keyboard when clicked.
    setFocusPolicy(Qt::ClickFocus);
}

CImageStatic::~CImageStatic() = default;

void CImageStatic::SetImage(CLiveViewBitmap* image)
{
    // The scratch table needs no reset: it depends on sizes and positions, not on which bitmap is
    // shown.
    m_pImage = image;
    update();
}

void CImageStatic::SetAids(CLiveViewAidState* aids)
{
    // Emits nothing, even when the new state has another Zoom; MagnifierChanged comes only from
    // SetZoom.
    m_pAids = aids;
    update();
}

CImageStatic::CShownPart CImageStatic::Layout(QSize frame, QSize control, const CLiveViewAidState* aids)
{
    QRect source(QPoint(0, 0), frame);
    QRect to = FitRect(frame.width(), frame.height(), control.width(), control.height());
    if (aids && aids->Zoom > 0) {
        source = MagnifierSource(frame, control, aids->Zoom, aids->Centre);
        to = MagnifierTarget(source.size(), control, aids->Zoom);
    }
    // One empty rectangle empties both, so callers need to test only Target. A control 3 pixels
    // wide at zoom 4 ends here, as 3 / 4 is 0.
    if (source.isEmpty() || to.isEmpty())
        return {};
    return {source, to, frame};
}

CImageStatic::CShownPart CImageStatic::Shown() const
{
    QSize frame;
    if (m_pImage) {
        // Width and height are read under one lock, so they belong to the same frame; the layout
        // needs no lock.
        std::lock_guard lock(*m_pImage);
        frame = QSize(m_pImage->GetWidth(), m_pImage->GetHeight());
    }
    return frame.isEmpty() ? CShownPart{} : Layout(frame, size(), m_pAids);
}

CImageStatic::CShownPart CImageStatic::Render(QImage& target, CLiveViewBitmap* image, CRenderScratch& scratch,
                                              const CLiveViewAidState* aids)
{
    CShownPart shown;
    if (target.isNull())
        return shown;
    bool histogram = false;
    if (image) {
        std::lock_guard lock(*image);
        if (!image->IsNull()) {
            shown = Layout(QSize(image->GetWidth(), image->GetHeight()), target.size(), aids);
            if (!shown.Target.isEmpty())
                ScaleNearest(*image, shown.Source, target, shown.Target, scratch);
            // The worker writes the analysis, so the histogram is copied while the lock is held
            // and drawn from the copy afterwards.
            if (aids && aids->Histogram && aids->Analysis && !aids->Analysis->Histogram.IsEmpty()) {
                scratch.Histogram = aids->Analysis->Histogram;
                histogram = true;
            }
        }
    }
    // The bitmap has been read; the worker may go on while the aids are drawn.
    if (shown.Target.isEmpty()) {
        target.fill(kPictureSurround);
        return shown;
    }
    FillAround(target, shown.Target);
    if (aids) {
        // The order decides overlaps: the AF frame covers the grid, and the histogram panel
        // darkens whatever lies under it.
        if (aids->Grid)
            DrawThirdsGrid(target, shown.Target);
        if (aids->AfPoint)
            DrawAfFrame(target, shown.Source, shown.Target, *aids->AfPoint);
        if (histogram)
            DrawHistogramPanel(target, shown.Target, scratch.Histogram);
    }
    return shown;
}

void CImageStatic::SetEmptyText(const QString& text)
{
    if (text == m_emptyText)
        return;
    m_emptyText = text;
    update();
}

bool CImageStatic::LeaveMagnifier()
{
    if (!m_pAids || m_pAids->Zoom == 0)
        return false;
    SetZoom(0);
    return true;
}

void CImageStatic::paintEvent(QPaintEvent* /*event*/)
{
    const QSize client = size();
    if (client.isEmpty())
        return;
    // A new image has undefined pixels, which is fine because Render writes all of them. The
    // scaler and the aids need this 32-bit format.
    if (m_offscreen.size() != client)
        m_offscreen = QImage(client, QImage::Format_RGB32);
    const CShownPart shown = Render(m_offscreen, m_pImage, m_scratch, m_pAids);
    QPainter painter(this);
    painter.drawImage(0, 0, m_offscreen);
    if (shown.Target.isEmpty() && !m_emptyText.isEmpty()) {
        // Lines of reading length in the middle of the area.
        const int width = std::min(client.width() - 32, painter.fontMetrics().averageCharWidth() * 64);
        // The 32 leaves 16 pixels at each side; a client 32 pixels wide or less would give no
        // width, so one pixel is kept.
        QRect box(0, 0, std::max(width, 1), client.height() - 32);
        box.moveCenter(rect().center());
        painter.setPen(QColor(kPictureSurroundText));
        painter.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, m_emptyText);
    }
}

void CImageStatic::SetZoom(int zoom)
{
    // The check for an unchanged step keeps the signal to real changes; StepZoom relies on it at
    // both ends of the list.
    if (!m_pAids || m_pAids->Zoom == zoom)
        return;
    m_pAids->Zoom = zoom;
    update();
    Q_EMIT MagnifierChanged(zoom);
}

void CImageStatic::mousePressEvent(QMouseEvent* event)
{
    if (!m_pAids || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const CShownPart shown = Shown();
    // No point when the click lands on the surround: Ctrl+click then reports nothing and a plain
    // click does not start the magnifier.
    const std::optional<QPoint> point = FramePointAt(event->position().toPoint(), shown.Source, shown.Target);
    // Ctrl+click ends here even off the picture, so it never changes the magnifier.
    if (event->modifiers() & Qt::ControlModifier) {
        if (point)
            Q_EMIT FocusPointClicked(*point);
        return;
    }
    // A second click returns to the whole frame, wherever it lands.
    if (m_pAids->Zoom > 0) {
        SetZoom(0);
    } else if (m_pAids->MagnifierOn && point) {
        // The centre is set before the zoom, so whoever receives MagnifierChanged finds the new
        // spot in place.
        m_pAids->Centre = *point;
        SetZoom(kMagnifierZooms[0]);
    }
}

void CImageStatic::StepZoom(int direction)
{
    // Up: the next larger step; down: the next smaller, never off.
    const int* step = std::find(std::begin(kMagnifierZooms), std::end(kMagnifierZooms), m_pAids->Zoom);
    // A zoom outside the list counts as the first step. This also keeps the test of step + 1 below
    // from going past the end.
    if (step == std::end(kMagnifierZooms))
        step = std::begin(kMagnifierZooms);
    // From 2, up gives 4 and down gives 1; 4 up and 1 down stay where they are.
    if (direction > 0 && step + 1 != std::end(kMagnifierZooms))
        ++step;
    else if (direction < 0 && step != std::begin(kMagnifierZooms))
        --step;
    SetZoom(*step);
}

void CImageStatic::wheelEvent(QWheelEvent* event)
{
    // QWidget ignores the event, so a parent can still scroll while the whole frame is shown.
    if (!m_pAids || m_pAids->Zoom == 0) {
        QWidget::wheelEvent(event);
        return;
    }
    // Only the sign counts: one event moves one step however large its delta, and a purely
    // horizontal turn moves none.
    StepZoom(event->angleDelta().y());
}

void CImageStatic::keyPressEvent(QKeyEvent* event)
{
    // With the whole frame shown, these keys, Escape included, go on to the parent.
    if (m_pAids && m_pAids->Zoom > 0) {
        switch (event->key()) {
        case Qt::Key_Escape: SetZoom(0); return;
        // On many keyboards plus is Shift with the equals key, so both are accepted.
        case Qt::Key_Plus:
        case Qt::Key_Equal: StepZoom(1); return;
        case Qt::Key_Minus: StepZoom(-1); return;
        default: break;
        }
    }
    QWidget::keyPressEvent(event);
}
