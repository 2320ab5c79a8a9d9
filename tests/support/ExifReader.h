#pragma once
// A picture's EXIF as exiv2 reads it, and its mean grey level as FreeImage
// decodes it: what the simulated camera's pictures say about their exposure.
// Tests that include it link exiv2 (PkgConfig::EXIV2) and FreeImage, and run
// FreeImage_Initialise for the raw (TIFF) files.
#include <FreeImage.h>
#include <QByteArray>
#include <QFile>
#include <QString>
#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <string>

struct SExif
{
    std::string model;
    Exiv2::Rational exposureTime{0, 0}, fNumber{0, 0}, bias{0, 0};
    long iso = 0, whiteBalance = -1;
    double meanLevel = 0;
};

inline SExif ReadExif(const QString& path)
{
    SExif exif;
    const QByteArray file = QFile::encodeName(path);
    try {
        auto image = Exiv2::ImageFactory::open(file.toStdString());
        image->readMetadata();
        const Exiv2::ExifData& data = image->exifData();
        auto find = [&](const char* key) { return data.findKey(Exiv2::ExifKey(key)); };
        if (auto it = find("Exif.Image.Model"); it != data.end())
            exif.model = it->toString();
        if (auto it = find("Exif.Photo.ExposureTime"); it != data.end())
            exif.exposureTime = it->toRational();
        if (auto it = find("Exif.Photo.FNumber"); it != data.end())
            exif.fNumber = it->toRational();
        if (auto it = find("Exif.Photo.ExposureBiasValue"); it != data.end())
            exif.bias = it->toRational();
        if (auto it = find("Exif.Photo.ISOSpeedRatings"); it != data.end())
            exif.iso = it->toLong();
        if (auto it = find("Exif.Photo.WhiteBalance"); it != data.end())
            exif.whiteBalance = it->toLong();
    } catch (const Exiv2::Error& error) {
        ADD_FAILURE() << path.toStdString() << ": " << error.what();
    }

    FIBITMAP* dib = FreeImage_Load(FreeImage_GetFileType(file.constData(), 0), file.constData(), 0);
    FIBITMAP* grey = dib ? FreeImage_ConvertToGreyscale(dib) : nullptr;
    if (grey) {
        double sum = 0;
        for (unsigned y = 0; y < FreeImage_GetHeight(grey); ++y) {
            const BYTE* line = FreeImage_GetScanLine(grey, int(y));
            for (unsigned x = 0; x < FreeImage_GetWidth(grey); ++x)
                sum += line[x];
        }
        exif.meanLevel = sum / (double(FreeImage_GetWidth(grey)) * FreeImage_GetHeight(grey));
        FreeImage_Unload(grey);
    }
    if (dib)
        FreeImage_Unload(dib);
    return exif;
}

// A rational as a number; -1 for none.
inline double RationalValue(const Exiv2::Rational& r)
{
    return r.second ? double(r.first) / r.second : -1;
}
