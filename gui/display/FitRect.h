#pragma once
#include <QRect>

// Where a picture of w x h pixels is drawn in an area of W x H so that it
// fits with its aspect ratio kept, centred, with bars around it. Any side of
// 0 or less gives a size of 0 x 0 (nothing is drawn).
QRect FitRect(int w, int h, int W, int H);
