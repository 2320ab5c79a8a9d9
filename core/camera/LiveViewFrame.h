#pragma once
// The JPEG bytes of one live view frame. The live view worker owns one frame
// for its whole run: the buffer is allocated once, not per frame.
#include "MaidInterface.h"
#include "display/ImageLibrary.h"

#include <cstdint>

class CLiveViewBitmap;

class CLiveViewFrame
{
public:
    // 2 MiB: the largest JPEG part a frame can hold.
    static constexpr uint32_t kBufferSize = 2097152;

    // Allocates the buffer (on failure the frame has none and stays empty)
    // and starts the use of the image library.
    CLiveViewFrame();
    // Frees the buffer and ends the use of the image library.
    virtual ~CLiveViewFrame();

    CLiveViewFrame(const CLiveViewFrame&) = delete;
    CLiveViewFrame& operator=(const CLiveViewFrame&) = delete;

    // Empty: length 0.
    void Clear() { m_nLength = 0; }
    // Stores the JPEG part of a frame; the header is skipped by the caller and
    // not kept. The frame is left empty when there is no JPEG part, it is
    // empty, or it is longer than the buffer.
    void SetData(const uint8_t* header, uint32_t headerSize, const uint8_t* jpeg, uint32_t length);

    // The buffer (null only when it could not be allocated) and the number of
    // valid bytes in it; 0 means the frame is empty.
    const uint8_t* GetBuffer() const { return m_pBuffer; }
    int32_t GetLength() const { return m_nLength; }

    // Decodes the JPEG into image (24-bit colour, bottom-up). image is emptied
    // first, so it stays empty when the frame is empty or does not decode;
    // true when it now holds the picture. The caller holds the image's lock.
    bool DecodeInto(CLiveViewBitmap& image) const;

private:
    CImageLibraryUse m_imageLibrary;
    uint8_t* m_pBuffer = nullptr;
    int32_t m_nLength = 0;
};

// Step of CNKCamControl::GetLiveViewImage after the array read: finds the JPEG
// start behind the camera's header in the size bytes of data (header 64, 128
// or 384 bytes), stores the JPEG part in frame and logs why when there is
// none. 0 or ERROR_INVALID_DATA.
uint32_t StoreLiveViewFrame(const uint8_t* data, uint32_t size, CLiveViewFrame& frame);

// The bytes of a live view array: its element count, but no more than its
// buffer holds.
uint32_t LiveViewArrayBytes(const MaidArray& array);
