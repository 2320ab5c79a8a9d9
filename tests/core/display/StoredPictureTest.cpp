// Stored pictures read back for review: a raw file (TIFF-based, as the
// simulated camera's), a JPEG, a file that is no picture; the exposure texts;
// the reader thread.
#include "TestJpeg.h"
#include "TestSupport.h"
#include "capture/ReviewLoader.h"
#include "display/ImageLibrary.h"
#include "display/StoredPicture.h"

#include <FreeImage.h>
#include <QFile>
#include <QTemporaryDir>
#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

namespace {

// A picture of width x height, its top half white and its bottom half a
// middle grey, saved in the format under path, with the exposure in EXIF.
void WritePicture(const QString& path, FREE_IMAGE_FORMAT format, int width, int height)
{
    // Declared first, so it is destroyed last and covers the FreeImage calls below.
    CImageLibraryUse library;
    FIBITMAP* dib = FreeImage_Allocate(width, height, 24);
    ASSERT_NE(dib, nullptr);
    for (int y = 0; y < height; ++y) {
        BYTE* line = FreeImage_GetScanLine(dib, y); // from the bottom
        std::fill(line, line + width * 3, BYTE(y >= height / 2 ? 255 : 120));
    }
    ASSERT_TRUE(FreeImage_Save(format, dib, QFile::encodeName(path).constData(), format == FIF_JPEG ? 95 : 0));
    FreeImage_Unload(dib);

    // Exiv2 edits the file that FreeImage has just saved, so the save has to come first. The new
    // values reach the file only with writeMetadata.
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    // Stored as a fraction: 56/10 is read back as f/5.6, as -2/3 below is read back as -0.7 EV.
    exif["Exif.Photo.FNumber"] = Exiv2::URational(56, 10);
    exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(800);
    exif["Exif.Photo.ExposureBiasValue"] = Exiv2::Rational(-2, 3);
    image->writeMetadata();
}

TEST(StoredPicture, RawJpegAndAFileWithoutPicture)
{
    QTemporaryDir dir;
    const QString raw = dir.filePath("shot.nef"), jpeg = dir.filePath("shot.jpg"), broken = dir.filePath("cut.nef");
    WritePicture(raw, FIF_TIFF, 300, 200);
    WritePicture(jpeg, FIF_JPEG, 2000, 1000);
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A little-endian TIFF signature followed by filler. The explicit length 4 keeps the zero
    // byte. The filler also serves as the offset of the first directory, 0x17171717, far beyond
    // the 504 bytes of the file.
    file.write(QByteArray("II*\0", 4) + QByteArray(500, '\x17'));
    file.close();

    const CStoredPicture fromRaw = ReadStoredPicture(raw, EStoredFileKind::Raw);
    ASSERT_TRUE(fromRaw.Decoded);
    EXPECT_EQ(fromRaw.FileName(), "shot.nef");
    // The picture keeps its 300 x 200 size in the display copy; it is not enlarged to
    // kDisplaySide.
    EXPECT_EQ(fromRaw.Display.Width, 300);
    EXPECT_EQ(fromRaw.Display.Height, 200);
    // Half clipped white; the grey half's luminance is 120.
    EXPECT_DOUBLE_EQ(fromRaw.Histogram.ClippedPercent(), 50.0);
    // The mean is 187.5. It can be compared this strictly because the TIFF keeps the pixel values,
    // unlike the JPEG further down.
    EXPECT_DOUBLE_EQ(fromRaw.Histogram.MeanLuma(), (255.0 + 120.0) / 2);
    // The top row first in the display copy: white.
    EXPECT_EQ(fromRaw.Display.Pixels.front(), 0xFFFFFFFFu);
    // The last pixel is at the bottom right: opaque grey, with 0x78 being 120.
    EXPECT_EQ(fromRaw.Display.Pixels.back(), 0xFF787878u);
    EXPECT_EQ(fromRaw.Exif.Line(), "1/250 s  f/5.6  ISO 800  -0.7 EV");

    const CStoredPicture fromJpeg = ReadStoredPicture(jpeg, EStoredFileKind::Jpeg);
    ASSERT_TRUE(fromJpeg.Decoded);
    // The decoded width stays that of the file, while the copies below are scaled down. At 2000 x
    // 1000 the longer side takes the full limit and the other one half of it.
    EXPECT_EQ(fromJpeg.DecodedWidth, 2000);
    // Made to fit the display and thumbnail sizes, the aspect kept.
    EXPECT_EQ(fromJpeg.Display.Width, kDisplaySide);
    EXPECT_EQ(fromJpeg.Display.Height, kDisplaySide / 2);
    EXPECT_EQ(fromJpeg.Thumbnail.Width, kThumbnailSide);
    EXPECT_EQ(fromJpeg.Thumbnail.Height, kThumbnailSide / 2);
    // JPEG compression can change values near the edge between white and grey, hence the tolerance
    // of one percentage point.
    EXPECT_NEAR(fromJpeg.Histogram.ClippedPercent(), 50.0, 1.0);
    EXPECT_EQ(fromJpeg.Exif.ExposureTime, "1/250 s");

    // A damaged file and a missing one give the same answer: nothing decoded and everything empty,
    // but the path kept, so the result still tells which file it belongs to.
    for (const QString& path : {broken, dir.filePath("missing.nef")}) {
        const CStoredPicture none = ReadStoredPicture(path, EStoredFileKind::Raw);
        EXPECT_FALSE(none.Decoded) << qPrintable(path);
        EXPECT_TRUE(none.Display.IsEmpty());
        EXPECT_TRUE(none.Histogram.IsEmpty());
        EXPECT_TRUE(none.Exif.Line().isEmpty());
        EXPECT_EQ(none.Path, path);
    }

    // The command line's reading: the histogram, no copies to show.
    const CStoredPicture summary = ReadStoredPicture(raw, EStoredFileKind::Raw, 0);
    EXPECT_TRUE(summary.Display.IsEmpty());
    // The clipped count equals that of the full reading, so the histogram does not depend on the
    // display size asked for.
    EXPECT_EQ(summary.Histogram.Clipped, fromRaw.Histogram.Clipped);
}

TEST(StoredPicture, ExposureAsTheCameraShowsIt)
{
    struct Case { QString (*text)(int64_t, int64_t); int64_t n, d; const char* expected; };
    // An exposure of 10/13 s is shown by its reciprocal, 13/10, as 1/1.3 s, but 5/2 as 2.5 s.
    // Whole f-numbers lose their decimal, so 80/10 is f/8, whereas a bias of 5 keeps it as +5.0. A
    // zero time or a zero denominator gives an empty text, but a zero bias is still shown, without
    // a sign.
    const Case cases[] = {
        {&ExposureTimeText, 1, 125, "1/125 s"},  {&ExposureTimeText, 10, 13, "1/1.3 s"},
        {&ExposureTimeText, 1, 4000, "1/4000 s"}, {&ExposureTimeText, 5, 2, "2.5 s"},
        {&ExposureTimeText, 30, 1, "30 s"},       {&ExposureTimeText, 0, 1, ""},
        {&FNumberText, 56, 10, "f/5.6"},          {&FNumberText, 80, 10, "f/8"},
        {&FNumberText, 11, 1, "f/11"},            {&FNumberText, 1, 0, ""},
        {&ExposureBiasText, 1, 3, "+0.3 EV"},     {&ExposureBiasText, -2, 3, "-0.7 EV"},
        {&ExposureBiasText, 0, 3, "0 EV"},        {&ExposureBiasText, 5, 1, "+5.0 EV"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text(c.n, c.d), c.expected) << c.n << "/" << c.d;
}

TEST(StoredPicture, TransferReviewsItsJpegElseItsRaw)
{
    CTransferResult both;
    // The raw file is listed first, so picking the JPEG shows that the kind decides and not the
    // order.
    both.Files = {{"/p/a.nef", EStoredFileKind::Raw, 1, {}}, {"/p/a.jpg", EStoredFileKind::Jpeg, 1, {}}};
    EXPECT_EQ(FileToReview(both)->Path, "/p/a.jpg");
    CTransferResult raw;
    raw.Files = {{"/p/b.nef", EStoredFileKind::Raw, 1, {}}};
    EXPECT_EQ(FileToReview(raw)->Path, "/p/b.nef");
    // A transfer without files gives a null pointer, which callers have to check before using the
    // path.
    EXPECT_EQ(FileToReview(CTransferResult{}), nullptr);
}

TEST(ReviewLoader, ReadsOffTheCallersThreadAndAnnouncesInOrder)
{
    QTemporaryDir dir;
    const QString first = dir.filePath("1.jpg"), second = dir.filePath("2.nef");
    WritePicture(first, FIF_JPEG, 64, 48);
    WritePicture(second, FIF_TIFF, 64, 48);

    CReviewLoader loader;
    std::vector<CStoredPicture> loaded;
    // Connected without a receiver object, the lambda runs in the thread that emits the signal.
    // The check therefore proves that results are announced in the loader's own thread, and the
    // vector needs no lock.
    QObject::connect(&loader, &CReviewLoader::Loaded, [&](const CStoredPicture& p) {
        EXPECT_EQ(QThread::currentThread(), loader.thread());
        loaded.push_back(p);
    });
    loader.Load(first, EStoredFileKind::Jpeg);
    loader.Load(dir.filePath("gone.nef"), EStoredFileKind::Raw);
    CTransferResult transfer;
    transfer.Files = {{second, EStoredFileKind::Raw, 1, {}}};
    loader.LoadTransfer(transfer);
    // The event loop has not run since the three requests, so none of them has been announced and
    // all still count as pending.
    EXPECT_EQ(loader.Pending(), 3);
    // Runs the event loop until the three results are there or 20 seconds have passed. It must be
    // an ASSERT, because the lines below index the vector.
    ASSERT_TRUE(RunEventsUntil([&] { return loaded.size() == 3; }, 20000));
    EXPECT_EQ(loaded[0].Path, first);
    EXPECT_TRUE(loaded[0].Decoded);
    // The missing file is announced too, in its place between the others; otherwise the pending
    // count would not return to 0.
    EXPECT_FALSE(loaded[1].Decoded);
    EXPECT_EQ(loaded[2].Path, second);
    EXPECT_TRUE(loaded[2].Decoded);
    EXPECT_EQ(loader.Pending(), 0);
}

} // namespace
