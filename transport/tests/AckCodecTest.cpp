// ACK body codec: golden bytes both ways, the writer's capacity rule, and the reader's walk
// over malformed bodies.
#include "support/Exact.h"
#include "support/TestSession.h"
#include "wire/AckCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zltp {
namespace {

using testing::Hex;

// The blocks of a body as text, the way a receiver reads them.
std::string Walk(const std::vector<uint8_t>& body)
{
    // Read from an exact-size heap copy, so a read past the body is caught.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[body.size() + 1]);
    // An empty vector may return null from data(), and memcpy must not be given null even for a
    // length of zero.
    if (!body.empty())
        std::memcpy(copy.get(), body.data(), body.size());
    // The allocation is one byte longer than the body, so an empty body still has a byte to
    // poison.
    testing::PoisonTail poison(copy.get() + body.size(), 1);
    AckReader reader(copy.get(), body.size());
    std::string out;
    AckHead head;
    // A body too short for the 8-byte head gives nothing else, so no block is looked for.
    if (!reader.Head(&head))
        return "no head";
    out += "head " + std::to_string(head.serial) + " " + std::to_string(head.ordered) + ";";
    AckBlock block;
    while (reader.Next(&block)) {
        out += " [" + std::to_string(block.type) + "/" + std::to_string(block.chanIndex) + "]";
        if (block.type == ACK_BLOCK_BITMAP) {
            uint32_t base, count;
            const uint8_t* bits;
            // A block whose content is refused is skipped alone. Next has already moved on by the
            // block's length field, so the blocks after it are still read.
            if (!AckReadBitmap(block, &base, &bits, &count)) {
                out += " skipped";
                continue;
            }
            out += " bitmap " + std::to_string(base) + ":";
            // Bits run from the lowest of each byte: with base 101, first byte 0x05 has bits 0 and
            // 2 set, giving 101 and 103, and bit 0 of the third byte is i = 16, giving 117.
            for (uint32_t i = 0; i < count; ++i)
                if (bits[i / 8] >> (i % 8) & 1)
                    out += " " + std::to_string(base + i);
            out += " (" + std::to_string(count) + " bits)";
        } else if (block.type == ACK_BLOCK_REPORT) {
            AckReport r;
            if (!AckReadReport(block, &r)) {
                out += " skipped";
                continue;
            }
            out += " report rtt " + std::to_string(r.rtt) + " ordered " + std::to_string(r.ordered) +
                   " window " + std::to_string(r.window) + " drop " + std::to_string(r.drop) +
                   " received " + std::to_string(r.received) + " peak " + std::to_string(r.burstPeak) +
                   "/" + std::to_string(r.burstWeight) + " bw " + std::to_string(r.bandwidth) +
                   " echo " + std::to_string(r.echoTime);
        } else if (block.type == ACK_BLOCK_LOSS) {
            out += " loss";
            AckLossReader loss(block);
            uint32_t first, last;
            // A single number comes back with first equal to last and prints without a dash.
            while (loss.Next(&first, &last))
                out += " " + std::to_string(first) + (first == last ? "" : "-" + std::to_string(last));
        } else {
            out += " unknown";
        }
    }
    return out;
}

// Writer and reader are each held to the same fixed bytes, so a mistake made alike in both, which
// a plain round trip would hide, still fails.
TEST(AckCodecTest, GoldenBodyBothWays)
{
    std::vector<uint8_t> body(1400);
    AckWriter writer(body.data(), body.size());
    ASSERT_TRUE(writer.Head(1, 100));
    // 17 numbers from 101; 101, 103 and 117 held.
    const uint8_t bits[3] = {0x05, 0x00, 0x01};
    ASSERT_TRUE(writer.Bitmap(101, bits, 17));
    AckReport report{};
    report.rtt = 20;
    report.ordered = 100;
    report.window = 32667;
    report.drop = 2;
    report.received = 98;
    report.burstPeak = 1;
    report.burstWeight = 3;
    report.bandwidth = 1250000;
    report.echoTime = 0xCAFEBABE;
    ASSERT_TRUE(writer.Report(1, report));
    // The loss block stays open from LossBegin to LossEnd. Its length covers however many entries
    // were added, here 12 bytes: two words for 5-9 and one for 12.
    ASSERT_TRUE(writer.LossBegin(1));
    ASSERT_TRUE(writer.LossAdd(5, 9));
    ASSERT_TRUE(writer.LossAdd(12, 12));
    writer.LossEnd();
    body.resize(writer.Length());

    // Fields are big-endian, and a block's length leaves out its own 4-byte header. The bitmap's 8
    // is base (4), valid bits in the last byte (1) and 3 bitmap bytes; the report's 0x1C is its 28
    // bytes of fields.
    EXPECT_EQ(body, Hex("0001 0000 00000064"
                        "02 00 0008 00000065 01 05 00 01"
                        "01 01 001C 0014 0000 00000064 00007F9B 0002 0062 0001 0003 001312D0 CAFEBABE"
                        "00 01 000C 80000005 80000009 0000000C"));
    EXPECT_EQ(Walk(body), "head 1 100; [2/0] bitmap 101: 101 103 117 (17 bits)"
                          " [1/1] report rtt 20 ordered 100 window 32667 drop 2 received 98 peak 1/3"
                          " bw 1250000 echo 3405691582 [0/1] loss 5-9 12");
}

TEST(AckCodecTest, BitmapBytesAndValidBits)
{
    // valid is the number of bits used in the last byte, 1 to 8: 17 bits leave 1 in the third
    // byte, while 16 fill the second and give 8, not 0.
    struct Case {
        uint32_t bits;
        size_t bytes;
        uint8_t valid;
    } cases[] = {{1, 1, 1}, {8, 1, 8}, {16, 2, 8}, {17, 3, 1}, {256, 32, 8}};
    // With every input bit set, the writer has to clear the tail itself: for 17 bits the last byte
    // must leave as 0xFF >> 7, which is 1.
    const uint8_t all[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (const Case& c : cases) {
        uint8_t body[64] = {};
        AckWriter writer(body, sizeof body);
        ASSERT_TRUE(writer.Head(0, 0));
        ASSERT_TRUE(writer.Bitmap(7, all, c.bits)) << c.bits;
        // Head 8, block header 4, base and valid count 5, then the bitmap: 20 bytes for 17 bits.
        EXPECT_EQ(writer.Length(), 8 + 4 + 5 + c.bytes) << c.bits;
        EXPECT_EQ(body[10] << 8 | body[11], static_cast<int>(5 + c.bytes)) << c.bits;
        EXPECT_EQ(body[16], c.valid) << c.bits;
        // No bit beyond the count leaves.
        EXPECT_EQ(body[16 + c.bytes], 0xFF >> (8 * c.bytes - c.bits)) << c.bits;
        AckReader reader(body, writer.Length());
        AckBlock block;
        // Next works without a call to Head; the walk starts behind the head either way.
        ASSERT_TRUE(reader.Next(&block));
        uint32_t base, count;
        const uint8_t* bits;
        ASSERT_TRUE(AckReadBitmap(block, &base, &bits, &count));
        EXPECT_EQ(count, c.bits);
    }
    uint8_t body[64] = {};
    AckWriter writer(body, sizeof body);
    ASSERT_TRUE(writer.Head(0, 0));
    // 256 bits, or 32 bytes, is the most a block takes. Even 257 bits would need only 50 of the 64
    // bytes here, so the count is what gets refused, not the space.
    EXPECT_FALSE(writer.Bitmap(0, all, 0));
    EXPECT_FALSE(writer.Bitmap(0, all, 257));
}

TEST(AckCodecTest, LossWords)
{
    // The top bit marks a word as one end of a range, and the low 31 bits are the number; a word
    // without it stands for a single number.
    EXPECT_EQ(Walk(Hex("0000 0000 00000000 00 00 0008 80000005 80000009")), "head 0 0; [0/0] loss 5-9");
    EXPECT_EQ(Walk(Hex("0000 0000 00000000 00 03 0004 00000007")), "head 0 0; [0/3] loss 7");
    EXPECT_EQ(Walk(Hex("0000 0000 00000000 00 00 0010 FFFFFFFF 80000002 00000003 80000004")),
              "head 0 0; [0/0] loss 2147483647-2 3");  // a range across the wrap; a range start without its end
}

TEST(AckCodecTest, WriterNeverPassesTheCapacity)
{
    // Room for the head, one report block and one loss entry of 4 bytes: the writer refuses
    // each block or entry that would not fit whole and keeps what it has.
    const size_t capacity = 8 + 32 + 4 + 4 + 2;
    // The 16 bytes past the stated capacity hold a known pattern that shows any write beyond it.
    std::vector<uint8_t> body(capacity + 16, 0xEE);
    AckWriter writer(body.data(), capacity);
    ASSERT_TRUE(writer.Head(9, 9));
    const uint8_t bits[2] = {1, 1};
    AckReport report{};
    EXPECT_TRUE(writer.Report(0, report));
    // Head and first report use 40 of the 50 bytes. The 10 left are too few for a second report
    // (32) and one short for the bitmap (4 + 5 + 2).
    EXPECT_FALSE(writer.Report(1, report));
    EXPECT_FALSE(writer.Bitmap(0, bits, 16));
    ASSERT_TRUE(writer.LossBegin(0));
    // The loss header leaves 6 bytes: a range needs 8 and is refused, a single number takes 4, and
    // the last 2 hold nothing more. A refused entry leaves the block open for a smaller one.
    EXPECT_FALSE(writer.LossAdd(1, 2));
    EXPECT_TRUE(writer.LossAdd(3, 3));
    EXPECT_FALSE(writer.LossAdd(4, 4));
    writer.LossEnd();
    EXPECT_EQ(writer.Length(), capacity - 2);
    for (size_t i = capacity; i < body.size(); ++i)
        ASSERT_EQ(body[i], 0xEE) << i;
    body.resize(writer.Length());
    EXPECT_EQ(Walk(body), "head 9 9; [1/0] report rtt 0 ordered 0 window 0 drop 0 received 0 peak 0/0"
                          " bw 0 echo 0 [0/0] loss 3");
    // Nothing fits a body smaller than the head.
    uint8_t small[7];
    AckWriter tiny(small, sizeof small);
    EXPECT_FALSE(tiny.Head(0, 0));
}

TEST(AckCodecTest, ReaderWalksMalformedBodiesWithinBounds)
{
    // Lengths sit right at the limits: a report one byte short of 28, a bitmap of 33 bytes (0x26
    // less 5). A block claiming more than remains ends the walk unreported, while an unknown type
    // is stepped over by its length. The 5-byte bitmap is followed by a loss block of length 0,
    // which is valid and lists nothing.
    struct Case {
        const char* what;
        const char* body;
        const char* walk;
    } cases[] = {
        {"shorter than the head", "0001 0000 000000", "no head"},
        {"head only", "0001 0000 00000002", "head 1 2;"},
        {"block header cut", "0001 0000 00000002 01 00 00", "head 1 2;"},
        {"block longer than what remains ends the walk",
         "0001 0000 00000002 00 00 0004 00000001 00 00 0009 00000002", "head 1 2; [0/0] loss 1"},
        {"bitmap block of 5 bytes", "0000 0000 00000000 02 00 0005 00000001 08 00 00 0000", "head 0 0; [2/0] skipped [0/0] loss"},
        {"bitmap with 0 valid bits", "0000 0000 00000000 02 00 0006 00000001 00 FF", "head 0 0; [2/0] skipped"},
        {"bitmap with 9 valid bits", "0000 0000 00000000 02 00 0006 00000001 09 FF", "head 0 0; [2/0] skipped"},
        {"bitmap with 1 valid bit", "0000 0000 00000000 02 00 0006 0000000A 01 FF", "head 0 0; [2/0] bitmap 10: 10 (1 bits)"},
        {"bitmap of 33 bytes", "0000 0000 00000000 02 00 0026 00000000 08"
                               "0000000000000000 0000000000000000 0000000000000000 0000000000000000 00",
         "head 0 0; [2/0] skipped"},
        {"report of 27 bytes", "0000 0000 00000000 01 02 001B 000000000000000000000000000000000000000000000000000000",
         "head 0 0; [1/2] skipped"},
        {"partial loss word", "0000 0000 00000000 00 01 0006 00000004 0000", "head 0 0; [0/1] loss 4"},
        {"unknown block type", "0000 0000 00000000 07 00 0001 AA 00 00 0004 00000001",
         "head 0 0; [7/0] unknown [0/0] loss 1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Walk(Hex(c.body)), c.walk) << c.what;
}

} // namespace
} // namespace zltp
