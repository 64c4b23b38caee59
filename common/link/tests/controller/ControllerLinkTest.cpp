// What only the controller's build has: the path port, its port table and the Multi split.
#include <gtest/gtest.h>

#include "link/CLinkFrame.h"
#include "link/CUartAdapter.h"
#include "LinkPtyFixture.h"

TEST(ControllerUartAdapter, PortTable)
{
    std::string root = MakeTempDir();
    ASSERT_FALSE(root.empty());
    SysEnv::SetRoot(root);  // nothing exists there: every open fails quietly
    struct {
        CUartAdapter::UartPort_e port;
        const char* path;
    } table[] = {{CUartAdapter::UART_PORT_1, "/dev/ttyPS0"},
                 {CUartAdapter::UART_PORT_2, "/dev/ttyPS1"},
                 {CUartAdapter::UART_PORT_3, "/dev/ttyUL0"},
                 {CUartAdapter::UART_PORT_4, "/dev/ttyUL2"},
                 {static_cast<CUartAdapter::UartPort_e>(9), ""}};
    for (const auto& row : table) {
        CUartAdapter a(row.port, CUartAdapter::BAUD_115200);
        EXPECT_EQ(a.GetPortString(), row.path) << row.port;
        EXPECT_FALSE(a.OpenUartPort());
    }
    CUartAdapter byPath("/dev/ttyS7");
    EXPECT_EQ(byPath.GetPortString(), "/dev/ttyS7");
    SysEnv::SetRoot("");
    rmdir(root.c_str());
}

class ControllerLine : public LinkPtyFixture
{
protected:
    void SetUp() override
    {
        LinkPtyFixture::SetUp();
        StartLine("/dev/ttyLINK", "/dev/ttyPEER");
        OpenRaw("/dev/ttyPEER");
    }
};

TEST_F(ControllerLine, PathPortSplitsMultiOperations)
{
    CUartAdapter a("/dev/ttyLINK");  // resolved under the path root
    SsOp multi(Multi, 0x0140);
    multi.SetIndexList({5});
    Bytes value(241);
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<unsigned char>(i);
    multi.SetDataU8(value.data(), static_cast<unsigned int>(value.size()));
    ASSERT_TRUE(multi.GetDataLength() == 241);
    ASSERT_TRUE(a.SendOperation(multi));
    EXPECT_EQ(multi.GetIndexList(), Bytes{5});  // the operation keeps its own index

    Bytes part1{0x05, 0x40, 0x01, 0x02, 0x02, 0x01, 240};
    for (size_t i = 0; i < 240; ++i) part1.push_back(value[i]);
    Bytes part2{0x05, 0x40, 0x01, 0x02, 0x02, 0x02, 1, 240};
    Bytes expected = CLinkFrame::Encode(part1);
    for (unsigned char b : CLinkFrame::Encode(part2)) expected.push_back(b);
    EXPECT_EQ(ReadRaw(expected.size()), expected);

    // No data: nothing goes out and the send counts as done.
    SsOp empty(Multi, 0x0140);
    EXPECT_TRUE(a.SendOperation(empty));
    // More parts than one-byte counters can number: refused, nothing sent.
    SsOp huge(Multi, 0x0140);
    huge.SetDataU8(std::string(255 * 240 + 1, 'h'));
    EXPECT_FALSE(a.SendOperation(huge));
    SsOp end(TransactionEnd);
    ASSERT_TRUE(a.SendOperation(end));
    EXPECT_EQ(ReadRaw(7), (Bytes{0x0F, 0x06, 0, 0, 0, 0, 0x10}));
}
