// Decoding live view frames into the 24-bit bitmap, and the frame buffer.
#include "TestJpeg.h"
#include "camera/LiveViewFrame.h"
#include "display/ImageLibrary.h"
#include "display/LiveViewBitmap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// The first pointer and size pair stays null and 0, so the JPEG bytes are the only data handed to
// SetData.
void Store(CLiveViewFrame& frame, const std::vector<uint8_t>& jpeg)
{
    frame.SetData(nullptr, 0, jpeg.data(), uint32_t(jpeg.size()));
}

// The bitmap's rows against FreeImage's own decode of the same bytes.
void ExpectSameAsFreeImage(const CLiveViewBitmap& image, const std::vector<uint8_t>& jpeg)
{
    CReferenceDecode reference;
    ASSERT_TRUE(ReferenceDecode(jpeg, reference));
    ASSERT_EQ(image.GetWidth(), reference.Width);
    ASSERT_EQ(image.GetHeight(), reference.Height);
    ASSERT_EQ(image.GetPitch(), reference.Pitch);
    // The comparison below reads this many bytes from both buffers, so the sizes must agree first.
    // It covers the padding at the row ends too. A failed ASSERT leaves only this helper; the
    // calling test goes on.
    ASSERT_EQ(image.GetByteCount(), reference.Bits.size());
    EXPECT_EQ(std::memcmp(image.GetBits(), reference.Bits.data(), reference.Bits.size()), 0);
}

TEST(LiveViewBitmap, RowsAreBottomUpAndPaddedToFourBytes)
{
    CLiveViewBitmap image;
    EXPECT_TRUE(image.IsNull());
    EXPECT_EQ(image.GetBits(), nullptr);
    // The widths reach each remainder of width * 3 modulo 4: 1 pixel is 3 bytes in a pitch of 4, 2
    // are 6 in 8, 3 are 9 in 12, and 4 are 12 with no padding.
    for (int width : {1, 2, 3, 4, 5, 641}) {
        ASSERT_TRUE(image.Create(width, 3));
        // The three pitch checks together leave one possible value, the smallest multiple of 4
        // that holds a row. For 641 pixels that is 1924 for 1923 bytes.
        EXPECT_EQ(image.GetPitch() % 4, 0);
        EXPECT_GE(image.GetPitch(), width * 3);
        EXPECT_LT(image.GetPitch(), width * 3 + 4);
        EXPECT_EQ(image.GetByteCount(), size_t(image.GetPitch()) * 3);
        // Row 0 of the picture is the last row in memory.
        EXPECT_EQ(image.GetScanLine(0), image.GetBits() + 2 * image.GetPitch());
        EXPECT_EQ(image.GetScanLine(2), image.GetBits());
        // With a height of 3 the valid rows are 0 to 2; a row outside them gives null instead of
        // an address beyond the pixels.
        EXPECT_EQ(image.GetScanLine(3), nullptr);
        EXPECT_EQ(image.GetScanLine(-1), nullptr);
    }
    // The first refused size follows the successful 641 x 3 picture, so a failed Create must also
    // drop what the bitmap held before.
    for (auto size : {std::pair{0, 10}, std::pair{10, 0}, std::pair{-1, 10},
                      std::pair{CLiveViewBitmap::kMaxSide + 1, 1}}) {
        EXPECT_FALSE(image.Create(size.first, size.second));
        EXPECT_TRUE(image.IsNull());
        EXPECT_EQ(image.GetByteCount(), 0u);
    }
}

TEST(LiveViewDecode, ColourJpegGivesFreeImagesPixels)
{
    // A row of 640 pixels is 1920 bytes and needs no padding, while 641 pixels and a single pixel
    // each need one padding byte.
    for (auto size : {std::pair{640, 426}, std::pair{641, 3}, std::pair{1, 1}}) {
        SCOPED_TRACE(testing::Message() << size.first << "x" << size.second);
        const std::vector<uint8_t> jpeg = MakeTestJpeg(size.first, size.second);
        ASSERT_FALSE(jpeg.empty());
        CLiveViewFrame frame;
        Store(frame, jpeg);
        CLiveViewBitmap image;
        ASSERT_TRUE(frame.DecodeInto(image));
        ExpectSameAsFreeImage(image, jpeg);
    }
}

