/*
 * Compares aspect ratios to find the side that fills the area, then derives the other: 300 x 200
 * in 600 x 600 gives 600 x 400 at (0, 100).
 */
#include "display/FitRect.h"

QRect FitRect(int w, int h, int W, int H)
{
    int width = 0, height = 0;
    if (w > 0 && h > 0 && W > 0 && H > 0) {
        const double r = double(w) / double(h);
        const double R = double(W) / double(H);
        if (r > R) {
            width = W;
            height = int(double(W) / r);
        } else {
            height = H;
            width = int(double(H) * r);
        }
    }
    return QRect((W - width) / 2, (H - height) / 2, width, height);
}
