// The live view control paints the bitmap fitted with the grey surround, and
// its empty state's text only while it has no picture.
#include "display/ImageStatic.h"
#include "display/LiveViewBitmap.h"
#include "display/PictureSurround.h"

#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

#include <cstring>

namespace {

const QRgb kGrey = kPictureSurround;
const QRgb kRed = qRgb(255, 0, 0);
const QRgb kBlue = qRgb(0, 0, 255);

// A picture red in its top half and blue in its bottom half, written the way
// the decoder leaves it: bottom-up, blue-green-red.
void FillTopRedBottomBlue(CLiveViewBitmap& image, int width, int height)
{
    ASSERT_TRUE(image.Create(width, height));
    for (int y = 0; y < height; ++y) {
        auto* row = const_cast<uint8_t*>(image.GetScanLine(y));
        const bool top = y < height / 2;
        for (int x = 0; x < width; ++x) {
            row[x * 3 + 0] = top ? 0 : 255;    // blue
            row[x * 3 + 1] = 0;                // green
            row[x * 3 + 2] = top ? 255 : 0;    // red
        }
    }
}

QImage Grab(CImageStatic& control, int width, int height)
{
    control.resize(width, height);
    return control.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST(ImageStatic, IsTheLiveViewControl)
{
    CLiveViewBitmap image;
    CImageStatic control(&image);
    EXPECT_EQ(control.objectName(), QStringLiteral("LiveViewStatic"));
    EXPECT_EQ(control.windowTitle(), QStringLiteral("LiveViewStatic"));
    EXPECT_EQ(control.property("controlId").toInt(), 2434);
    EXPECT_TRUE(control.testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_TRUE(control.testAttribute(Qt::WA_NoSystemBackground));
    EXPECT_FALSE(control.autoFillBackground());
    EXPECT_EQ(control.GetImage(), &image);
}

TEST(ImageStatic, PaintsThePictureFittedWithGreyBars)
{
    CLiveViewBitmap image;
    FillTopRedBottomBlue(image, 640, 426);
    CImageStatic control(&image);

    // Wider picture: drawn at (0, 67), 400 x 266; bars above and below.
    QImage shot = Grab(control, 400, 400);
    ASSERT_EQ(shot.size(), QSize(400, 400));
    EXPECT_EQ(shot.pixel(200, 0), kGrey);
    EXPECT_EQ(shot.pixel(200, 66), kGrey);
    EXPECT_EQ(shot.pixel(200, 67), kRed);
    EXPECT_EQ(shot.pixel(0, 100), kRed);
    EXPECT_EQ(shot.pixel(399, 100), kRed);
    EXPECT_EQ(shot.pixel(200, 300), kBlue);
    EXPECT_EQ(shot.pixel(200, 332), kBlue);
    EXPECT_EQ(shot.pixel(200, 333), kGrey);
    EXPECT_EQ(shot.pixel(200, 399), kGrey);

    // Narrower picture: drawn at (200, 0), 600 x 400; bars left and right.
    shot = Grab(control, 1000, 400);
    EXPECT_EQ(shot.pixel(0, 100), kGrey);
    EXPECT_EQ(shot.pixel(199, 100), kGrey);
    EXPECT_EQ(shot.pixel(200, 100), kRed);
    EXPECT_EQ(shot.pixel(799, 300), kBlue);
    EXPECT_EQ(shot.pixel(800, 300), kGrey);
    EXPECT_EQ(shot.pixel(999, 300), kGrey);
}

int CountOther(const QImage& shot, QRgb colour)
{
    int other = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            other += shot.pixel(x, y) != colour;
    return other;
}

TEST(ImageStatic, WithoutAPicturePaintsTheSurroundAndItsText)
{
    CLiveViewBitmap image;
    CImageStatic control(&image);
    // Empty from the start.
    EXPECT_EQ(CountOther(Grab(control, 120, 80), kGrey), 0);
    // Cleared after a picture was shown (live view switched off, a frame that
    // did not decode).
    FillTopRedBottomBlue(image, 64, 48);
    EXPECT_GT(CountOther(Grab(control, 120, 80), kGrey), 0);
    image.Lock();
    image.Destroy();
    image.Unlock();
    EXPECT_EQ(CountOther(Grab(control, 120, 80), kGrey), 0);

    // The empty state's text shows on the surround, and never over a picture.
    control.SetEmptyText(QStringLiteral("No camera connected."));
    EXPECT_EQ(control.EmptyText(), "No camera connected.");
    const QImage text = Grab(control, 400, 300);
    EXPECT_GT(CountOther(text, kGrey), 100);
    EXPECT_EQ(CountOther(text.copy(0, 0, 400, 100), kGrey), 0) << "the text is in the middle";
    FillTopRedBottomBlue(image, 400, 300);
    const QImage picture = Grab(control, 400, 300);
    EXPECT_EQ(CountOther(picture.copy(0, 0, 400, 150), kRed), 0);
    EXPECT_EQ(CountOther(picture.copy(0, 150, 400, 150), kBlue), 0);

    // No bitmap at all.
    control.SetEmptyText(QString());
    control.SetImage(nullptr);
    EXPECT_EQ(CountOther(Grab(control, 120, 80), kGrey), 0);
}

TEST(ImageStatic, RenderIntoAnImage)
{
    CLiveViewBitmap image;
    FillTopRedBottomBlue(image, 640, 426);
    CImageStatic::CRenderScratch scratch;
    QImage target(1000, 700, QImage::Format_RGB32);
    target.fill(Qt::white);
    CImageStatic::Render(target, &image, scratch);
    // 640 x 426 in 1000 x 700: full width, height 665, from y = 17.
    EXPECT_EQ(target.pixel(500, 16), kGrey);
    EXPECT_EQ(target.pixel(500, 17), kRed);
    EXPECT_EQ(target.pixel(500, 681), kBlue);
    EXPECT_EQ(target.pixel(500, 682), kGrey);
    // Every pixel is painted: grey around the picture, the picture inside.
    // Also with bars left and right, in a target used before.
    for (QSize size : {QSize(1000, 700), QSize(999, 300)}) {
        if (target.size() != size)
            target = QImage(size, QImage::Format_RGB32);
        target.fill(Qt::white);
        CImageStatic::Render(target, &image, scratch);
        const QRect fitted = size.width() == 1000 ? QRect(0, 17, 1000, 665) : QRect(274, 0, 450, 300);
        int wrong = 0;
        for (int y = 0; y < target.height(); ++y)
            for (int x = 0; x < target.width(); ++x) {
                const QRgb p = target.pixel(x, y);
                if (fitted.contains(x, y) ? (p != kRed && p != kBlue) : p != kGrey)
                    ++wrong;
            }
        EXPECT_EQ(wrong, 0) << size.width() << "x" << size.height();
    }
    // A zero-sized target draws nothing and does not fail.
    QImage none;
    CImageStatic::Render(none, &image, scratch);
    EXPECT_TRUE(none.isNull());
}

} // namespace