TEST(LiveViewDecode, PicturesTopRowIsTheLastRowInMemory)
{
    // The test card is red at the top left and blue at the bottom left.
    const std::vector<uint8_t> jpeg = MakeTestJpeg(640, 426);
    CLiveViewFrame frame;
    Store(frame, jpeg);
    CLiveViewBitmap image;
    ASSERT_TRUE(frame.DecodeInto(image));
    // Pixels are stored blue, green, red, so index 2 is red and index 0 is blue. The limits are
    // loose because JPEG does not keep exact colours.
    const uint8_t* top = image.GetScanLine(10) + 10 * 3;
    EXPECT_GT(top[2], 180);  // red
    EXPECT_LT(top[0], 80);   // blue
    // Row 415 lies ten rows above the last one, 425, mirroring the sample taken near the top.
    const uint8_t* bottom = image.GetScanLine(415) + 10 * 3;
    EXPECT_GT(bottom[0], 170);
    EXPECT_LT(bottom[2], 80);
}

TEST(LiveViewDecode, GreyscaleJpegBecomes24BitColour)
{
    const std::vector<uint8_t> jpeg = MakeTestJpeg(641, 427, true);
    CReferenceDecode reference;
    ASSERT_TRUE(ReferenceDecode(jpeg, reference));
    // Only an 8-bit decode makes DecodeInto widen the pixels to 24 bits; with a colour decode this
    // test would pass without proving that.
    ASSERT_EQ(reference.DecodedBpp, 8) << "the test needs a JPEG that FreeImage decodes to 8 bits";

    CLiveViewFrame frame;
    Store(frame, jpeg);
    CLiveViewBitmap image;
    ASSERT_TRUE(frame.DecodeInto(image));
    EXPECT_EQ(image.GetWidth(), 641);
    EXPECT_EQ(image.GetHeight(), 427);
    ExpectSameAsFreeImage(image, jpeg);
    // Grey: the three channels agree, in every row.
    for (int y : {0, 213, 426}) {
        const uint8_t* p = image.GetScanLine(y) + 600 * 3;
        EXPECT_EQ(p[0], p[1]);
        EXPECT_EQ(p[1], p[2]);
    }
}

TEST(LiveViewDecode, UndecodableFrameLeavesTheBitmapEmpty)
{
    const std::vector<uint8_t> good = MakeTestJpeg(64, 48);
    std::vector<uint8_t> noImage = {0xFF, 0xD8, 0xFF, 0xD9};
    std::vector<uint8_t> garbage(5000, 0x5A);
    garbage[0] = 0xFF;
    garbage[1] = 0xD8;
    // The first bytes of a real JPEG with its frame header broken.
    std::vector<uint8_t> cut(good.begin(), good.begin() + 200);
    // The search starts behind the two-byte start marker. FF C0 opens a baseline frame header: two
    // length bytes follow, then the sample precision at offset 4, which is set to the invalid
    // value 0.
    for (size_t i = 2; i + 4 < cut.size(); ++i)
        if (cut[i] == 0xFF && cut[i + 1] == 0xC0) {
            cut[i + 4] = 0;
            cut.resize(i + 20);
            break;
        }
    // A real JPEG whose frame header claims 60000 x 60000 pixels: refused from
    // its header, before the decoder allocates 10 GB for it.
    std::vector<uint8_t> huge = good;
    for (size_t i = 2; i + 8 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            // Height is at offsets 5 and 6 and width at 7 and 8, high byte first, so EA 60 in both
            // gives 60000. The loop bound i + 8 keeps the last patched byte inside the vector.
            huge[i + 5] = huge[i + 7] = 0xEA;
            huge[i + 6] = huge[i + 8] = 0x60;
            break;
        }
    struct Case { const char* name; std::vector<uint8_t> bytes; };
    const Case cases[] = {{"end right after the start", noImage}, {"no JPEG structure", garbage},
                          {"broken frame header", cut}, {"one byte", {0xFF}}, {"absurd size", huge}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLiveViewFrame frame;
        CLiveViewBitmap image;
        // A good picture is decoded first, so the checks below show that a failed decode removes
        // the old picture and not merely that the bitmap was never filled.
        Store(frame, good);
        ASSERT_TRUE(frame.DecodeInto(image));
        Store(frame, c.bytes);
        // The bad bytes were really stored, so the failure that follows comes from decoding them
        // and not from an empty frame.
        ASSERT_GT(frame.GetLength(), 0);
        EXPECT_FALSE(frame.DecodeInto(image));
        EXPECT_TRUE(image.IsNull());
        EXPECT_EQ(image.GetBits(), nullptr);
    }
}

