// Live view frames from the camera: the JPEG start behind the header, the
// frame buffer, and the decode into the live view bitmap.
#include "FuzzSupport.h"

#include "camera/LiveViewFrame.h"
#include "camera/Win32Codes.h"
#include "display/LiveViewBitmap.h"

#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::SetUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CLiveViewFrame frame;
    static CLiveViewBitmap image;
    if (size > 4u * 1024 * 1024)
        return -1;
    frame.Clear();
    const uint32_t result = StoreLiveViewFrame(data, uint32_t(size), frame);
    fuzz::Expect(result == 0 || result == ERROR_INVALID_DATA, "StoreLiveViewFrame result");
    fuzz::Expect(frame.GetLength() >= 0 && uint32_t(frame.GetLength()) <= CLiveViewFrame::kBufferSize, "frame length");
    if (result == 0 && frame.GetLength() > 0) {
        // The stored bytes are the frame's tail from a JPEG start.
        const uint8_t* jpeg = frame.GetBuffer();
        fuzz::Expect(uint32_t(frame.GetLength()) <= size &&
                         std::memcmp(jpeg, data + size - size_t(frame.GetLength()), size_t(frame.GetLength())) == 0,
                     "frame holds the tail of the camera's bytes");
    }
    std::lock_guard lock(image);
    const bool decoded = frame.DecodeInto(image);
    fuzz::Expect(decoded != image.IsNull(), "decode result and bitmap agree");
    if (decoded)
        fuzz::Expect(image.GetWidth() > 0 && image.GetHeight() > 0 && image.GetPitch() >= image.GetWidth() * 3,
                     "bitmap geometry");
    return 0;
}
