/*
 * Builds the review of one stored picture file: a histogram, optional scaled copies and the
 * exposure as text. ReadStoredPicture decodes the file through FreeImage into one 24-bit bitmap,
 * derives the histogram and both copies from it and frees it; only then does exiv2 open the same
 * file for its EXIF. The two parts fail independently, so a file without a readable picture can
 * still show its exposure, and the reverse. The text functions return an empty string for a value
 * they cannot show, and Line leaves such values out.
 */
#include "display/StoredPicture.h"

#include "display/ImageLibrary.h"

#include <FreeImage.h>
#include <exiv2/exiv2.hpp>
#include <tiffio.h>

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

void Quiet(const char*, const char*, va_list) {}

// Once per process, before the first picture is read. FreeImage reads TIFF
// files (a TIFF-based raw) through libtiff, which reports every EXIF tag it
// does not know on standard error; exiv2 warns there about odd maker notes.
// Neither is the user's business: a picture that cannot be read shows "no
// preview". exiv2's XMP parser must be set up before threads use it.
void PrepareLibraries()
{
    // A thread that arrives while another is still inside call_once waits for it, so no caller
    // goes on with half-prepared libraries.
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(&Quiet);
        TIFFSetWarningHandler(&Quiet);
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
}

// One decimal, without a trailing ".0".
QString Short(double value)
{
    // Rounding comes before the whole-number test, so the test sees the value as it will be shown:
    // 7.96 becomes 8.0 and gives "8", 5.64 gives "5.6".
    const double tenths = std::round(value * 10.0) / 10.0;
    if (std::fabs(tenths - std::round(tenths)) < 1e-9)
        return QString::number(int64_t(std::llround(tenths)));
    return QString::number(tenths, 'f', 1);
}

FIBITMAP* Load(FREE_IMAGE_FORMAT format, const QByteArray& file, int flags)
{
    // Like the live view decoder: a reader that gives up may throw through
    // the library.
    try {
        return FreeImage_Load(format, file.constData(), flags);
    } catch (...) {
        return nullptr;
    }
}

FIBITMAP* LoadPicture(const QString& path, EStoredFileKind kind)
{
    const QByteArray file = QFile::encodeName(path);
    FIBITMAP* picture = nullptr;
    // A raw file is first tried as raw without looking at its content. A failure leaves picture
    // null and leads into the detection below, where JPEG and other files start.
    if (kind == EStoredFileKind::Raw)
        picture = Load(FIF_RAW, file, RAW_PREVIEW);
    if (!picture) {
        FREE_IMAGE_FORMAT format = FreeImage_GetFileType(file.constData(), 0);
        // The content decides the format; the file name is asked only when the signature is
        // unknown.
        if (format == FIF_UNKNOWN)
            format = FreeImage_GetFIFFromFilename(file.constData());
        if (format != FIF_UNKNOWN && FreeImage_FIFSupportsReading(format)) {
            // JPEG_EXIFROTATE turns the picture upright while loading, so the width and height
            // read later are those of the turned picture.
            const int flags = format == FIF_JPEG ? JPEG_EXIFROTATE : format == FIF_RAW ? RAW_PREVIEW : 0;
            picture = Load(format, file, flags);
        }
    }
    // View and Fitted depend on three bytes per pixel, so greyscale, palette or 32-bit pictures
    // are converted. The conversion makes a new bitmap, hence the unload of the old one; if it
    // fails, the caller gets null and treats the file as undecoded.
    if (picture && (FreeImage_GetImageType(picture) != FIT_BITMAP || FreeImage_GetBPP(picture) != 24)) {
        FIBITMAP* colour = FreeImage_ConvertTo24Bits(picture);
        FreeImage_Unload(picture);
        picture = colour;
    }
    return picture;
}

// Copies no pixels: Bits points into the bitmap, so the view must not be used after the bitmap is
// unloaded.
CBgrPicture View(FIBITMAP* picture)
{
    CBgrPicture view;
    view.Bits = FreeImage_GetBits(picture);
    view.Width = int(FreeImage_GetWidth(picture));
    view.Height = int(FreeImage_GetHeight(picture));
    view.Pitch = int(FreeImage_GetPitch(picture));
    return view;
}

// The picture made to fit side x side (never enlarged), as 32-bit rows.
CRgbPixels Fitted(FIBITMAP* picture, int side)
{
    CRgbPixels pixels;
    const int width = int(FreeImage_GetWidth(picture));
    const int height = int(FreeImage_GetHeight(picture));
    if (width <= 0 || height <= 0 || side <= 0)
        return pixels;
    // For 6000 x 4000 and side 1600 the scale is 0.2667, giving 1600 x 1067. The lower bound of 1
    // keeps very narrow pictures alive: 5000 x 10 at side 120 would otherwise round to a height of
    // 0.
    const double scale = std::min(1.0, double(side) / std::max(width, height));
    const int w = std::max(1, int(std::lround(width * scale)));
    const int h = std::max(1, int(std::lround(height * scale)));
    // When the size does not change, small is the caller's own bitmap, which must not be unloaded
    // here; the comparison at the end tells the two cases apart.
    FIBITMAP* small = (w == width && h == height) ? picture : FreeImage_Rescale(picture, w, h, FILTER_BOX);
    if (!small)
        return pixels;
    pixels.Width = w;
    pixels.Height = h;
    pixels.Pixels.resize(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        // FreeImage's rows are bottom-up.
        const BYTE* line = FreeImage_GetScanLine(small, h - 1 - y);
        uint32_t* target = pixels.Pixels.data() + size_t(y) * size_t(w);
        // Each row is fetched anew because FreeImage pads its rows; stepping by 3 is right only
        // within a row.
        for (int x = 0; x < w; ++x, line += 3)
            target[x] = 0xFF000000u | (uint32_t(line[FI_RGBA_RED]) << 16) | (uint32_t(line[FI_RGBA_GREEN]) << 8) |
                        uint32_t(line[FI_RGBA_BLUE]);
    }
    if (small != picture)
        FreeImage_Unload(small);
    return pixels;
}

} // namespace

