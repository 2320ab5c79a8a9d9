#include "display/ImageStatic.h"

#include "display/FitRect.h"
#include "display/LiveViewBitmap.h"

#include <QPaintEvent>
#include <QPainter>
#include <QtEndian>

#include <cstring>
#include <mutex>

namespace {

// Copies the bottom-up blue-green-red bitmap into a top-down 32-bit image,
// the form the painter scales fastest (scaling the 24-bit rows directly, or
// converting them with Qt, measured two to four times slower).
void ToScreenForm(const CLiveViewBitmap& image, QImage& frame)
{
    const int w = image.GetWidth(), h = image.GetHeight();
    if (frame.width() != w || frame.height() != h || frame.format() != QImage::Format_RGB32)
        frame = QImage(w, h, QImage::Format_RGB32);
    if (frame.isNull())
        return;
    for (int y = 0; y < h; ++y) {
        const uint8_t* source = image.GetScanLine(y);
        auto* target = reinterpret_cast<QRgb*>(frame.scanLine(y));
        int x = 0;
        // Blue, green, red in memory read as one little-endian word are
        // 0x??RRGGBB already. The last pixel of a row is read byte by byte:
        // its fourth byte may lie beyond the bitmap.
        for (; x < w - 1; ++x, source += 3) {
            uint32_t pixel;
            std::memcpy(&pixel, source, sizeof pixel);
            target[x] = 0xFF000000u | qFromLittleEndian(pixel);
        }
        target[x] = qRgb(source[2], source[1], source[0]);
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
}

CImageStatic::~CImageStatic() = default;

void CImageStatic::SetImage(CLiveViewBitmap* image)
{
    m_pImage = image;
    update();
}

void CImageStatic::Render(QImage& target, CLiveViewBitmap* image, QImage& scratch)
{
    if (target.isNull())
        return;
    QRect fitted;
    if (image) {
        std::lock_guard lock(*image);
        if (!image->IsNull()) {
            fitted = FitRect(image->GetWidth(), image->GetHeight(), target.width(), target.height());
            if (!fitted.isEmpty())
                ToScreenForm(*image, scratch);
        }
    }
    // The bitmap has been copied; the worker may go on while it is scaled.
    if (fitted.isEmpty() || scratch.isNull()) {
        target.fill(Qt::black);
        return;
    }
    // Black around the picture; the picture covers the rest, so the whole
    // target is painted without filling it twice.
    QPainter painter(&target);
    const QRect all = target.rect();
    painter.fillRect(QRect(0, 0, all.width(), fitted.top()), Qt::black);
    painter.fillRect(QRect(0, fitted.bottom() + 1, all.width(), all.height() - fitted.bottom() - 1), Qt::black);
    painter.fillRect(QRect(0, fitted.top(), fitted.left(), fitted.height()), Qt::black);
    painter.fillRect(QRect(fitted.right() + 1, fitted.top(), all.width() - fitted.right() - 1, fitted.height()),
                     Qt::black);
    painter.drawImage(fitted, scratch);
}

void CImageStatic::paintEvent(QPaintEvent* /*event*/)
{
    const QSize client = size();
    if (client.isEmpty())
        return;
    if (m_offscreen.size() != client)
        m_offscreen = QImage(client, QImage::Format_RGB32);
    Render(m_offscreen, m_pImage, m_frame);
    QPainter painter(this);
    painter.drawImage(0, 0, m_offscreen);
}
