// The magnifier's geometry and the live view control's clicks, wheel and keys.
#include "display/ImageStatic.h"
#include "display/LiveViewAids.h"
#include "display/LiveViewBitmap.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

TEST(Magnifier, SourceRectangleStaysInsideTheFrameAtItsCorners)
{
    const QSize frame(640, 426);
    const QSize control(300, 200);
    struct Case { int zoom; QPoint centre; QRect expected; };
    const Case cases[] = {
        {1, {320, 213}, {170, 113, 300, 200}},  // the middle: centred on the point
        {1, {0, 0}, {0, 0, 300, 200}},          // top left corner
        {1, {639, 0}, {340, 0, 300, 200}},      // top right
        {1, {0, 425}, {0, 226, 300, 200}},      // bottom left
        {1, {639, 425}, {340, 226, 300, 200}},  // bottom right
        {2, {639, 425}, {490, 326, 150, 100}},
        {4, {639, 0}, {565, 0, 75, 50}},
        {4, {-50, 900}, {0, 376, 75, 50}},      // a point outside is held at the edge
    };
    for (const Case& c : cases)
        EXPECT_EQ(MagnifierSource(frame, control, c.zoom, c.centre), c.expected)
            << "zoom " << c.zoom << " at " << c.centre.x() << "," << c.centre.y();

    // A control larger than the frame at 100%: the whole frame, centred.
    EXPECT_EQ(MagnifierSource(frame, QSize(1000, 700), 1, {0, 0}), QRect(0, 0, 640, 426));
    EXPECT_EQ(MagnifierTarget(QSize(640, 426), QSize(1000, 700), 1), QRect(180, 137, 640, 426));
    EXPECT_EQ(MagnifierTarget(QSize(150, 100), control, 2), QRect(0, 0, 300, 200));
    EXPECT_TRUE(MagnifierSource(QSize(), control, 1, {}).isEmpty());
    EXPECT_TRUE(MagnifierSource(frame, QSize(3, 3), 4, {}).isEmpty());

    // Control points and frame points agree both ways.
    const QRect source(490, 326, 150, 100), target(0, 0, 300, 200);
    EXPECT_EQ(FramePointAt({0, 0}, source, target), QPoint(490, 326));
    EXPECT_EQ(FramePointAt({299, 199}, source, target), QPoint(639, 425));
    EXPECT_EQ(FramePointAt(ControlPointOf({500, 400}, source, target), source, target), QPoint(500, 400));
    EXPECT_FALSE(FramePointAt({300, 10}, source, target).has_value());
}

TEST(Magnifier, ClickMagnifiesWheelStepsEscapeAndSecondClickReturn)
{
    CLiveViewBitmap image;
    ASSERT_TRUE(image.Create(640, 426));
    std::fill(image.GetBits(), image.GetBits() + image.GetByteCount(), uint8_t(90));
    CImageStatic control(&image);
    CLiveViewAidState aids;
    control.SetAids(&aids);
    control.resize(1000, 700);
    control.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&control));
    // 640 x 426 fitted into 1000 x 700: 1000 x 665 from y = 17.
    ASSERT_EQ(control.Shown().Target, QRect(0, 17, 1000, 665));
    QSignalSpy focus(&control, &CImageStatic::FocusPointClicked);

    // The magnifier off: a plain click does nothing.
    QTest::mouseClick(&control, Qt::LeftButton, {}, QPoint(500, 350));
    EXPECT_EQ(aids.Zoom, 0);
    aids.MagnifierOn = true;
    QTest::mouseClick(&control, Qt::LeftButton, {}, QPoint(500, 350));
    EXPECT_EQ(aids.Zoom, 1);
    EXPECT_EQ(aids.Centre, QPoint(320, 213));
    EXPECT_EQ(control.Shown().Source, QRect(0, 0, 640, 426));
    EXPECT_EQ(control.Shown().Target, QRect(180, 137, 640, 426));

    auto wheel = [&](int delta) {
        QWheelEvent event(QPointF(500, 350), control.mapToGlobal(QPointF(500, 350)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&control, &event);
    };
    wheel(120);
    EXPECT_EQ(aids.Zoom, 2);
    wheel(120);
    wheel(120);
    EXPECT_EQ(aids.Zoom, 4);
    EXPECT_EQ(control.Shown().Source, QRect(195, 126, 250, 175));
    // That part fills the control: no bars at 400%.
    const QImage shot = control.grab().toImage();
    EXPECT_EQ(shot.pixel(0, 0), qRgb(90, 90, 90));
    QTest::keyClick(&control, Qt::Key_Minus);
    EXPECT_EQ(aids.Zoom, 2);
    QTest::keyClick(&control, Qt::Key_Escape);
    EXPECT_EQ(aids.Zoom, 0);

    QTest::mouseClick(&control, Qt::LeftButton, {}, QPoint(10, 20));
    EXPECT_EQ(aids.Zoom, 1);
    QTest::mouseClick(&control, Qt::LeftButton, {}, QPoint(900, 600));
    EXPECT_EQ(aids.Zoom, 0);

    // Ctrl+click names the frame pixel and leaves the magnifier alone; on the
    // bars it names none.
    QTest::mouseClick(&control, Qt::LeftButton, Qt::ControlModifier, QPoint(999, 681));
    QTest::mouseClick(&control, Qt::LeftButton, Qt::ControlModifier, QPoint(500, 5));
    ASSERT_EQ(focus.count(), 1);
    EXPECT_EQ(focus.at(0).at(0).toPoint(), QPoint(639, 425));
    EXPECT_EQ(aids.Zoom, 0);
    control.SetAids(nullptr);
}

TEST(LiveViewAids, GridHistogramAndAfFrameAreDrawnOverThePicture)
{
    CLiveViewBitmap image;
    ASSERT_TRUE(image.Create(640, 426));
    std::fill(image.GetBits(), image.GetBits() + image.GetByteCount(), uint8_t(0));
    CFrameAnalysis analysis;
    analysis.HistogramOn = true;
    analysis.Apply(image);
    CLiveViewAidState aids;
    aids.Analysis = &analysis;
    QImage target(640, 426, QImage::Format_RGB32);
    CImageStatic::CRenderScratch scratch;

    CImageStatic::Render(target, &image, scratch, &aids);
    const QImage plain = target.copy();
    EXPECT_EQ(plain.pixel(213, 100), qRgb(0, 0, 0));

    aids.Grid = true;
    aids.Histogram = true;
    aids.AfPoint = QPoint(320, 213);
    CImageStatic::Render(target, &image, scratch, &aids);
    // The thirds: half way to white over black.
    EXPECT_EQ(target.pixel(213, 100), qRgb(128, 128, 128));
    EXPECT_EQ(target.pixel(100, 142), qRgb(128, 128, 128));
    EXPECT_EQ(target.pixel(100, 100), qRgb(0, 0, 0));
    // The AF area's frame around the point, 64 x 44 frame pixels.
    EXPECT_EQ(target.pixel(288, 213), qRgb(255, 214, 0));
    EXPECT_EQ(target.pixel(320, 191), qRgb(255, 214, 0));
    EXPECT_EQ(target.pixel(320, 213), qRgb(0, 0, 0));
    // The histogram at the bottom right: a black frame has one full bar at
    // level 0 (grey and all three channels).
    EXPECT_NE(target.pixel(640 - 8 - 256, 426 - 9), qRgb(0, 0, 0));
    EXPECT_EQ(target.pixel(640 - 8 - 255, 426 - 9), qRgb(0, 0, 0));
}

} // namespace
