#pragma once
// A QR code of a text (the remote's link) as a picture to show: libqrencode
// makes the modules, each drawn as scale x scale pixels inside the quiet zone
// of four modules that scanners need.
#include <QImage>
#include <QString>

// A null image when the text does not fit a QR code.
QImage QrCodeImage(const QString& text, int scale = 4);