QString CExposureExif::Line() const
{
    QStringList known;
    for (const QString& value : {ExposureTime, FNumber, Iso, ExposureBias})
        if (!value.isEmpty())
            known.append(value);
    return known.join(QStringLiteral("  "));
}

QString ExposureTimeText(int64_t numerator, int64_t denominator)
{
    if (numerator <= 0 || denominator <= 0)
        return QString();
    const double seconds = double(numerator) / double(denominator);
    if (seconds >= 1.0 - 1e-9)
        return Short(seconds) + QStringLiteral(" s");
    // Below a second as the camera shows it: 1/125, 1/1.3.
    const double reciprocal = double(denominator) / double(numerator);
    // 10/1250 has the reciprocal 125 and gives "1/125 s"; 10/25 gives 2.5 and "1/2.5 s". From 10
    // upwards the decimal is dropped, so 2/25 (12.5) gives "1/13 s".
    const bool whole = reciprocal >= 10.0 || std::fabs(reciprocal - std::round(reciprocal)) < 0.05;
    return QStringLiteral("1/") + (whole ? QString::number(int64_t(std::llround(reciprocal))) : Short(reciprocal)) +
           QStringLiteral(" s");
}

QString FNumberText(int64_t numerator, int64_t denominator)
{
    if (numerator <= 0 || denominator <= 0)
        return QString();
    return QStringLiteral("f/") + Short(double(numerator) / double(denominator));
}

QString ExposureBiasText(int64_t numerator, int64_t denominator)
{
    // Only a zero denominator is refused, since a bias may well be zero or negative: 2/3 gives
    // "+0.7 EV", -1/3 gives "-0.3 EV".
    if (denominator == 0)
        return QString();
    const double stops = std::round(double(numerator) / double(denominator) * 10.0) / 10.0;
    // Tested after rounding, so 1/30 (0.03) reads "0 EV" and not "+0.0 EV".
    if (std::fabs(stops) < 0.05)
        return QStringLiteral("0 EV");
    return (stops > 0 ? QStringLiteral("+") : QStringLiteral("-")) + QString::number(std::fabs(stops), 'f', 1) +
           QStringLiteral(" EV");
}

CExposureExif ReadExposureExif(const QString& path)
{
    PrepareLibraries();
    CExposureExif exif;
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        if (!image.get())
            return exif;
        image->readMetadata();
        const Exiv2::ExifData& data = image->exifData();
        // A missing or empty tag gives an empty string; otherwise the tag's first value goes
        // through the given text function.
        auto rational = [&](const char* key, QString (*text)(int64_t, int64_t)) {
            const auto it = data.findKey(Exiv2::ExifKey(key));
            if (it == data.end() || it->count() == 0)
                return QString();
            const Exiv2::Rational value = it->toRational();
            return text(value.first, value.second);
        };
        exif.ExposureTime = rational("Exif.Photo.ExposureTime", &ExposureTimeText);
        exif.FNumber = rational("Exif.Photo.FNumber", &FNumberText);
        exif.ExposureBias = rational("Exif.Photo.ExposureBiasValue", &ExposureBiasText);
        const auto iso = data.findKey(Exiv2::ExifKey("Exif.Photo.ISOSpeedRatings"));
        if (iso != data.end() && iso->count() > 0 && iso->toLong() > 0)
            exif.Iso = QStringLiteral("ISO ") + QString::number(iso->toLong());
    } catch (const std::exception&) {
        // Not a file exiv2 knows, or damaged: no exposure to show.
        return CExposureExif{};
    }
    return exif;
}

QString CStoredPicture::FileName() const
{
    return QFileInfo(Path).fileName();
}

CStoredPicture ReadStoredPicture(const QString& path, EStoredFileKind kind, int displaySide)
{
    PrepareLibraries();
    // Declared before the first FreeImage call and alive until the function returns, so it
    // outlasts the bitmap.
    const CImageLibraryUse library;
    CStoredPicture stored;
    stored.Path = path;
    stored.Kind = kind;
    FIBITMAP* picture = LoadPicture(path, kind);
    if (picture) {
        const CBgrPicture view = View(picture);
        if (!view.IsEmpty()) {
            stored.Decoded = true;
            stored.DecodedWidth = view.Width;
            stored.DecodedHeight = view.Height;
            ComputeHistogram(view, stored.Histogram);
            // Both copies are scaled from the full bitmap, not the thumbnail from the display
            // copy.
            if (displaySide > 0) {
                stored.Display = Fitted(picture, displaySide);
                stored.Thumbnail = Fitted(picture, kThumbnailSide);
            }
        }
        FreeImage_Unload(picture);
    }
    // Outside the block above on purpose of order: it runs whether or not a picture was decoded.
    stored.Exif = ReadExposureExif(path);
    return stored;
}

const CStoredFile* FileToReview(const CTransferResult& result)
{
    // The kind is the outer loop, so a JPEG wins even when the raw file comes first in the list.
    for (EStoredFileKind kind : {EStoredFileKind::Jpeg, EStoredFileKind::Raw})
        for (const CStoredFile& file : result.Files)
            if (file.Kind == kind)
                return &file;
    // With neither kind present the first file is returned, whatever it is. The pointer leads into
    // result.Files and is good only while that list lives unchanged.
    return result.Files.empty() ? nullptr : &result.Files.front();
}
