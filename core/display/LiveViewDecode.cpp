// Decoding a live view frame's JPEG into the live view bitmap. libjpeg
// writes each row straight into the bitmap in its final layout (bottom-up,
// blue-green-red), with the same decoding choices FreeImage makes, so the
// pixels are FreeImage's own. JPEGs in colour spaces libjpeg cannot turn into
// RGB (CMYK) and streams it gives up on go to FreeImage, reading the frame's
// buffer through the memory stream functions.
#include "camera/LiveViewFrame.h"
#include "display/LiveViewBitmap.h"
#include "display/MemoryStream.h"

#include <FreeImage.h>

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

unsigned MemoryStreamRead(void* buffer, unsigned size, unsigned count, void* handle)
{
    auto* stream = static_cast<MemoryStream*>(handle);
    // In 64 bits: size x count must not wrap around to a small number.
    uint64_t n = uint64_t(size) * uint64_t(count);
    if (!buffer || !stream || n == 0)
        return 0;
    const uint64_t remaining =
        stream->nPosition < stream->nSize ? uint64_t(stream->nSize - stream->nPosition) : 0;
    n = std::min(n, remaining);
    if (n > 0)
        std::memcpy(buffer, stream->pData + stream->nPosition, size_t(n));
    stream->nPosition += long(n);
    return unsigned(n);
}

int MemoryStreamSeek(void* handle, long offset, int origin)
{
    auto* stream = static_cast<MemoryStream*>(handle);
    if (!stream)
        return -1;
    long target = 0;
    switch (origin) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR:
        if (__builtin_add_overflow(stream->nPosition, offset, &target))
            return -1;
        break;
    case SEEK_END:
        if (__builtin_add_overflow(stream->nSize, offset, &target))
            return -1;
        break;
    default: return -1;
    }
    if (target < 0 || target >= stream->nSize)
        return -1;
    stream->nPosition = target;
    return int(target);
}

long MemoryStreamTell(void* handle)
{
    auto* stream = static_cast<MemoryStream*>(handle);
    return stream ? stream->nPosition : 0;
}

namespace {

FIBITMAP* LoadJpeg(const uint8_t* bytes, int32_t length, int flags = 0)
{
    MemoryStream stream;
    stream.pData = bytes;
    stream.nSize = length;
    FreeImageIO io{};
    io.read_proc = &MemoryStreamRead;
    io.write_proc = nullptr;
    io.seek_proc = &MemoryStreamSeek;
    io.tell_proc = &MemoryStreamTell;
    // The JPEG reader reports some broken streams by throwing through the
    // library; such a frame simply does not decode.
    try {
        return FreeImage_LoadFromHandle(FIF_JPEG, &io, static_cast<fi_handle>(&stream), flags);
    } catch (...) {
        return nullptr;
    }
}

// The most pixels a live view frame may decode to (4096 x 4096, 48 MiB in
// colour), far above any camera's live view. A few bytes of JPEG header can
// claim any size up to 65535 x 65535; such a frame is refused from its header
// before the decoder allocates the picture.
constexpr uint64_t kMaxLiveViewPixels = 4096ull * 4096ull;

bool IsPlausibleSize(uint64_t width, uint64_t height)
{
    return width > 0 && height > 0 && width <= uint64_t(CLiveViewBitmap::kMaxSide) &&
           height <= uint64_t(CLiveViewBitmap::kMaxSide) && width * height <= kMaxLiveViewPixels;
}

bool SizeIsPlausible(const uint8_t* bytes, int32_t length)
{
    FIBITMAP* header = LoadJpeg(bytes, length, FIF_LOAD_NOPIXELS);
    if (!header)
        return false;
    const uint64_t width = FreeImage_GetWidth(header);
    const uint64_t height = FreeImage_GetHeight(header);
    FreeImage_Unload(header);
    return IsPlausibleSize(width, height);
}

enum class EDirectDecode { Decoded, Refused, NotHandled };

// libjpeg ends a failed decode through its error exit, which must not
// return: it jumps back into DecodeDirect. Its messages (warnings about a
// short stream, say) are not wanted; a frame that decodes is shown.
struct CJpegErrors
{
    jpeg_error_mgr Manager;
    jmp_buf Jump;
};

[[noreturn]] void JumpOnError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<CJpegErrors*>(info->err)->Jump, 1);
}

