// What differs in the SoC's build: its port table, no Multi split, and SsOp::SetSsOpData.
#include <gtest/gtest.h>

#include "link/CLinkFrame.h"
#include "link/CUartAdapter.h"
#include "LinkPtyFixture.h"

// Checks the SoC build of the link from three sides: the device path each port number gives, the
// bytes SsOp::SetSsOpData stores for a value and a type tag, and the framed bytes a Multi puts on
// the line. The last runs on the SocLine fixture, whose line carries the path the port table gives
// for port 3 and whose peer end is read raw. The path root is shared state, so the test that moves
// it also puts it back.
TEST(SocUartAdapter, PortTable)
{
    std::string root = MakeTempDir();
    ASSERT_FALSE(root.empty());
    SysEnv::SetRoot(root);
    struct {
        int port;
        const char* path;
    } table[] = {{1, "/dev/ttyAMA0"}, {2, "/dev/ttyAMA1"}, {3, "/dev/ttyAMA2"}, {4, ""}, {5, ""}};
    for (const auto& row : table) {
        CUartAdapter a(static_cast<CUartAdapter::UartPort_e>(row.port), CUartAdapter::BAUD_115200);
        EXPECT_EQ(a.GetPortString(), row.path) << row.port;
    }
    // The root outlives this test, so it is cleared before its directory goes.
    SysEnv::SetRoot("");
    rmdir(root.c_str());
}

TEST(SocSsOp, SetSsOpDataStoresTheItemWidth)
{
    enum Small_e { kSmall = 0x13 };
    struct Case {
        const char* name;
        // Lambdas without captures convert to this pointer type, so each row can fix its own
        // template argument.
        bool (*set)(SsOp&, DataVarType_e);
        DataVarType_e type;
        // Expected bytes, high byte first, in the width of the type tag and not of the argument:
        // 0x1FF as VT_UINT8 leaves 0xFF, while -1 passed as int with VT_INT64 gives eight 0xFF
        // bytes.
        Bytes data;
    } cases[] = {
        {"u16 as UINT16", [](SsOp& o, DataVarType_e t) { return o.SetSsOpData<unsigned short>(0x1234, t); },
         VT_UINT16, {0x12, 0x34}},
        {"u32 as UINT32", [](SsOp& o, DataVarType_e t) { return o.SetSsOpData<unsigned int>(0x01020304, t); },
         VT_UINT32, {1, 2, 3, 4}},
        {"u32 as UINT8", [](SsOp& o, DataVarType_e t) { return o.SetSsOpData<unsigned int>(0x1FF, t); }, VT_UINT8,
         {0xFF}},
        {"i8 as INT8", [](SsOp& o, DataVarType_e t) { return o.SetSsOpData<signed char>(-2, t); }, VT_INT8, {0xFE}},
        {"enum as UINT8", [](SsOp& o, DataVarType_e t) { return o.SetSsOpData(kSmall, t); }, VT_UINT8, {0x13}},
        {"bool", [](SsOp& o, DataVarType_e t) { return o.SetSsOpData<unsigned short>(0x101, t); }, VT_BOOL, {0x01}},
        {"i16", [](SsOp& o, DataVarType_e t) { return o.SetSsOpData<int>(-2, t); }, VT_INT16, {0xFF, 0xFE}},
        {"i32", [](SsOp& o, DataVarType_e t) { return o.SetSsOpData<int>(-2, t); }, VT_INT32, {0xFF, 0xFF, 0xFF, 0xFE}},
        {"i64", [](SsOp& o, DataVarType_e t) { return o.SetSsOpData<int>(-1, t); }, VT_INT64, Bytes(8, 0xFF)},
        {"u64", [](SsOp& o, DataVarType_e t) { return o.SetSsOpData<unsigned int>(7, t); }, VT_UINT64,
         {0, 0, 0, 0, 0, 0, 0, 7}},
    };
    for (const auto& c : cases) {
        SsOp op;
        EXPECT_TRUE(c.set(op, c.type)) << c.name;
        EXPECT_EQ(op.GetRawData(), c.data) << c.name;
    }

    PrintCapture prints;
    SsOp op;
    op.SetDataU8(0x55);
    EXPECT_FALSE(op.SetSsOpData<unsigned int>(1, VT_STRING));
    EXPECT_TRUE(prints.Has("Unexpected datatype received: 12"));
    EXPECT_EQ(op.GetRawData(), Bytes{0x55});  // unchanged

    EXPECT_TRUE(op.SetSsOpData(std::string("v1.2"), VT_STRING));
    EXPECT_EQ(op.GetDataString(), "v1.2");
    EXPECT_FALSE(prints.Has("SetSsOpData string"));  // every status send: not for the console
    // A string is accepted only with the string tag here; the refusal must leave the earlier
    // "v1.2" in place.
    EXPECT_FALSE(op.SetSsOpData(std::string("x"), VT_UINT8));
    EXPECT_TRUE(prints.Has("Unexpected datatype received: 3"));
    EXPECT_EQ(op.GetDataString(), "v1.2");
}

class SocLine : public LinkPtyFixture
{
protected:
    void SetUp() override
    {
        LinkPtyFixture::SetUp();
        StartLine("/dev/ttyAMA2", "/dev/ttyPEER");
        OpenRaw("/dev/ttyPEER");
    }
};

TEST_F(SocLine, MultiGoesOutAsOneRecord)
{
    CUartAdapter a(CUartAdapter::UART_PORT_3, CUartAdapter::BAUD_115200);
    SsOp multi(Multi, 7);
    multi.SetIndexList({5});
    multi.SetDataU8(std::string(241, 'm'));
    ASSERT_TRUE(a.SendOperation(multi));
    // Of the 241 data bytes 240 go out, with 240 as the length byte and no part counters before
    // it.
    Bytes record{0x05, 0x07, 0x00, 0x01, 0x05, 240};
    record.insert(record.end(), 240, 'm');
    Bytes expected = CLinkFrame::Encode(record);
    // Asks for one byte more than the frame holds, so a second record would show up as extra data
    // and fail the comparison.
    EXPECT_EQ(ReadRaw(expected.size() + 1, 1000), expected);
}
