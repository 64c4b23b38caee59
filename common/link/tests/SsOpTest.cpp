// Link operation record: byte layout, value encoding, getters and decoding failures.
#include <gtest/gtest.h>

#include "link/CIndex.h"
#include "CIpAddress.h"
#include "CMacAddress.h"
#include "LinkTestUtil.h"
#include "link/MultiOpHelper.h"
#include "link/SsOp.h"

namespace {

// Copies the record that starts at the given data offset into a Bytes value. A refused
// serialization comes back as an empty vector, which no valid record can be, since even one
// without index and data has five bytes.
Bytes Serialize(SsOp& op, unsigned int offset = 0)
{
    unsigned char* record = nullptr;
    unsigned int length = 0;
    if (!op.GetSerializedOp(record, length, offset)) return {};
    return Bytes(record, record + length);
}

}  // namespace

TEST(SsOp, RecordLayoutOfSetAndTransactionEnd)
{
    SsOp set(Set, 300);
    set.SetIndexList({1});
    set.SetDataU16(0x1234);
    // The order is type, op id, index length, index, data length, data. The op id goes low byte
    // first, 300 = 0x012C giving 2C 01, while the data goes high byte first, 0x1234 giving 12 34.
    EXPECT_EQ(Serialize(set), (Bytes{0x00, 0x2C, 0x01, 0x01, 0x01, 0x02, 0x12, 0x34}));

    SsOp end(TransactionEnd);
    EXPECT_EQ(Serialize(end), (Bytes{0x06, 0x00, 0x00, 0x00, 0x00}));

    // Only the low 16 bits of the op id travel.
    SsOp wide(Set, 0x12345);
    EXPECT_EQ(Serialize(wide), (Bytes{0x00, 0x45, 0x23, 0x00, 0x00}));
}

