// Reading live view frames: the header detection on exact bytes, and the
// whole fetch against the simulated camera.
#include "TestJpeg.h"
#include "TestSupport.h"
#include "base/AppContext.h"
#include "camera/LiveViewFrame.h"
#include "camera/MaidCommands.h"
#include "camera/NKCamControl.h"
#include "display/LiveViewBitmap.h"
#include "HeldSimCamera.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {


const char* const kNoSource = "<-- CNKCamControl::GetLiveViewImage() m_pRefSrc == 0L  returns ERROR_INVALID_DATA";
const char* const kReadFailed = "<-- CNKCamControl::GetLiveViewImage() returns ERROR_FILE_NOT_FOUND";
const char* const kTooShort = "<-- CNKCamControl::GetLiveViewImage()  stArray.ulElements <= 130 returns ERROR_INVALID_DATA";
const char* const kNoMarkerShort = "<-- CNKCamControl::GetLiveViewImage() stArray.ulElements <= 386 returns ERROR_INVALID_DATA";
const char* const kNoJpeg = "<-- CNKCamControl::GetLiveViewImage() no JPEg image detected returns ERROR_INVALID_DATA";

// The log turned on into a temporary file for the test.
class CLoggedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LogDir.isValid());
        App().Settings.EnableLogfile = 1;
        App().Settings.SetLogfilePath(LogDir.filePath(QStringLiteral("log.txt")));
    }
    void TearDown() override
    {
        App().Settings.EnableLogfile = 0;
        App().Settings.SetLogfilePath(QString());
    }
    // The log's messages without the time stamp in front; the log is emptied.
    QStringList TakeLog()
    {
        QFile f(LogDir.filePath(QStringLiteral("log.txt")));
        QStringList lines;
        if (f.open(QIODevice::ReadOnly)) {
            static const QRegularExpression head(QStringLiteral("^[^(]*\\([^)]*\\): "));
            for (QString line : QString::fromLocal8Bit(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
                lines << line.remove(head);
            f.close();
            f.remove();
        }
        return lines;
    }
    QTemporaryDir LogDir;
};

// ---- The header in front of the JPEG ----

using StoreLiveViewFrameTest = CLoggedTest;

std::vector<uint8_t> Frame(size_t size, std::initializer_list<size_t> markers)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 7 + 3);
    for (size_t i = 0; i + 1 < size; ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xD8)
            bytes[i + 1] = 0;
    for (size_t at : markers) {
        bytes[at] = 0xFF;
        bytes[at + 1] = 0xD8;
    }
    return bytes;
}

TEST_F(StoreLiveViewFrameTest, HeaderSizeByMarkerInOrder)
{
    struct Case { const char* name; size_t size; std::initializer_list<size_t> markers; uint32_t result; int header; const char* log; };
    const Case cases[] = {
        {"131 bytes, marker at 64", 131, {64}, ERROR_SUCCESS, 64, nullptr},
        {"200 bytes, marker at 128 only", 200, {128}, ERROR_SUCCESS, 128, nullptr},
        {"markers at 64 and 128", 200, {64, 128}, ERROR_SUCCESS, 64, nullptr},
        {"markers at 64 and 384", 500, {64, 384}, ERROR_SUCCESS, 64, nullptr},
        {"300 bytes, no marker at 64 or 128", 300, {384 - 200}, ERROR_INVALID_DATA, -1, kNoMarkerShort},
        {"386 bytes, marker at 384", 386, {384}, ERROR_INVALID_DATA, -1, kNoMarkerShort},
        {"387 bytes, marker only at 384", 387, {384}, ERROR_SUCCESS, 384, nullptr},
        {"5000 bytes, marker only at 384", 5000, {384}, ERROR_SUCCESS, 384, nullptr},
        {"130 bytes with a marker at 64", 130, {64}, ERROR_INVALID_DATA, -1, kTooShort},
        {"0 bytes", 0, {}, ERROR_INVALID_DATA, -1, kTooShort},
        {"more than 386 bytes, marker only at 0", 1000, {0}, ERROR_INVALID_DATA, -1, kNoJpeg},
        {"marker at 65 (off by one)", 1000, {65}, ERROR_INVALID_DATA, -1, kNoJpeg},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = Frame(c.size, c.markers);
        CLiveViewFrame frame;
        EXPECT_EQ(StoreLiveViewFrame(bytes.empty() ? nullptr : bytes.data(), uint32_t(bytes.size()), frame), c.result);
        if (c.header >= 0) {
            ASSERT_EQ(frame.GetLength(), int32_t(c.size - c.header));
            EXPECT_EQ(std::memcmp(frame.GetBuffer(), bytes.data() + c.header, c.size - c.header), 0);
            EXPECT_EQ(TakeLog(), QStringList());
        } else {
            EXPECT_EQ(frame.GetLength(), 0);
            EXPECT_EQ(TakeLog(), QStringList{c.log});
        }
    }
}

