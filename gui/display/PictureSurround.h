#pragma once
#include <QColor>

// The neutral mid-grey around every picture the window shows (the live view's
// bars, the review, the strip), as photo tools surround pictures: black or a
// coloured surround makes a picture look brighter or tinted than it is.
// sRGB 119 is L* 50, half way between black and white to the eye.
constexpr QRgb kPictureSurround = 0xFF777777;
// Text drawn on the surround (the empty states).
constexpr QRgb kPictureSurroundText = 0xFFF2F2F2;
