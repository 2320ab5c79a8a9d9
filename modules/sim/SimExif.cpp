/*
 * Builds JPEG and TIFF files with EXIF data byte by byte. Both encoders collect tagged entries in
 * CDirectory objects, write them little-endian into a byte vector and then patch the offsets that
 * were unknown when the entries were added. For a JPEG the finished TIFF block is wrapped in an
 * APP1 segment and put in front of the encoded picture's remaining data; for a TIFF the pixels
 * follow the two directories. Offsets count from the TIFF header, so a directory must be written
 * to a vector that begins with that header.
 */
#include "sim/SimExif.h"

#include "sim/SimPictures.h"

#include <algorithm>
#include <map>

namespace simcam {

namespace {

// TIFF field types.
enum : uint16_t
{
    kAscii = 2,
    kShort = 3,
    kLong = 4,
    kRational = 5,
    kUndefined = 7,
    kSignedRational = 10
};

// TIFF and EXIF tags the files carry.
enum : uint16_t
{
    kTagNewSubfileType = 254,
    kTagImageWidth = 256,
    kTagImageLength = 257,
    kTagBitsPerSample = 258,
    kTagCompression = 259,
    kTagPhotometric = 262,
    kTagMake = 271,
    kTagModel = 272,
    kTagStripOffsets = 273,
    kTagOrientation = 274,
    kTagSamplesPerPixel = 277,
    kTagRowsPerStrip = 278,
    kTagStripByteCounts = 279,
    kTagXResolution = 282,
    kTagYResolution = 283,
    kTagPlanarConfiguration = 284,
    kTagResolutionUnit = 296,
    kTagDateTime = 306,
    kTagExposureTime = 33434,
    kTagFNumber = 33437,
    kTagExifIfd = 34665,
    kTagExposureProgram = 34850,
    kTagIsoSpeedRatings = 34855,
    kTagExifVersion = 36864,
    kTagDateTimeOriginal = 36867,
    kTagExposureBias = 37380,
    kTagLightSource = 37384,
    kTagWhiteBalance = 41987,
    kTagBodySerialNumber = 42033
};

// Written byte by byte, so the result does not depend on the host's byte order: 0x1234 becomes 34
// 12.
void Put16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(uint8_t(value >> shift));
}

// Overwrites four bytes that must already exist in out; the vector does not grow, so offsets
// computed earlier stay valid.
void Patch32(std::vector<uint8_t>& out, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[offset + size_t(i)] = uint8_t(value >> (8 * i));
}

// One directory entry: its value as little-endian bytes.
struct SEntry
{
    uint16_t tag;
    uint16_t type;
    // Counts values of the given type, not bytes: three shorts have count 3 and six bytes of
    // value.
    uint32_t count;
    std::vector<uint8_t> value;
};

SEntry Short(uint16_t tag, uint16_t value)
{
    SEntry entry{tag, kShort, 1, {}};
    Put16(entry.value, value);
    return entry;
}

SEntry Long(uint16_t tag, uint32_t value)
{
    SEntry entry{tag, kLong, 1, {}};
    Put32(entry.value, value);
    return entry;
}

// Signed and unsigned rationals share one layout of two 32-bit numbers, so a signed numerator
// comes in as its two's complement bits and only the type differs.
SEntry Rational(uint16_t tag, uint32_t numerator, uint32_t denominator, uint16_t type = kRational)
{
    SEntry entry{tag, type, 1, {}};
    Put32(entry.value, numerator);
    Put32(entry.value, denominator);
    return entry;
}

// The count includes the closing NUL: "abc" has count 4 and still fits in the entry itself.
SEntry Ascii(uint16_t tag, const std::string& text)
{
    SEntry entry{tag, kAscii, uint32_t(text.size() + 1), std::vector<uint8_t>(text.begin(), text.end())};
    entry.value.push_back(0);
    return entry;
}

// A directory: the entries sorted by tag, each value of more than four
// bytes in the data area behind it. Offsets count from the TIFF header.
class CDirectory
{
public:
    // Add each tag once: a repeated tag would be written twice, and ValueAt would know only the
    // last one written.
    void Add(SEntry entry) { m_entries.push_back(std::move(entry)); }

    size_t Size() const
    {
        // Two bytes of entry count, twelve per entry and four for the next directory's offset.
        // This sum must agree with Write, because EncodeTiffWithExif places the EXIF directory and
        // the pixels by it before anything is written.
        size_t size = 2 + 12 * m_entries.size() + 4;
        for (const SEntry& entry : m_entries) {
            if (entry.value.size() > 4)
                size += (entry.value.size() + 1) & ~size_t(1);
        }
        return size;
    }