TEST_F(StoreLiveViewFrameTest, JpegLargerThanTheBufferLeavesTheFrameEmpty)
{
    std::vector<uint8_t> bytes = Frame(384 + CLiveViewFrame::kBufferSize + 1, {384});
    CLiveViewFrame frame;
    frame.SetData(nullptr, 0, bytes.data(), 100);
    EXPECT_EQ(StoreLiveViewFrame(bytes.data(), uint32_t(bytes.size()), frame), ERROR_SUCCESS);
    EXPECT_EQ(frame.GetLength(), 0);
    // Exactly the buffer's size still fits.
    bytes.pop_back();
    EXPECT_EQ(StoreLiveViewFrame(bytes.data(), uint32_t(bytes.size()), frame), ERROR_SUCCESS);
    EXPECT_EQ(frame.GetLength(), int32_t(CLiveViewFrame::kBufferSize));
    EXPECT_EQ(TakeLog(), QStringList());
}

TEST(LiveViewArrayBytes, NeverMoreThanTheArrayBufferHolds)
{
    struct Case { uint32_t elements; uint16_t bytesPerElement; uint32_t expected; };
    const Case cases[] = {{500, 1, 500}, {500, 2, 500}, {500, 0, 0}, {0, 1, 0}, {0xFFFFFFFF, 4, 0xFFFFFFFF}};
    for (const Case& c : cases) {
        MaidArray array{};
        array.ulElements = c.elements;
        array.wPhysicalBytes = c.bytesPerElement;
        EXPECT_EQ(LiveViewArrayBytes(array), c.expected) << c.elements << " x " << c.bytesPerElement;
    }
}

// ---- Against the simulated camera ----

class LiveViewFetchTest : public CLoggedTest
{
protected:
    void SetUp() override
    {
        CLoggedTest::SetUp();
        // Kept loaded for the whole test, so the settings survive the control.
        ASSERT_TRUE(SimCamera.Load()) << SimCamera.Error;
        ASSERT_EQ(Sim("LiveViewFps", "0"), 0);
        SetCompletionTimeoutMs(5000);
        ASSERT_EQ(Control.OpenModule(SimModulePath()), ERROR_SUCCESS);
        ASSERT_EQ(Control.SelectSource(), ERROR_SUCCESS);
        TakeLog();
    }
    void TearDown() override
    {
        Control.CloseModule();
        SetCompletionTimeoutMs(0);
        SimCamera.Release();
        CLoggedTest::TearDown();
    }

    // The raw array of the next frame, header included.
    std::vector<uint8_t> ReadRawFrame()
    {
        MaidArray array{};
        if (!Control.m_pRefSrc->GetArray(kNkMAIDCapability_LiveViewImage, array))
            return {};
        const auto* data = static_cast<const uint8_t*>(array.pData);
        std::vector<uint8_t> bytes(data, data + array.ulElements);
        FreeArrayData(array);
        return bytes;
    }

    static uint32_t BigEndian32(const std::vector<uint8_t>& b, size_t at)
    {
        return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
    }

    int Sim(const char* key, const char* value = nullptr) { return SimCamera(key, value); }

    CHeldSimCamera SimCamera;
    CNKCamControl Control;
};

TEST_F(LiveViewFetchTest, EachHeaderSizeGivesExactlyTheJpegBytes)
{
    for (const char* header : {"64", "128", "384"}) {
        SCOPED_TRACE(header);
        const size_t h = std::strtoul(header, nullptr, 10);
        ASSERT_EQ(Sim("LiveViewHeader", header), 0);
        // The camera numbers its frames from 0 each time live view starts, so
        // the raw read and the fetch below see the same picture.
        ASSERT_TRUE(Control.StartLiveView());
        const std::vector<uint8_t> raw = ReadRawFrame();
        ASSERT_GT(raw.size(), h + 4);
        ASSERT_TRUE(Control.StopLiveView());
        ASSERT_TRUE(Control.StartLiveView());

        CLiveViewFrame frame;
        ASSERT_EQ(Control.GetLiveViewImage(frame), ERROR_SUCCESS);
        ASSERT_EQ(size_t(frame.GetLength()), raw.size() - h);
        EXPECT_EQ(uint32_t(frame.GetLength()), BigEndian32(raw, 12));  // the camera's own length field
        EXPECT_EQ(std::memcmp(frame.GetBuffer(), raw.data() + h, raw.size() - h), 0);
        EXPECT_EQ(frame.GetBuffer()[0], 0xFF);
        EXPECT_EQ(frame.GetBuffer()[1], 0xD8);
        EXPECT_EQ(frame.GetBuffer()[frame.GetLength() - 2], 0xFF);
        EXPECT_EQ(frame.GetBuffer()[frame.GetLength() - 1], 0xD9);

        CLiveViewBitmap image;
        ASSERT_TRUE(frame.DecodeInto(image));
        EXPECT_EQ(image.GetWidth(), 640);
        EXPECT_EQ(image.GetHeight(), 426);
        ASSERT_TRUE(Control.StopLiveView());
    }
    EXPECT_EQ(TakeLog(), QStringList());
}