TEST(SsOp, SettersWriteBigEndianInTheirWidth)
{
    // Each case pairs a setter call with the exact bytes it must leave. "3 of U32" keeps the low
    // three bytes, so 0xAABBCCDD loses its AA.
    struct Case {
        const char* name;
        void (*set)(SsOp&);
        Bytes data;
    } cases[] = {
        {"U8", [](SsOp& o) { o.SetDataU8(0xAB); }, {0xAB}},
        {"U16", [](SsOp& o) { o.SetDataU16(0xBEEF); }, {0xBE, 0xEF}},
        {"16", [](SsOp& o) { o.SetData16(-2); }, {0xFF, 0xFE}},
        {"U32", [](SsOp& o) { o.SetDataU32(0x01020304); }, {1, 2, 3, 4}},
        {"32", [](SsOp& o) { o.SetData32(-1); }, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"U64", [](SsOp& o) { o.SetDataU64(0x0102030405060708ull); }, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"64", [](SsOp& o) { o.SetData64(-2); }, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
        {"3 of U32", [](SsOp& o) { o.SetData(0xAABBCCDD, 3); }, {0xBB, 0xCC, 0xDD}},
        {"string", [](SsOp& o) { o.SetDataU8(std::string("ab")); }, {'a', 'b'}},
        {"raw", [](SsOp& o) { const unsigned char r[] = {0, 0x10}; o.SetDataU8(r, 2); }, {0, 0x10}},
    };
    for (const auto& c : cases) {
        SsOp op;
        op.SetDataU32(0xFFFFFFFF);  // each setter replaces earlier data
        c.set(op);
        EXPECT_EQ(op.GetRawData(), c.data) << c.name;
    }
}

TEST(SsOp, IntegerGettersCheckSizeAndPosition)
{
    PrintCapture prints;
    SsOp op;
    op.SetDataU8(0x80);
    // The 16-bit getter wants exactly two bytes. On a mismatch it prints the sizes and returns 0,
    // which a caller cannot tell from a stored 0.
    EXPECT_EQ(op.GetDataU16(), 0);
    EXPECT_TRUE(prints.Has("GetData wrong size (2 != 1)"));
    EXPECT_EQ(op.GetDataU8(0), 0x80);
    // Whether plain char is signed depends on the platform, so the expected value gets the same
    // cast.
    EXPECT_EQ(op.GetData8(0), static_cast<char>(0x80));
    // Positions count from 0, so position 1 of a one-byte value is already out of bounds.
    EXPECT_EQ(op.GetDataU8(1), 0);
    EXPECT_TRUE(prints.Has("GetDataU8 out of bounds (1 >= 1)"));
    EXPECT_EQ(op.GetData8(3), 0);
    EXPECT_TRUE(prints.Has("GetData8 out of bounds (3 >= 1)"));
    // The 64-bit getters refuse only fewer than eight bytes; longer data is accepted, as the
    // ten-byte case below shows.
    EXPECT_EQ(op.GetData64(), 0);
    EXPECT_TRUE(prints.Has("GetData64 wrong size (1 < 8)"));
    EXPECT_EQ(op.GetDataU64(), 0u);
    EXPECT_TRUE(prints.Has("GetDataU64 wrong size (1 < 8)"));

    op.SetData16(-300);
    EXPECT_EQ(op.GetData16(), -300);
    op.SetData32(-70000);
    EXPECT_EQ(op.GetData32(), -70000);

    // With more than 8 bytes the last 8 count.
    const unsigned char ten[] = {0xEE, 0xEE, 0, 0, 0, 0, 0, 0, 0x01, 0x02};
    op.SetDataU8(ten, sizeof ten);
    EXPECT_EQ(op.GetData64(), 0x0102);
    EXPECT_EQ(op.GetDataU64(), 0x0102u);
}

TEST(SsOp, TypedGettersDecodeOrRefuseTheWrongType)
{
    PrintCapture prints;
    SsOp op;

    op.SetDataU8(0x05);
    bool flag = false;
    EXPECT_TRUE(op.GetData(VT_BOOL, flag));
    EXPECT_TRUE(flag);  // any non-zero byte is true
    unsigned char u8 = 0;
    EXPECT_TRUE(op.GetData(VT_UINT8, u8));
    EXPECT_EQ(u8, 5);

    unsigned short u16 = 7;
    // The type passed in must match the variable's type, whatever the data holds. Here a one-byte
    // type meets a 16-bit variable.
    EXPECT_FALSE(op.GetData(VT_UINT8, u16));
    EXPECT_EQ(u16, 7);  // left unchanged
    EXPECT_TRUE(prints.Has("Expected type VT_UINT16 got type: 3"));
    int i32 = 9;
    // Equal width is not enough: VT_UINT32 is refused for a signed int.
    EXPECT_FALSE(op.GetData(VT_UINT32, i32));
    EXPECT_EQ(i32, 9);
    EXPECT_TRUE(prints.Has("Expected type VT_INT32 got type: 1"));

    // The four bytes read high to low as the address: C0 = 192, A8 = 168, 25 = 37, 01 = 1.
    op.SetDataU32(0xC0A82501);
    XP::CIpAddress ip;
    EXPECT_TRUE(op.GetData(VT_IP, ip));
    EXPECT_EQ(static_cast<std::string>(ip), "192.168.37.1");

    // A MAC address travels as its text, not as six raw bytes.
    op.SetDataU8(std::string("00:11:22:AA:BB:CC"));
    XP::CMacAddress mac;
    EXPECT_TRUE(op.GetData(VT_MAC, mac));
    XP::CMacAddress expected;
    ASSERT_TRUE(expected.Set("00:11:22:AA:BB:CC"));
    // Both sides are formatted by the same class, so the check does not depend on how it writes
    // the letters.
    EXPECT_EQ(static_cast<std::string>(mac), static_cast<std::string>(expected));
    // No MAC address: still true, the address keeps its value.
    op.SetDataU8(std::string("zz"));
    EXPECT_TRUE(op.GetData(VT_MAC, mac));
    EXPECT_EQ(static_cast<std::string>(mac), static_cast<std::string>(expected));

    op.SetData64(-5);
    long long s64 = 0;
    EXPECT_TRUE(op.GetData(VT_INT64, s64));
    EXPECT_EQ(s64, -5);
    op.SetData16(-2);
    short s16 = 0;
    EXPECT_TRUE(op.GetData(VT_INT16, s16));
    EXPECT_EQ(s16, -2);
    op.SetDataU8(0xFE);
    char s8 = 0;
    EXPECT_TRUE(op.GetData(VT_INT8, s8));
    // The cast makes 0xFE read as -2 even where plain char is unsigned.
    EXPECT_EQ(static_cast<signed char>(s8), -2);
}

TEST(SsOp, LongValueIsSentAs240ByteChunks)
{
    SsOp op(Set, 226);
    op.SetIndexList({0});
    op.SetDataU8(std::string(250, 'x'));

    Bytes first = Serialize(op);
    // Five fixed bytes (type, two for the op id, two lengths), one index byte and 240 data bytes.
    // With a one-byte index the data length sits at position 5.
    ASSERT_EQ(first.size(), 5u + 1 + 240);
    EXPECT_EQ(first[5], 240);

    Bytes rest = Serialize(op, 240);
    ASSERT_EQ(rest.size(), 5u + 1 + 10);
    EXPECT_EQ(rest[5], 10);
    // An offset equal to the data length still gives a record, with data length 0; one past it
    // fails. A loop over the chunks must therefore stop by the offset, not wait for a failure.
    EXPECT_EQ(Serialize(op, 250), (Bytes{0x00, 0xE2, 0x00, 0x01, 0x00, 0x00}));
    EXPECT_TRUE(Serialize(op, 251).empty());

    unsigned int offset = 240;
    // Returns the record's size, 5 + 1 + 10 = 16, and moves the offset on by the ten data bytes it
    // took, ready for the next chunk.
    EXPECT_EQ(op.SerializeOp(offset), 16u);
    EXPECT_EQ(offset, 250u);
}

TEST(SsOp, DeserializeRecordsAndFailures)
{
    PrintCapture prints;
    SsOp op;
    // A record too short to hold the type and op id is refused without a message.
    EXPECT_EQ(op.DeserializeOp(Bytes{0x06}), 0u);
    EXPECT_EQ(op.DeserializeOp(Bytes{0x06, 0x00}), 0u);
    EXPECT_TRUE(prints.Lines().empty());

    // Type and op id are complete, but the index length expected at offset 3 is missing, and this
    // is printed.
    EXPECT_EQ(op.DeserializeOp(Bytes{0x06, 0x00, 0x00}), 0u);
    EXPECT_TRUE(prints.Has("DeserializeArray failed! offset=3, dataLength=3"));

    // The index length runs past the record: the operation stays empty.
    EXPECT_EQ(op.DeserializeOp(Bytes{0x00, 0x01, 0x00, 0x05, 0xAA, 0x01, 0x02}), 0u);
    EXPECT_TRUE(prints.Has("DeserializeArray failed! offset=3, dataLength=7; arrayLength=5"));
    EXPECT_EQ(op.GetIndexCount(), 0u);
    EXPECT_EQ(op.GetDataLength(), 0u);

    // The data length runs past the record: the index is cleared again.
    EXPECT_EQ(op.DeserializeOp(Bytes{0x00, 0x01, 0x00, 0x01, 0x07, 0x03, 0xAA}), 0u);
    EXPECT_EQ(op.GetIndexCount(), 0u);

    EXPECT_EQ(op.DeserializeOp(Bytes{0x06, 0x00, 0x00, 0x00, 0x00}), 5u);
    EXPECT_EQ(op.GetOpType(), TransactionEnd);

    // Bytes after the record are ignored; the op id is least significant byte first.
    EXPECT_EQ(op.DeserializeOp(Bytes{0x00, 0x2C, 0x01, 0x01, 0x01, 0x02, 0x12, 0x34, 0x99, 0x98}), 8u);
    EXPECT_EQ(op.GetOpId(), 300u);
    EXPECT_EQ(op.GetIndexList(), Bytes{1});
    EXPECT_EQ(op.GetLastIndex(), 1);
    EXPECT_EQ(op.GetDataU16(), 0x1234);
    Bytes again;
    // Serializing the decoded operation gives back the same eight bytes, so decoding lost nothing.
    EXPECT_TRUE(op.GetSerializedOp(again));
    EXPECT_EQ(again, (Bytes{0x00, 0x2C, 0x01, 0x01, 0x01, 0x02, 0x12, 0x34}));

    // A null pointer is refused even with a non-zero length.
    EXPECT_EQ(op.DeserializeOp(nullptr, 10), 0u);
}

// Every operation type byte the line can carry decodes as itself, named or not: the type is
// an enumeration both programs fill straight from the record.
TEST(SsOp, EveryTypeByteDecodesAsItself)
{
    // The counter is an int because an unsigned char could never pass 255 and end the loop. A
    // fresh operation each round keeps an earlier type from hiding a failure.
    for (int type = 0; type <= 255; ++type) {
        SsOp op;
        ASSERT_EQ(op.DeserializeOp(Bytes{static_cast<unsigned char>(type), 0x07, 0x00, 0x00, 0x00}), 5u) << type;
        EXPECT_EQ(static_cast<int>(op.GetOpType()), type);
        EXPECT_EQ(op.GetOpId(), 7u);
    }
}

TEST(SsOp, EmptyIndexReadsLastIndexAsOne)
{
    SsOp op;
    // An empty index and an index ending in 1 both give 1; only GetIndexCount tells them apart.
    EXPECT_EQ(op.GetLastIndex(), 1);
    op.SetIndexList({4, 9});
    EXPECT_EQ(op.GetLastIndex(), 9);
    EXPECT_EQ(op.GetIndexCount(), 2u);
}

TEST(CIndex, SerializeAndDeserialize)
{
    CIndex index(1, VT_UINT32);
    ASSERT_TRUE(index.SetIndex(0, 258));
    // The index was made for one value, so position 1 does not exist.
    EXPECT_FALSE(index.SetIndex(1, 1));
    ASSERT_TRUE(index.Serialize());
    EXPECT_EQ(index.GetIndexStream(), (Bytes{0x00, 0x00, 0x01, 0x02}));

    CIndex mixed(3, VT_UINT8, VT_UINT16, VT_UINT32);
    const unsigned int values[] = {0x1FF, 0x12345, 7};
    // The number of values must match the three types; a shorter list is refused.
    EXPECT_FALSE(mixed.FillIndexes(values, 2));
    ASSERT_TRUE(mixed.FillIndexes(values, 3));
    mixed.Serialize();
    // Each value is cut to the width of its type, high byte first: 0x1FF becomes FF, 0x12345
    // becomes 23 45, and 7 takes four bytes.
    EXPECT_EQ(mixed.GetIndexStream(), (Bytes{0xFF, 0x23, 0x45, 0, 0, 0, 7}));

    // The receiving side has only the bytes, so it needs the type list to split them into 1 + 2 +
    // 4. Bits cut off when sending do not come back: 0x12345 returns as 0x2345.
    CIndex received(mixed.GetIndexStream(), mixed.GetIndexTypeList());
    ASSERT_TRUE(received.Deserialize());
    EXPECT_EQ(received.GetIndex(), (std::vector<unsigned int>{0xFF, 0x2345, 7}));
    // No values: serializing keeps the received stream.
    CIndex keep(Bytes{9, 8}, {VT_UINT8, VT_UINT8});
    keep.Serialize();
    EXPECT_EQ(keep.GetIndexStream(), (Bytes{9, 8}));

    // Three bytes cannot fill one four-byte value, so both the check and the decoding fail.
    CIndex wrongLength(Bytes{1, 2, 3}, {VT_UINT32});
    EXPECT_FALSE(wrongLength.VerifyTypeListIsFullyLoaded());
    EXPECT_FALSE(wrongLength.Deserialize());

    unsigned int v = 0;
    EXPECT_FALSE(received.GetIndex(3, v));
    EXPECT_TRUE(received.GetIndex(2, v));
    EXPECT_EQ(v, 7u);
}

TEST(CIndex, AddIndexWidthsAndTypeList)
{
    CIndex index;
    // The argument's C++ type selects the width, so the casts matter: without them the literals
    // would not add one and two bytes.
    index.AddIndex(static_cast<unsigned char>(1));
    index.AddIndex(static_cast<unsigned short>(2));
    index.AddIndex(3u);
    EXPECT_EQ(index.GetIndexCount(), 3u);
    EXPECT_EQ(index.GetIndexSizeFromTypeList(), 7u);
    index.Serialize();
    EXPECT_EQ(index.GetIndexStream(), (Bytes{1, 0, 2, 0, 0, 0, 3}));
    EXPECT_TRUE(index.VerifyTypeListIsFullyLoaded());
    // A string has no fixed width and counts as 0 bytes.
    EXPECT_EQ(CIndex::GetIndexSize(VT_STRING), 0u);
    CIndex copy(&index);
    EXPECT_EQ(copy.GetIndexStream(), index.GetIndexStream());
    EXPECT_EQ(copy.GetIndex(), index.GetIndex());
    unsigned char* stream = nullptr;
    unsigned int length = 0;
    // An index with nothing in it has no stream to hand out and reports false.
    EXPECT_FALSE(CIndex().GetIndexStream(stream, length));
    EXPECT_TRUE(index.GetIndexStream(stream, length));
    EXPECT_EQ(length, 7u);
}

TEST(MultiOpHelper, PartCountsAndIndexes)
{
    // Counts round up to whole 240-byte parts: 240 bytes fit in one, 241 need two. The largest
    // case is 255 * 240 = 61200, where the part count is the highest number one byte can hold.
    struct {
        unsigned int bytes, parts;
    } counts[] = {{0, 0}, {1, 1}, {240, 1}, {241, 2}, {480, 2}, {481, 3}, {61200, 255}};
    for (const auto& c : counts) EXPECT_EQ(MultiOpHelper::GetNumOpsNeeded(c.bytes), c.parts) << c.bytes;

    EXPECT_EQ(MultiOpHelper::CreateIndexU8(2, 1), (Bytes{2, 1}));
    // Both numbers take the width of the given type, in the order they are passed.
    EXPECT_EQ(MultiOpHelper::CreateIndex(3, 2, VT_UINT16), (Bytes{0, 3, 0, 2}));
    EXPECT_EQ(MultiOpHelper::CreateIndex(3, 2, VT_UINT32), (Bytes{0, 0, 0, 3, 0, 0, 0, 2}));
    // A type without a fixed width falls back to one byte for each number.
    EXPECT_EQ(MultiOpHelper::CreateIndex(3, 2, VT_STRING), (Bytes{3, 2}));
}