void NoMessage(j_common_ptr) {}

// Nothing between the setjmp and the end of this function owns a resource
// the jump could skip: the decompressor is destroyed on both ways out.
EDirectDecode DecodeDirect(const uint8_t* bytes, int32_t length, CLiveViewBitmap& image)
{
    jpeg_decompress_struct info;
    CJpegErrors errors;
    info.err = jpeg_std_error(&errors.Manager);
    errors.Manager.error_exit = &JumpOnError;
    errors.Manager.output_message = &NoMessage;
    // volatile: read again after a jump.
    volatile EDirectDecode result = EDirectDecode::NotHandled;
    if (setjmp(errors.Jump) != 0) {
        jpeg_destroy_decompress(&info);
        image.Destroy();
        return result;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes, static_cast<unsigned long>(length));
    jpeg_read_header(&info, TRUE);
    if (!IsPlausibleSize(info.image_width, info.image_height)) {
        result = EDirectDecode::Refused;
    } else if (info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_GRAYSCALE ||
               info.jpeg_color_space == JCS_RGB) {
        // FreeImage's default JPEG load: the fast integer transform without
        // smoothed upsampling.
        info.out_color_space = JCS_EXT_BGR;
        info.dct_method = JDCT_IFAST;
        info.do_fancy_upsampling = FALSE;
        jpeg_start_decompress(&info);
        const int width = int(info.output_width);
        const int height = int(info.output_height);
        if (info.output_components == 3 && image.Create(width, height)) {
            uint8_t* bits = image.GetBits();
            const size_t pitch = size_t(image.GetPitch());
            while (info.output_scanline < info.output_height) {
                JSAMPROW row = bits + size_t(height - 1 - int(info.output_scanline)) * pitch;
                jpeg_read_scanlines(&info, &row, 1);
            }
            jpeg_finish_decompress(&info);
            result = EDirectDecode::Decoded;
        }
    }
    jpeg_destroy_decompress(&info);
    if (result != EDirectDecode::Decoded)
        image.Destroy();
    return result;
}

} // namespace

bool CLiveViewFrame::DecodeInto(CLiveViewBitmap& image) const
{
    image.Destroy();
    if (!m_pBuffer || m_nLength <= 0)
        return false;
    switch (DecodeDirect(m_pBuffer, m_nLength, image)) {
    case EDirectDecode::Decoded: return true;
    case EDirectDecode::Refused: return false;
    case EDirectDecode::NotHandled: break;
    }
    if (!SizeIsPlausible(m_pBuffer, m_nLength))
        return false;
    FIBITMAP* decoded = LoadJpeg(m_pBuffer, m_nLength);
    if (!decoded)
        return false;

    // A greyscale (or otherwise not 24-bit) JPEG is brought to 24-bit colour
    // first: its rows have another layout and could not be copied as they are.
    FIBITMAP* colour = decoded;
    if (FreeImage_GetImageType(decoded) != FIT_BITMAP || FreeImage_GetBPP(decoded) != 24)
        colour = FreeImage_ConvertTo24Bits(decoded);

    bool result = false;
    if (colour) {
        const int width = int(FreeImage_GetWidth(colour));
        const int height = int(FreeImage_GetHeight(colour));
        const unsigned pitch = FreeImage_GetPitch(colour);
        const BYTE* bits = FreeImage_GetBits(colour);
        if (bits && image.Create(width, height)) {
            uint8_t* target = image.GetBits();
            if (pitch == unsigned(image.GetPitch())) {
                std::memcpy(target, bits, image.GetByteCount());
            } else {
                // Not expected from FreeImage; copy row by row so neither
                // side is read or written past its rows.
                const size_t row = std::min<size_t>(pitch, size_t(image.GetPitch()));
                for (int y = 0; y < height; ++y)
                    std::memcpy(target + size_t(y) * image.GetPitch(), bits + size_t(y) * pitch, row);
            }
            result = true;
        }
    }
    if (colour && colour != decoded)
        FreeImage_Unload(colour);
    FreeImage_Unload(decoded);
    return result;
}
