#pragma once
// The files of a simulated shot with the EXIF a camera writes: a JPEG with an
// APP1 "Exif" segment, and the raw file as an uncompressed RGB TIFF whose
// first directory points to an EXIF directory (a NEF is such a TIFF).

#include "sim/SimSettings.h"

#include <FreeImage.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace simcam {

struct CShotExif
{
    std::string make = "Shutterlane";
    std::string model;
    // The body's serial number (EXIF BodySerialNumber); empty for none.
    std::string serialNumber;
    std::time_t when = 0;
    CExposure exposure;
    CWhiteBalance whiteBalance;
};

bool EncodeJpegWithExif(FIBITMAP* dib, int quality, const CShotExif& exif, std::vector<uint8_t>& out);
bool EncodeTiffWithExif(FIBITMAP* dib, const CShotExif& exif, std::vector<uint8_t>& out);

} // namespace simcam