    // Writes the directory at out.size(), which is its offset.
    void Write(std::vector<uint8_t>& out)
    {
        // TIFF wants ascending tags; sorting here lets callers add entries in whatever order suits
        // them.
        std::sort(m_entries.begin(), m_entries.end(), [](const SEntry& a, const SEntry& b) { return a.tag < b.tag; });
        const size_t start = out.size();
        // Where the next long value will go. The JPEG's main directory has 8 entries at offset 8,
        // so its data begin at 8 + 2 + 96 + 4 = 110.
        size_t data = start + 2 + 12 * m_entries.size() + 4;
        Put16(out, uint16_t(m_entries.size()));
        for (const SEntry& entry : m_entries) {
            Put16(out, entry.tag);
            Put16(out, entry.type);
            Put32(out, entry.count);
            // A position in out itself, so it may only be used to patch this same vector.
            m_valueAt[entry.tag] = out.size();
            if (entry.value.size() <= 4) {
                std::vector<uint8_t> inline4 = entry.value;
                // A short value sits at the front of the four-byte field with zeros behind it: the
                // short 1 becomes 01 00 00 00.
                inline4.resize(4, 0);
                out.insert(out.end(), inline4.begin(), inline4.end());
            } else {
                Put32(out, uint32_t(data));
                // Rounds up to an even size, 5 to 6, matching the pad byte added below. The two
                // loops must visit the entries in the same order, or the offsets would point at
                // the wrong values.
                data += (entry.value.size() + 1) & ~size_t(1);
            }
        }
        // Offset zero ends the chain of directories.
        Put32(out, 0);
        for (const SEntry& entry : m_entries) {
            if (entry.value.size() > 4) {
                out.insert(out.end(), entry.value.begin(), entry.value.end());
                if (entry.value.size() % 2)
                    out.push_back(0);
            }
        }
    }

    // Where Write put the value field of an entry, to fill in a pointer
    // once its target's offset is known.
    size_t ValueAt(uint16_t tag) const { return m_valueAt.at(tag); }

private:
    std::vector<SEntry> m_entries;
    // Filled by Write; ValueAt throws std::out_of_range for a tag that has not been written yet.
    std::map<uint16_t, size_t> m_valueAt;
};

std::string ExifDateTime(std::time_t when)
{
    std::tm local{};
    // Local time, so the text follows the time zone of the process.
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local);
    return text;
}

void AddCameraTags(CDirectory& main, const CShotExif& exif)
{
    main.Add(Ascii(kTagMake, exif.make));
    main.Add(Ascii(kTagModel, exif.model));
    main.Add(Short(kTagOrientation, 1));
    main.Add(Rational(kTagXResolution, 300, 1));
    main.Add(Rational(kTagYResolution, 300, 1));
    main.Add(Short(kTagResolutionUnit, 2));
    main.Add(Ascii(kTagDateTime, ExifDateTime(exif.when)));
    // A placeholder that both encoders patch. The value stays four bytes inline, so filling it in
    // moves nothing.
    main.Add(Long(kTagExifIfd, 0));
}

CDirectory ExifDirectory(const CShotExif& exif)
{
    const CExposure& e = exif.exposure;
    CDirectory directory;
    directory.Add(Rational(kTagExposureTime, e.timeNumerator, e.timeDenominator));
    // The f-number is held in tenths: 56 is stored as 56/10, f/5.6.
    directory.Add(Rational(kTagFNumber, e.fNumberTenths, 10));
    directory.Add(Short(kTagExposureProgram, e.exifProgram));
    // The field has 16 bits: ISO 102400 is stored as 65535, where a bare cast would give 36864.
    directory.Add(Short(kTagIsoSpeedRatings, uint16_t(std::min<uint32_t>(e.iso, 65535))));
    // Four characters without a closing NUL, so the version fits in the entry; Ascii would add a
    // fifth byte.
    directory.Add(SEntry{kTagExifVersion, kUndefined, 4, {'0', '2', '3', '0'}});
    directory.Add(Ascii(kTagDateTimeOriginal, ExifDateTime(exif.when)));
    // Minus two thirds is cast to 0xFFFFFFFE, which a reader of the signed type takes as -2/3.
    directory.Add(Rational(kTagExposureBias, uint32_t(e.compensationThirds), 3, kSignedRational));
    directory.Add(Short(kTagLightSource, exif.whiteBalance.exifLightSource));
    directory.Add(Short(kTagWhiteBalance, exif.whiteBalance.exifWhiteBalance));
    // Says which camera of several took the picture.
    if (!exif.serialNumber.empty())
        directory.Add(Ascii(kTagBodySerialNumber, exif.serialNumber));
    return directory;
}

