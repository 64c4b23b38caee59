// Sequence arithmetic and the compressed send delay.
#include "wire/Delay.h"
#include "wire/Seq.h"

#include <gtest/gtest.h>

namespace zltp {
namespace {

// Runs tables of inputs and expected results through sequence comparison and offset, the 16-bit
// difference and the one-byte delay coding. The rows sit at the edges where a result changes its
// form, and a failing row prints its inputs.
TEST(SeqTest, CompareAndOffsetOverTheWindowAndTheWrap)
{
    struct Case {
        uint32_t a, b;
        // Up to 32766 apart, both results are a - b. Further apart, cmp turns into b - a, while
        // offset adds or takes off 2^31: for 0 and 32767 they are 32767 and -32767 + 2^31 =
        // 0x7FFF8001.
        int32_t cmp, offset;
    } cases[] = {
        {5, 5, 0, 0},
        {6, 5, 1, 1},
        {5, 6, -1, -1},
        {0, 0x7FFFFFFF, 0x7FFFFFFF, 1},       // 0 follows 0x7FFFFFFF
        {0x7FFFFFFF, 0, -0x7FFFFFFF, -1},
        {5, 0x7FFFFFFE, 0x7FFFFFF9, 7},
        {32766, 0, 32766, 32766},             // the window's last step forward
        {32767, 0, -32767, static_cast<int32_t>(0x80007FFFu)},
        {0, 32766, -32766, -32766},
        {0, 32767, 32767, 0x7FFF8001},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SeqCmp(c.a, c.b), c.cmp) << c.a << " " << c.b;
        EXPECT_EQ(SeqOffset(c.a, c.b), c.offset) << c.a << " " << c.b;
    }
    EXPECT_GT(SeqCmp(0, 0x7FFFFFFF), 0);
    EXPECT_EQ(SeqNext(0x7FFFFFFF), 0u);
}

TEST(SeqTest, SixteenBitCountersWrap)
{
    struct Case {
        uint16_t newer, older;
        int32_t diff;
    } cases[] = {{5, 5, 0}, {4, 65535, 5}, {400, 90, 310}, {65535, 4, -5},
                 {16382, 0, 16382}, {16383, 0, 16383 - 65536}, {0, 16383, 65536 - 16383}};
    for (const Case& c : cases)
        EXPECT_EQ(Seq16Diff(c.newer, c.older), c.diff) << c.newer << " " << c.older;
}

TEST(SeqTest, SendDelayCompression)
{
    struct Case {
        uint32_t ms;
        uint8_t byte;
        // The top two bits choose a step of 1, 4, 16 or 64 and the low six count steps, rounding
        // down: 67 / 4 gives 16, byte 0x50, read back as 64. From 4096 up the byte stays at 0xFF.
        uint32_t readBack;
    } cases[] = {{0, 0x00, 0}, {63, 0x3F, 63}, {64, 0x50, 64}, {67, 0x50, 64}, {255, 0x7F, 252},
                 {256, 0x90, 256}, {1023, 0xBF, 1008}, {1024, 0xD0, 1024}, {4095, 0xFF, 4032},
                 {4096, 0xFF, 4032}, {0xFFFFFFFF, 0xFF, 4032}};
    for (const Case& c : cases) {
        EXPECT_EQ(DelayEncode(c.ms, kDelayBase, kDelayExponentBits), c.byte) << c.ms;
        EXPECT_EQ(DelayDecode(c.byte, kDelayBase, kDelayExponentBits), c.readBack) << c.ms;
    }
}

} // namespace
} // namespace zltp
