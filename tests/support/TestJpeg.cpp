/*
 * Makes JPEG test pictures in memory and decodes JPEGs with FreeImage, so that another decoder's
 * result can be compared with it. Both functions hold a CImageLibraryUse while they work, copy the
 * result into a vector and release FreeImage's objects before they return. Failure shows as an
 * empty vector or as false.
 */
#include "TestJpeg.h"

#include "display/ImageLibrary.h"

#include <FreeImage.h>

#include <cstring>

std::vector<uint8_t> MakeTestJpeg(int width, int height, bool grey, int quality)
{
    CImageLibraryUse library;
    std::vector<uint8_t> jpeg;
    FIBITMAP* dib = FreeImage_Allocate(width, height, 24);
    if (!dib)
        return jpeg;
    for (int y = 0; y < height; ++y) {
        BYTE* line = FreeImage_GetScanLine(dib, y);  // y counted from the bottom
        for (int x = 0; x < width; ++x) {
            const bool right = x >= width / 2, top = y >= height / 2;
            // Runs from 0 at the left edge to 255 at the right: width 101 and x 50 give 127. A
            // width of 1 divides by 1 instead of 0.
            const int shade = (x * 255) / (width > 1 ? width - 1 : 1);
            BYTE r = 0, g = 0, b = 0;
            if (top && !right) { r = 220; g = BYTE(shade / 4); b = 30; }
            else if (top && right) { r = 30; g = 200; b = BYTE(shade / 4); }
            else if (!top && !right) { r = BYTE(shade / 4); g = 40; b = 210; }
            else { r = 230; g = 230; b = BYTE(shade / 2); }
            line[x * 3 + FI_RGBA_RED] = r;
            line[x * 3 + FI_RGBA_GREEN] = g;
            line[x * 3 + FI_RGBA_BLUE] = b;
        }
    }
    // The conversion makes a second bitmap, so both are unloaded below when grey is set.
    FIBITMAP* toSave = grey ? FreeImage_ConvertToGreyscale(dib) : dib;
    FIMEMORY* memory = FreeImage_OpenMemory();
    if (toSave && memory && FreeImage_SaveToMemory(FIF_JPEG, toSave, memory, quality | JPEG_BASELINE)) {
        BYTE* data = nullptr;
        DWORD size = 0;
        // The data belongs to the memory stream, so it is copied before the stream is closed.
        if (FreeImage_AcquireMemory(memory, &data, &size))
            jpeg.assign(data, data + size);
    }
    if (memory)
        FreeImage_CloseMemory(memory);
    if (toSave && toSave != dib)
        FreeImage_Unload(toSave);
    FreeImage_Unload(dib);
    return jpeg;
}

bool ReferenceDecode(const std::vector<uint8_t>& jpeg, CReferenceDecode& out)
{
    CImageLibraryUse library;
    FIMEMORY* memory = FreeImage_OpenMemory(const_cast<BYTE*>(jpeg.data()), DWORD(jpeg.size()));
    if (!memory)
        return false;
    FIBITMAP* dib = FreeImage_LoadFromMemory(FIF_JPEG, memory, 0);
    FreeImage_CloseMemory(memory);
    if (!dib)
        return false;
    // Records the depth before any conversion, which tells a greyscale decode from a colour one.
    out.DecodedBpp = int(FreeImage_GetBPP(dib));
    FIBITMAP* colour = out.DecodedBpp == 24 ? dib : FreeImage_ConvertTo24Bits(dib);
    if (colour) {
        out.Width = int(FreeImage_GetWidth(colour));
        out.Height = int(FreeImage_GetHeight(colour));
        out.Pitch = int(FreeImage_GetPitch(colour));
        const BYTE* bits = FreeImage_GetBits(colour);
        // Rows are padded to a multiple of 4 bytes: a width of 5 has 15 bytes of pixels and a
        // pitch of 16.
        out.Bits.assign(bits, bits + size_t(out.Pitch) * out.Height);
    }
    if (colour && colour != dib)
        FreeImage_Unload(colour);
    FreeImage_Unload(dib);
    return colour != nullptr;
}