TEST_F(LiveViewFetchTest, FaultyFrames)
{
    ASSERT_TRUE(Control.StartLiveView());
    CLiveViewFrame frame;
    CLiveViewBitmap image;

    // A greyscale frame becomes a 24-bit colour picture of the full size.
    Sim("FrameFault", "grey");
    ASSERT_EQ(Control.GetLiveViewImage(frame), ERROR_SUCCESS);
    ASSERT_TRUE(frame.DecodeInto(image));
    EXPECT_EQ(image.GetWidth(), 640);
    EXPECT_EQ(image.GetHeight(), 426);
    const uint8_t* p = image.GetScanLine(200) + 300 * 3;
    EXPECT_EQ(p[0], p[1]);
    EXPECT_EQ(p[1], p[2]);

    // A corrupt frame is fetched (it starts like a JPEG) but does not decode;
    // the picture from before is gone.
    Sim("FrameFault", "corrupt");
    ASSERT_EQ(Control.GetLiveViewImage(frame), ERROR_SUCCESS);
    EXPECT_GT(frame.GetLength(), 0);
    EXPECT_FALSE(frame.DecodeInto(image));
    EXPECT_TRUE(image.IsNull());

    // A frame larger than the buffer is not stored: nothing to decode.
    Sim("FrameFault", "huge");
    frame.Clear();
    ASSERT_EQ(Control.GetLiveViewImage(frame), ERROR_SUCCESS);
    EXPECT_GT(Sim("FramesServed"), 2);
    EXPECT_EQ(frame.GetLength(), 0);
    EXPECT_FALSE(frame.DecodeInto(image));

    // And the next good frame is shown again.
    ASSERT_EQ(Control.GetLiveViewImage(frame), ERROR_SUCCESS);
    EXPECT_TRUE(frame.DecodeInto(image));
    EXPECT_EQ(image.GetWidth(), 640);
    EXPECT_EQ(TakeLog(), QStringList());
}

TEST_F(LiveViewFetchTest, FailuresAreReturnedAndLogged)
{
    CLiveViewFrame frame;
    // Not in live view: the camera has no frame to give.
    ASSERT_EQ(Control.GetLiveViewImage(frame), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(frame.GetLength(), 0);
    EXPECT_EQ(TakeLog(), QStringList{kReadFailed});

    // The camera goes away during live view: the read fails, then there is
    // no source any more.
    ASSERT_TRUE(Control.StartLiveView());
    ASSERT_EQ(Control.GetLiveViewImage(frame), ERROR_SUCCESS);
    frame.Clear();
    Sim("RemoveSource", "liveview");
    EXPECT_EQ(Control.GetLiveViewImage(frame), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(frame.GetLength(), 0);
    EXPECT_FALSE(Control.IsSourceSelected());
    EXPECT_EQ(Control.GetLiveViewImage(frame), ERROR_INVALID_DATA);
    EXPECT_EQ(frame.GetLength(), 0);
    EXPECT_EQ(TakeLog(), (QStringList{kReadFailed, kNoSource}));
}

TEST_F(LiveViewFetchTest, WorkerDecodesWhileTheUserInterfaceReadsUnderTheLock)
{
    // A worker fetching and decoding under the image lock, as the live view
    // loop does, while this thread reads and clears the bitmap under the same
    // lock. Every picture seen is either none or a whole 640 x 426 one.
    ASSERT_TRUE(Control.StartLiveView());
    CLiveViewBitmap image;
    std::atomic<bool> running{true};
    std::atomic<int> decoded{0};
    std::thread worker([&] {
        CLiveViewFrame frame;
        while (running) {
            frame.Clear();
            if (Control.GetLiveViewImage(frame) != ERROR_SUCCESS)
                continue;
            image.Lock();
            if (frame.DecodeInto(image))
                ++decoded;
            image.Unlock();
        }
    });
    int seen = 0, whole = 0;
    for (int i = 0; i < 2000 && decoded < 20; ++i) {
        image.Lock();
        if (!image.IsNull()) {
            ++seen;
            unsigned sum = 0;
            for (int y = 0; y < image.GetHeight(); y += 50)
                sum += image.GetScanLine(y)[0];
            (void)sum;
            if (image.GetWidth() == 640 && image.GetHeight() == 426 &&
                image.GetByteCount() == size_t(image.GetPitch()) * 426)
                ++whole;
        }
        if (i % 7 == 0)
            image.Destroy();  // live view switched off and on again
        image.Unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    running = false;
    worker.join();
    EXPECT_GE(decoded, 1);
    EXPECT_EQ(seen, whole);
}

} // namespace
