#pragma once
// JPEG pictures made with FreeImage for the display tests and the benchmark.
#include <cstdint>
#include <vector>

// A colour test card of width x height: four quadrants of distinct colours
// with a gradient, saved as a baseline JPEG. grey: an 8-bit greyscale JPEG.
std::vector<uint8_t> MakeTestJpeg(int width, int height, bool grey = false, int quality = 90);

// FreeImage's own decode of a JPEG in memory, as 24-bit rows bottom-up with
// FreeImage's pitch (converted to 24 bits when it decodes to another depth).
struct CReferenceDecode
{
    int Width = 0;
    int Height = 0;
    int Pitch = 0;
    int DecodedBpp = 0;
    std::vector<uint8_t> Bits;
};
bool ReferenceDecode(const std::vector<uint8_t>& jpeg, CReferenceDecode& out);