// A little-endian TIFF header whose first directory follows at offset 8.
void PutHeader(std::vector<uint8_t>& out)
{
    out.insert(out.end(), {'I', 'I', 42, 0});
    Put32(out, 8);
}

} // namespace

bool EncodeJpegWithExif(FIBITMAP* dib, int quality, const CShotExif& exif, std::vector<uint8_t>& out)
{
    std::vector<uint8_t> jpeg;
    // The start marker FF D8 is checked because the code below drops these two bytes and writes
    // its own.
    if (!EncodeJpeg(dib, quality, jpeg) || jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return false;

    std::vector<uint8_t> tiff;
    PutHeader(tiff);
    CDirectory main;
    AddCameraTags(main, exif);
    main.Write(tiff);
    // The EXIF directory starts at the present end of tiff, so the pointer must be patched before
    // that directory is written.
    Patch32(tiff, main.ValueAt(kTagExifIfd), uint32_t(tiff.size()));
    ExifDirectory(exif).Write(tiff);

    // The length counts its own two bytes and the six of "Exif" with two NULs, but not the marker
    // FF E1. It is written high byte first, unlike the TIFF data inside.
    const size_t segmentLength = 2 + 6 + tiff.size();
    // A 16-bit length leaves at most 65527 bytes for the TIFF block; a longer model or serial text
    // fails the call and leaves out untouched.
    if (segmentLength > 0xFFFF)
        return false;
    // The APP1 segment right behind the start of image, as cameras write it.
    out.assign({0xFF, 0xD8, 0xFF, 0xE1, uint8_t(segmentLength >> 8), uint8_t(segmentLength & 0xFF)});
    out.insert(out.end(), {'E', 'x', 'i', 'f', 0, 0});
    out.insert(out.end(), tiff.begin(), tiff.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return true;
}

bool EncodeTiffWithExif(FIBITMAP* dib, const CShotExif& exif, std::vector<uint8_t>& out)
{
    if (!dib)
        return false;
    const uint32_t width = FreeImage_GetWidth(dib);
    const uint32_t height = FreeImage_GetHeight(dib);
    std::vector<uint8_t> pixels;
    RasterRgb(dib, pixels);
    // The strip size and dimensions written below describe exactly this many bytes; size_t keeps
    // the product from wrapping at 32 bits.
    if (pixels.size() != size_t(width) * height * 3)
        return false;

    CDirectory main;
    main.Add(Long(kTagNewSubfileType, 0));
    main.Add(Long(kTagImageWidth, width));
    main.Add(Long(kTagImageLength, height));
    SEntry bits{kTagBitsPerSample, kShort, 3, {}};
    for (int i = 0; i < 3; ++i)
        Put16(bits.value, 8);
    main.Add(bits);
    main.Add(Short(kTagCompression, 1));
    main.Add(Short(kTagPhotometric, 2));
    main.Add(Long(kTagStripOffsets, 0));
    main.Add(Short(kTagSamplesPerPixel, 3));
    // The whole picture is one strip, so the strip offset and byte count are single values held
    // inline and easy to patch.
    main.Add(Long(kTagRowsPerStrip, height));
    main.Add(Long(kTagStripByteCounts, uint32_t(pixels.size())));
    main.Add(Short(kTagPlanarConfiguration, 1));
    AddCameraTags(main, exif);
    CDirectory exifDirectory = ExifDirectory(exif);

    // Header, the main directory, the EXIF directory, then the pixels.
    out.clear();
    PutHeader(out);
    // Size depends only on the entries added, so both offsets are known before writing; no entry
    // may be added after this point. The 8 is the header's length.
    const size_t exifOffset = 8 + main.Size();
    const size_t pixelOffset = exifOffset + exifDirectory.Size();
    main.Write(out);
    Patch32(out, main.ValueAt(kTagStripOffsets), uint32_t(pixelOffset));
    Patch32(out, main.ValueAt(kTagExifIfd), uint32_t(exifOffset));
    exifDirectory.Write(out);
    out.insert(out.end(), pixels.begin(), pixels.end());
    // Fails if Size and Write disagreed, in which case the patched offsets would be wrong.
    return out.size() == pixelOffset + pixels.size();
}

} // namespace simcam
