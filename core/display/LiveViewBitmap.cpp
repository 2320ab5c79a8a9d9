#include "display/LiveViewBitmap.h"

#include <new>

namespace {
// Pixel memory above this is given back when the bitmap is emptied, so one
// odd oversized frame does not pin its memory for the rest of the run.
constexpr size_t kKeptBytes = 32u << 20;
// One byte after the rows, so that a painter may read any pixel, also the
// last one, as one 4-byte word.
constexpr size_t kSlackBytes = 1;
}

bool CLiveViewBitmap::Create(int width, int height)
{
    Destroy();
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return false;
    const int pitch = PitchFor(width);
    try {
        m_pixels.resize(size_t(pitch) * size_t(height) + kSlackBytes);
    } catch (const std::bad_alloc&) {
        m_pixels.clear();
        m_pixels.shrink_to_fit();
        return false;
    }
    m_width = width;
    m_height = height;
    m_pitch = pitch;
    return true;
}

void CLiveViewBitmap::Destroy()
{
    m_width = m_height = m_pitch = 0;
    if (m_pixels.capacity() > kKeptBytes) {
        m_pixels.clear();
        m_pixels.shrink_to_fit();
    }
}

const uint8_t* CLiveViewBitmap::GetScanLine(int y) const
{
    if (IsNull() || y < 0 || y >= m_height)
        return nullptr;
    return m_pixels.data() + size_t(m_height - 1 - y) * size_t(m_pitch);
}
