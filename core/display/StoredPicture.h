#pragma once
// A picture in the capture folder, read back for review: for a raw file its
// embedded preview, for a JPEG the picture itself; its exposure from the
// EXIF; its histogram; a copy small enough to show and a thumbnail. Reading
// is synchronous: the window's review loader runs it on a thread of its own,
// the command line where it prints the summary.
#include "camera/TransferResult.h"
#include "display/ImageAnalysis.h"

#include <QString>

#include <cstdint>
#include <vector>

// The exposure as the camera wrote it, each as the camera shows it ("1/125 s",
// "f/5.6", "ISO 800", "+0.7 EV"); empty where the file does not say.
struct CExposureExif
{
    QString ExposureTime;
    QString FNumber;
    QString Iso;
    QString ExposureBias;

    // The ones known, separated by blanks: "1/125 s  f/5.6  ISO 800  +0.7 EV".
    QString Line() const;
};

// Reads the four values with exiv2; all empty when the file has no EXIF or
// cannot be read.
CExposureExif ReadExposureExif(const QString& path);

// EXIF rationals in the camera's way of showing them.
QString ExposureTimeText(int64_t numerator, int64_t denominator);
QString FNumberText(int64_t numerator, int64_t denominator);
QString ExposureBiasText(int64_t numerator, int64_t denominator);

// 32-bit pixels 0xFFRRGGBB, rows top first, no padding (the layout of a
// QImage in Format_RGB32).
struct CRgbPixels
{
    int Width = 0;
    int Height = 0;
    std::vector<uint32_t> Pixels;

    bool IsEmpty() const { return Width <= 0 || Height <= 0; }
};

struct CStoredPicture
{
    QString Path;
    EStoredFileKind Kind = EStoredFileKind::Other;
    // False when no picture could be had from the file: the review shows the
    // name and "no preview".
    bool Decoded = false;
    // The size of the picture as decoded (a raw file's preview may be smaller
    // than the raw picture).
    int DecodedWidth = 0;
    int DecodedHeight = 0;
    // At most kDisplaySide pixels on the longer side, and the thumbnail at
    // most kThumbnailSide.
    CRgbPixels Display;
    CRgbPixels Thumbnail;
    // Of the picture as decoded, every pixel.
    CHistogram Histogram;
    CExposureExif Exif;

    QString FileName() const;
};

inline constexpr int kDisplaySide = 1600;
inline constexpr int kThumbnailSide = 120;

// Reads the picture: a raw file through FreeImage's raw preview (the JPEG the
// camera embeds), and when the file has none that FreeImage can read, the
// file's own picture as its content says (a TIFF-based raw); a JPEG as a
// JPEG. displaySide 0 leaves out the display copy and the thumbnail (the
// command line's summary needs the histogram alone).
CStoredPicture ReadStoredPicture(const QString& path, EStoredFileKind kind, int displaySide = kDisplaySide);

// The file of a transfer to review: the JPEG when the shot has one (the
// camera's own rendering, quick to read), else the raw file; none when the
// transfer stored no picture.
const CStoredFile* FileToReview(const CTransferResult& result);
