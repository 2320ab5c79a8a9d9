// The read, seek and tell functions through which FreeImage reads a frame.
#include "display/MemoryStream.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <numeric>

namespace {

// Stream points straight at Bytes, which holds 1 to 10, so the byte at position p has the value p
// + 1. Each test gets a fresh fixture and starts at position 0.
class MemoryStreamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::iota(Bytes.begin(), Bytes.end(), uint8_t(1));
        Stream.pData = Bytes.data();
        Stream.nSize = long(Bytes.size());
    }
    std::array<uint8_t, 10> Bytes{};
    MemoryStream Stream;
};

TEST_F(MemoryStreamTest, ReadCopiesFromThePositionAndStopsAtTheEnd)
{
    std::array<uint8_t, 16> out{};
    EXPECT_EQ(MemoryStreamRead(out.data(), 1, 4, &Stream), 4u);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[3], 4);
    EXPECT_EQ(MemoryStreamTell(&Stream), 4);
    // size x count is a byte count, and so is the answer.
    EXPECT_EQ(MemoryStreamRead(out.data(), 2, 2, &Stream), 4u);
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(MemoryStreamTell(&Stream), 8);
    // Only what is left; the bytes behind it in out are not touched.
    out.fill(0xEE);
    // The position is 8 of 10, so a request for 16 bytes gets 2.
    EXPECT_EQ(MemoryStreamRead(out.data(), 1, 16, &Stream), 2u);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(out[1], 10);
    EXPECT_EQ(out[2], 0xEE);
    EXPECT_EQ(MemoryStreamTell(&Stream), 10);
    // Reading at the end gives 0 and leaves the position at 10, a place that reading can reach but
    // MemoryStreamSeek refuses.
    EXPECT_EQ(MemoryStreamRead(out.data(), 1, 16, &Stream), 0u);
    EXPECT_EQ(MemoryStreamTell(&Stream), 10);
}

TEST_F(MemoryStreamTest, ReadWithNothingToDoReturnsZero)
{
    std::array<uint8_t, 4> out{};
    EXPECT_EQ(MemoryStreamRead(nullptr, 1, 4, &Stream), 0u);
    EXPECT_EQ(MemoryStreamRead(out.data(), 1, 4, nullptr), 0u);
    EXPECT_EQ(MemoryStreamRead(out.data(), 0, 4, &Stream), 0u);
    EXPECT_EQ(MemoryStreamRead(out.data(), 4, 0, &Stream), 0u);
    EXPECT_EQ(MemoryStreamTell(&Stream), 0);
    // A product that overflows 32 bits is still "more than is left", not a
    // small number.
    std::array<uint8_t, 10> all{};
    // The destination holds just ten bytes, so limiting the read to what is left also keeps the
    // copy inside it.
    EXPECT_EQ(MemoryStreamRead(all.data(), 0x10000, 0x10001, &Stream), 10u);
    EXPECT_EQ(all[9], 10);
}

TEST_F(MemoryStreamTest, SeekFromEachOriginWithinTheBytes)
{
    // Origins 0, 1 and 2 count from the start, the current position and the end. A seek returns
    // the new position, which must lie in 0 to 9: from the end, -1 gives 10 - 1 = 9, while 0 gives
    // 10 and is refused. A refusal returns -1 and leaves the position alone. LONG_MAX from
    // position 5 would overflow a plain addition.
    struct Case { long start; long offset; int origin; int expected; long position; };
    const Case cases[] = {
        {5, 0, 0, 0, 0},      {5, 9, 0, 9, 9},     {5, 10, 0, -1, 5},   {5, -1, 0, -1, 5},
        {5, 3, 1, 8, 8},      {5, -5, 1, 0, 0},    {5, -6, 1, -1, 5},   {5, 5, 1, -1, 5},
        {5, -1, 2, 9, 9},     {5, -10, 2, 0, 0},   {5, 0, 2, -1, 5},    {5, -11, 2, -1, 5},
        {5, 0, 3, -1, 5},     {5, 0, -1, -1, 5},
        {5, LONG_MAX, 1, -1, 5}, {5, LONG_MIN, 2, -1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.start << " offset " << c.offset << " origin " << c.origin);
        // Set directly, so that no case depends on where the previous one ended.
        Stream.nPosition = c.start;
        EXPECT_EQ(MemoryStreamSeek(&Stream, c.offset, c.origin), c.expected);
        EXPECT_EQ(MemoryStreamTell(&Stream), c.position);
    }
}

TEST_F(MemoryStreamTest, NoStream)
{
    EXPECT_EQ(MemoryStreamSeek(nullptr, 0, 0), -1);
    EXPECT_EQ(MemoryStreamTell(nullptr), 0);
    // Without bytes not even position 0 is valid, so a seek to the start fails here, though it
    // succeeds on a filled stream.
    MemoryStream empty;
    EXPECT_EQ(MemoryStreamSeek(&empty, 0, 0), -1);
    std::array<uint8_t, 4> out{};
    EXPECT_EQ(MemoryStreamRead(out.data(), 1, 4, &empty), 0u);
}

} // namespace