TEST(LiveViewDecode, EmptyFrameDecodesNothing)
{
    CLiveViewFrame frame;
    CLiveViewBitmap image;
    // The bitmap gets a picture beforehand, because DecodeInto must empty it even when the frame
    // has nothing to decode.
    ASSERT_TRUE(image.Create(8, 8));
    EXPECT_FALSE(frame.DecodeInto(image));
    EXPECT_TRUE(image.IsNull());
}

TEST(LiveViewFrame, SetDataKeepsOnlyWhatFitsTheBuffer)
{
    CLiveViewFrame frame;
    ASSERT_NE(frame.GetBuffer(), nullptr);
    EXPECT_EQ(frame.GetLength(), 0);
    const uint8_t* buffer = frame.GetBuffer();

    // One byte longer than the buffer, so the oversized call below still has a source with that
    // many bytes. The last byte that fits is 0x17 instead of the filler 0x42, which shows that the
    // copy reaches the end.
    std::vector<uint8_t> bytes(CLiveViewFrame::kBufferSize + 1, 0x42);
    bytes[0] = 0xFF;
    bytes[CLiveViewFrame::kBufferSize - 1] = 0x17;
    frame.SetData(nullptr, 0, bytes.data(), CLiveViewFrame::kBufferSize);
    EXPECT_EQ(frame.GetLength(), int32_t(CLiveViewFrame::kBufferSize));
    EXPECT_EQ(frame.GetBuffer()[CLiveViewFrame::kBufferSize - 1], 0x17);

    // One byte too many: not stored, the frame is empty.
    frame.SetData(nullptr, 0, bytes.data(), CLiveViewFrame::kBufferSize + 1);
    EXPECT_EQ(frame.GetLength(), 0);
    frame.SetData(nullptr, 0, bytes.data(), 10);
    EXPECT_EQ(frame.GetLength(), 10);
    // Ten bytes are stored at this point, so a null source with a length is seen to empty the
    // frame, not to leave the old data in place.
    frame.SetData(nullptr, 0, nullptr, 10);
    EXPECT_EQ(frame.GetLength(), 0);
    frame.SetData(nullptr, 0, bytes.data(), 10);
    frame.Clear();
    EXPECT_EQ(frame.GetLength(), 0);
    // The buffer is the same one all along.
    EXPECT_EQ(frame.GetBuffer(), buffer);
}

TEST(LiveViewFrame, ImageLibraryIsInUseWhileAnyFrameExists)
{
    // The checks are relative to this count, since the library may already be in use elsewhere in
    // the process.
    const int before = ImageLibraryUseCount();
    {
        CLiveViewFrame a;
        EXPECT_EQ(ImageLibraryUseCount(), before + 1);
        {
            CLiveViewFrame b;
            EXPECT_EQ(ImageLibraryUseCount(), before + 2);
        }
        // The other frame still decodes after one was destroyed.
        const std::vector<uint8_t> jpeg = MakeTestJpeg(32, 16);
        Store(a, jpeg);
        CLiveViewBitmap image;
        EXPECT_TRUE(a.DecodeInto(image));
    }
    EXPECT_EQ(ImageLibraryUseCount(), before);

    // Frames made, used and destroyed on several threads at once.
    const std::vector<uint8_t> jpeg = MakeTestJpeg(160, 120);
    std::vector<std::thread> threads;
    // Each thread has its own frame and bitmap. They share the JPEG, which is only read, and this
    // counter, which is atomic.
    std::atomic<int> decoded{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                CLiveViewFrame frame;
                Store(frame, jpeg);
                CLiveViewBitmap image;
                if (frame.DecodeInto(image) && image.GetWidth() == 160)
                    ++decoded;
            }
        });
    // The threads must have ended before the totals are read: 4 threads with 10 rounds each give
    // 40, and by then their frames no longer count as uses.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(decoded, 40);
    EXPECT_EQ(ImageLibraryUseCount(), before);
}

} // namespace
