// Fitting the live view picture into the control with bars around it.
#include "display/FitRect.h"

#include <gtest/gtest.h>

namespace {

struct FitCase
{
    int w, h, W, H;
    QRect expected;
};

TEST(FitRect, KeepsTheAspectRatioCentred)
{
    const FitCase cases[] = {
        // Wider than the area: full width, bars above and below.
        {640, 426, 400, 400, QRect(0, 67, 400, 266)},
        // Narrower than the area: full height, bars left and right.
        {640, 426, 1000, 400, QRect(200, 0, 600, 400)},
        // Same ratio: height := H, width := H x r.
        {1000, 500, 400, 200, QRect(0, 0, 400, 200)},
        {300, 200, 900, 600, QRect(0, 0, 900, 600)},
        // Truncation towards zero of both size and position.
        {3, 2, 100, 100, QRect(0, 17, 100, 66)},
        {1, 3, 100, 100, QRect(33, 0, 33, 100)},
        // A picture larger than the area is shrunk, a smaller one enlarged.
        {4000, 1000, 1000, 700, QRect(0, 225, 1000, 250)},
        {64, 48, 1000, 700, QRect(33, 0, 933, 700)},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " in " << c.W << "x" << c.H);
        const QRect r = FitRect(c.w, c.h, c.W, c.H);
        EXPECT_EQ(r.x(), c.expected.x());
        EXPECT_EQ(r.y(), c.expected.y());
        EXPECT_EQ(r.width(), c.expected.width());
        EXPECT_EQ(r.height(), c.expected.height());
        // Never outside the area.
        EXPECT_GE(r.x(), 0);
        EXPECT_GE(r.y(), 0);
        EXPECT_LE(r.x() + r.width(), c.W);
        EXPECT_LE(r.y() + r.height(), c.H);
    }
}

TEST(FitRect, ZeroOrNegativeSideGivesNothingToDraw)
{
    const int sizes[][4] = {{0, 426, 400, 400}, {640, 0, 400, 400}, {640, 426, 0, 400},
                            {640, 426, 400, 0}, {-640, 426, 400, 400}, {640, 426, 400, -1}, {0, 0, 0, 0}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1] << " in " << s[2] << "x" << s[3]);
        const QRect r = FitRect(s[0], s[1], s[2], s[3]);
        EXPECT_EQ(r.width(), 0);
        EXPECT_EQ(r.height(), 0);
        EXPECT_TRUE(r.isEmpty());
    }
}

} // namespace
