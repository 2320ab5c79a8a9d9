#include "app/QrCode.h"

#include <qrencode.h>

#include <memory>

QImage QrCodeImage(const QString& text, int scale)
{
    const QByteArray utf8 = text.toUtf8();
    // Medium error correction: a phone reads it from a screen at an angle.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!code || code->width <= 0 || scale <= 0)
        return {};
    constexpr int kQuietModules = 4;
    const int side = (code->width + 2 * kQuietModules) * scale;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x) {
            // Bit 0 of each byte is the module's colour: 1 dark.
            if (!(code->data[y * code->width + x] & 1))
                continue;
            for (int dy = 0; dy < scale; ++dy) {
                uchar* row = image.scanLine((y + kQuietModules) * scale + dy);
                for (int dx = 0; dx < scale; ++dx)
                    row[(x + kQuietModules) * scale + dx] = 0;
            }
        }
    return image;
}
