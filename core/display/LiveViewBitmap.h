#pragma once
// The decoded live view picture shared by the live view worker (which decodes
// into it) and the user-interface thread (which paints and clears it). It
// lives in the core so the worker never touches a widget; the image lock
// guards every access.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// A 24-bit device-independent bitmap: bottom-up (the first row in memory is
// the bottom row of the picture), 3 bytes per pixel in blue-green-red order,
// rows padded to a multiple of 4 bytes. This is the layout in which FreeImage
// delivers a decoded colour image, so decoded rows are copied unchanged.
class CLiveViewBitmap
{
public:
    static constexpr int kBitsPerPixel = 24;
    // Larger pictures are refused by Create (no live view comes near it).
    static constexpr int kMaxSide = 16384;

    CLiveViewBitmap() = default;
    virtual ~CLiveViewBitmap() = default;

    CLiveViewBitmap(const CLiveViewBitmap&) = delete;
    CLiveViewBitmap& operator=(const CLiveViewBitmap&) = delete;

    // Makes a bitmap of width x height pixels with undefined contents; any
    // previous one is gone. False (and empty) for a size of 0 or less, above
    // kMaxSide, or when the memory cannot be had. The pixel memory is kept
    // across Destroy and reused, so frames of one size allocate only once.
    bool Create(int width, int height);
    // Empty again.
    void Destroy();

    bool IsNull() const { return m_width == 0; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    // Bytes per row, a multiple of 4.
    int GetPitch() const { return m_pitch; }
    // Pitch x height; 0 when empty.
    size_t GetByteCount() const { return size_t(m_pitch) * size_t(m_height); }
    // The first row in memory (the bottom row of the picture); null when empty.
    // One readable byte follows the last row.
    uint8_t* GetBits() { return IsNull() ? nullptr : m_pixels.data(); }
    const uint8_t* GetBits() const { return IsNull() ? nullptr : m_pixels.data(); }
    // Row y of the picture counted from the top; null when empty or out of range.
    const uint8_t* GetScanLine(int y) const;

    static int PitchFor(int width) { return (width * 3 + 3) & ~3; }

    // The image lock. Recursive: a thread that holds it may take it again.
    void Lock() { m_lock.lock(); }
    void Unlock() { m_lock.unlock(); }
    // For std::lock_guard and friends.
    void lock() { Lock(); }
    void unlock() { Unlock(); }

private:
    std::recursive_mutex m_lock;
    std::vector<uint8_t> m_pixels;
    int m_width = 0;
    int m_height = 0;
    int m_pitch = 0;
};
