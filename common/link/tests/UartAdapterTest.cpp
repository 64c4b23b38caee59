// The framed link between two endpoints over a real pseudo-terminal line (socat), with the
// device paths under a temporary path root; and the line's bad input against a raw peer.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "CIpAddress.h"
#include "link/CLinkFrame.h"
#include "CMacAddress.h"
#include "link/CUartAdapter.h"
#include "LinkPtyFixture.h"
#include "link/SsDataTables.h"

namespace {

#ifdef LINK_SOC
const CUartAdapter::UartPort_e kPortA = CUartAdapter::UART_PORT_3;
const char* const kDevA = "/dev/ttyAMA2";
const CUartAdapter::UartPort_e kPortB = CUartAdapter::UART_PORT_2;
const char* const kDevB = "/dev/ttyAMA1";
#else
const CUartAdapter::UartPort_e kPortA = CUartAdapter::UART_PORT_4;
const char* const kDevA = "/dev/ttyUL2";
const CUartAdapter::UartPort_e kPortB = CUartAdapter::UART_PORT_3;
const char* const kDevB = "/dev/ttyUL0";
#endif

SsOp MakeSet(unsigned int opId, Bytes index, const std::function<void(SsOp&)>& value)
{
    SsOp op(Set, opId);
    op.SetIndexList(std::move(index));
    value(op);
    return op;
}

void ExpectSame(const SsOp& sent, const SsOp& got, const std::string& what)
{
    EXPECT_EQ(got.GetOpType(), sent.GetOpType()) << what;
    EXPECT_EQ(got.GetOpId(), sent.GetOpId() & 0xFFFF) << what;
    EXPECT_EQ(got.GetIndexList(), sent.GetIndexList()) << what;
    Bytes data = sent.GetRawData();
    if (data.size() > SsOp::kMaxDataPerRecord) data.resize(SsOp::kMaxDataPerRecord);
    EXPECT_EQ(got.GetRawData(), data) << what;
}

// A value of the item's type, with line control bytes wherever the type allows.
void FillValue(SsOp& op, DataVarType_e type, unsigned int seed)
{
    switch (type) {
    case VT_INT32: op.SetData32(-static_cast<int>(0x0F101112 + seed)); break;
    case VT_UINT32: op.SetDataU32(0x0F101113u + seed); break;
    case VT_INT8:
    case VT_UINT8:
    case VT_BOOL: op.SetDataU8(static_cast<unsigned char>(0x0F + seed % 5)); break;
    case VT_INT16:
    case VT_UINT16: op.SetDataU16(static_cast<unsigned short>(0x1113 + seed)); break;
    case VT_STRING: op.SetDataU8("name\x11\x13\x0f" + std::to_string(seed)); break;
    default: op.SetDataU64(0x0F10111213141516ull + seed); break;
    }
}

}  // namespace

class UartLink : public LinkPtyFixture
{
protected:
    void SetUp() override
    {
        LinkPtyFixture::SetUp();
        StartLine(kDevA, kDevB);
    }
};

TEST_F(UartLink, EveryValueTypeCrossesBothWays)
{
    CUartAdapter a(kPortA, CUartAdapter::BAUD_115200);
    CUartAdapter b(kPortB, CUartAdapter::BAUD_115200);
    RecordingHandler atA, atB;
    ASSERT_TRUE(a.RegisterOpHandler(&atA));
    ASSERT_TRUE(b.RegisterOpHandler(&atB));
    ASSERT_TRUE(a.StartReceiveOps());
    ASSERT_TRUE(b.StartReceiveOps());

    XP::CMacAddress mac;
    ASSERT_TRUE(mac.Set("0F:10:11:12:13:AA"));
    std::vector<std::pair<std::string, SsOp>> ops = {
        {"INT32", MakeSet(1000, {0}, [](SsOp& o) { o.SetData32(-0x0F101112); })},
        {"UINT32", MakeSet(262, {0}, [](SsOp& o) { o.SetDataU32(0x0F101113); })},
        {"INT8", MakeSet(20, {0}, [](SsOp& o) { o.SetDataU8(0xEF); })},
        {"UINT8", MakeSet(0x0F, {0x11}, [](SsOp& o) { o.SetDataU8(0x13); })},
        {"INT16", MakeSet(213, {1}, [](SsOp& o) { o.SetData16(static_cast<short>(0x1012)); })},
        {"UINT16", MakeSet(0x1310, {0x12}, [](SsOp& o) { o.SetDataU16(0x130F); })},
        {"BOOL", MakeSet(95, {0}, [](SsOp& o) { o.SetDataU8(1); })},
        {"MAC", MakeSet(1001, {0}, [&](SsOp& o) { o.SetDataU8(static_cast<std::string>(mac)); })},
        {"IP", MakeSet(1002, {0}, [](SsOp& o) { o.SetDataU32(XP::CIpAddress("15.16.17.19").GetIpInt()); })},
        {"STRING", MakeSet(247, {0}, [](SsOp& o) { o.SetDataU8(std::string("\x0f\x10\x11\x12\x13 news")); })},
        {"STRING 240", MakeSet(226, {0}, [](SsOp& o) { o.SetDataU8(std::string(240, '\x13')); })},
        {"STRING cut at 240", MakeSet(232, {0}, [](SsOp& o) { o.SetDataU8(std::string(250, 'z')); })},
        {"INT64", MakeSet(1003, {0}, [](SsOp& o) { o.SetData64(-0x0F10111213141516ll); })},
        {"UINT64", MakeSet(1004, {0}, [](SsOp& o) { o.SetDataU64(0x1311100F0F101113ull); })},
        {"4-byte index", MakeSet(2, {0, 0, 0x0F, 0x13}, [](SsOp& o) { o.SetDataU32(0x00010203); })},
        {"TransactionEnd", SsOp(TransactionEnd)},
        {"Sync", SsOp(Sync)},
        {"unknown type and id", SsOp(static_cast<OpType_e>(9), 999)},
    };
    for (auto& entry : ops) ASSERT_TRUE(a.SendOperation(entry.second)) << entry.first;
    ASSERT_TRUE(atB.WaitFor(ops.size()));
    auto got = atB.Ops();
    ASSERT_EQ(got.size(), ops.size());
    for (size_t i = 0; i < ops.size(); ++i) ExpectSame(ops[i].second, *got[i], ops[i].first);

    // The typed getters read back what the setters wrote.
    int i32 = 0;
    EXPECT_TRUE(got[0]->GetData(VT_INT32, i32));
    EXPECT_EQ(i32, -0x0F101112);
    XP::CMacAddress gotMac;
    EXPECT_TRUE(got[7]->GetData(VT_MAC, gotMac));
    EXPECT_EQ(static_cast<std::string>(gotMac), static_cast<std::string>(mac));
    XP::CIpAddress ip;
    EXPECT_TRUE(got[8]->GetData(VT_IP, ip));
    EXPECT_EQ(static_cast<std::string>(ip), "15.16.17.19");
    long long i64 = 0;
    EXPECT_TRUE(got[12]->GetData(VT_INT64, i64));
    EXPECT_EQ(i64, -0x0F10111213141516ll);

    // And back the other way.
    for (auto& entry : ops) ASSERT_TRUE(b.SendOperation(entry.second)) << entry.first;
    ASSERT_TRUE(atA.WaitFor(ops.size()));
    got = atA.Ops();
    for (size_t i = 0; i < ops.size(); ++i) ExpectSame(ops[i].second, *got[i], ops[i].first + " back");

    EXPECT_EQ(a.GetDecodeFailureCount() + b.GetDecodeFailureCount(), 0u);
    EXPECT_EQ(a.GetSendTimeoutCount() + b.GetSendTimeoutCount(), 0u);
    a.TerminateReceiveOps();
    b.TerminateReceiveOps();
}

TEST_F(UartLink, EveryCatalogueItemArrivesWithItsIndex)
{
    CUartAdapter a(kPortA, CUartAdapter::BAUD_115200);
    CUartAdapter b(kPortB, CUartAdapter::BAUD_115200);
    RecordingHandler atA;
    a.RegisterOpHandler(&atA);
    ASSERT_TRUE(a.StartReceiveOps());

    std::vector<SsOp> sent;
    unsigned int seed = 0;
    for (const auto& table : GetSsDataTables()) {
        for (COpSsData** item = table.second; *item != nullptr; ++item, ++seed) {
            CIndex index((*item)->GetIndex());
            for (unsigned int i = 0; i < index.GetIndexCount(); ++i) index.SetIndex(i, 0x0F + seed % 5 + i);
            index.Serialize();
            SsOp op(Set, (*item)->GetOpId());
            op.SetIndexList(index.GetIndexStream());
            FillValue(op, (*item)->GetDataType(), seed);
            ASSERT_TRUE(b.SendOperation(op)) << (*item)->GetName();
            sent.push_back(op);
        }
    }
    ASSERT_TRUE(atA.WaitFor(sent.size()));
    auto got = atA.Ops();
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) ExpectSame(sent[i], *got[i], std::to_string(sent[i].GetOpId()));
}

TEST_F(UartLink, HandlersSeeEveryOperationOnceInRegistrationOrder)
{
    CUartAdapter a(kPortA, CUartAdapter::BAUD_115200);
    CUartAdapter b(kPortB, CUartAdapter::BAUD_115200);
    int sequence = 0;
    RecordingHandler first, second, removed;
    first.ShareSequence(&sequence);
    second.ShareSequence(&sequence);
    EXPECT_TRUE(a.RegisterOpHandler(&first));
    EXPECT_TRUE(a.RegisterOpHandler(&second));
    EXPECT_FALSE(a.RegisterOpHandler(&first));
    EXPECT_TRUE(a.RegisterOpHandler(&removed));
    EXPECT_TRUE(a.UnregisterOpHandler(&removed));
    EXPECT_FALSE(a.UnregisterOpHandler(&removed));
    ASSERT_TRUE(a.StartReceiveOps());

    SsOp end(TransactionEnd);
    ASSERT_TRUE(b.SendOperation(end));
    ASSERT_TRUE(first.WaitFor(1));
    ASSERT_TRUE(second.WaitFor(1));
    EXPECT_EQ(first.Order(), std::vector<int>{0});
    EXPECT_EQ(second.Order(), std::vector<int>{1});
    EXPECT_EQ(first.Ops()[0].GetRawPtr(), second.Ops()[0].GetRawPtr());  // one operation, shared
    EXPECT_TRUE(removed.Ops().empty());
}

class UartLine : public LinkPtyFixture
{
protected:
    void SetUp() override
    {
        LinkPtyFixture::SetUp();
        StartLine(kDevA, kDevB);
        OpenRaw(kDevB);
    }
};

TEST_F(UartLine, SentBytesAreTheFrames)
{
    CUartAdapter a(kPortA, CUartAdapter::BAUD_115200);
    SsOp end(TransactionEnd);
    ASSERT_TRUE(a.SendOperation(end));
    SsOp set(Set, 15);
    set.SetIndexList({1});
    set.SetDataU8(0x13);
    ASSERT_TRUE(a.SendOperation(set));
    Bytes expected{0x0F, 0x06, 0, 0, 0, 0, 0x10, 0x0F, 0x00, 0x12, 0x2F, 0x00, 0x01, 0x01, 0x01, 0x12, 0x33, 0x10};
    EXPECT_EQ(ReadRaw(expected.size()), expected);
}

TEST_F(UartLine, ReceivedEdgeCases)
{
    CUartAdapter a(kPortA, CUartAdapter::BAUD_115200);
    RecordingHandler h;
    a.RegisterOpHandler(&h);
    ASSERT_TRUE(a.StartReceiveOps());

    WriteRaw({0x0F, 0x06, 0, 0, 0, 0, 0x10});        // plain TransactionEnd
    WriteRaw({0x10, 0x0F, 0x06, 0, 0, 0, 0, 0x10});  // stray end byte first
    WriteRaw({0x0F, 0x06, 0x00, 0x0F, 0x06, 0, 0, 0, 0, 0x10});  // lost end byte
    WriteRaw({0x0F, 0x06, 0, 0, 0, 0x10});  // no data-length byte: no data
    WriteRaw({0x0F, 0x06, 0x10});           // does not decode
    WriteRaw({0x0F, 0x00, 0x02, 0x01, 0x01, 0x07, 0x01, 0xFF, 0x10});  // op id 258, index [7], 0xFF
    ASSERT_TRUE(h.WaitFor(5));
    auto ops = h.Ops();
    ASSERT_EQ(ops.size(), 5u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ops[i]->GetOpType(), TransactionEnd) << i;
        EXPECT_EQ(ops[i]->GetDataLength(), 0u) << i;
    }
    EXPECT_EQ(ops[4]->GetOpId(), 258u);
    EXPECT_EQ(ops[4]->GetIndexList(), Bytes{7});
    EXPECT_EQ(ops[4]->GetRawData(), Bytes{0xFF});
    EXPECT_EQ(a.GetDecodeFailureCount(), 1u);
}

TEST_F(UartLine, GoodFramesSurviveGarbageTruncatedAndOversizedFrames)
{
    CUartAdapter a(kPortA, CUartAdapter::BAUD_115200);
    RecordingHandler h;
    a.RegisterOpHandler(&h);
    ASSERT_TRUE(a.StartReceiveOps());

    auto good = [](unsigned int id) {
        SsOp op(Set, id);
        op.SetIndexList({0});
        op.SetDataU16(static_cast<unsigned short>(id));
        Bytes record;
        op.GetSerializedOp(record);
        return CLinkFrame::Encode(record);
    };
    // Garbage outside any frame: every byte value but the start byte and XON/XOFF.
    Bytes garbage;
    for (int round = 0; round < 8; ++round)
        for (int v = 0; v < 256; ++v)
            if (v != 0x0F && v != 0x11 && v != 0x13) garbage.push_back(static_cast<unsigned char>(v * 7 + round));
    for (auto& v : garbage)
        if (v == 0x0F || v == 0x11 || v == 0x13) v = 0x55;
    Bytes truncated{0x0F, 0x00, 0x2C, 0x01, 0x05, 0x01};      // cut off by the next start byte
    Bytes undecodable{0x0F, 0x00, 0x2C, 0x01, 0x09, 0x01, 0x10};  // index runs past the body
    Bytes oversized(700, 0x41);
    oversized.insert(oversized.begin(), 0x0F);
    oversized.push_back(0x10);

    std::vector<Bytes> line = {good(1), garbage, good(2), truncated, good(3), undecodable, good(4),
                               oversized, good(5), garbage, undecodable, oversized, good(6)};
    for (const auto& chunk : line) WriteRaw(chunk);
    ASSERT_TRUE(h.WaitFor(6));
    auto ops = h.Ops();
    ASSERT_EQ(ops.size(), 6u);
    for (unsigned int i = 0; i < 6; ++i) {
        EXPECT_EQ(ops[i]->GetOpId(), i + 1);
        EXPECT_EQ(ops[i]->GetDataU16(), i + 1);
    }
    EXPECT_EQ(a.GetOversizedFrameCount(), 2u);
    EXPECT_EQ(a.GetDecodeFailureCount(), 2u);
    EXPECT_EQ(a.GetDroppedByteCount(), 0u);
}

TEST_F(UartLine, SenderWaitIsBoundedWhilePeerHoldsXoff)
{
    CUartAdapter a(kPortA, CUartAdapter::BAUD_115200);
    a.SetSendTimeout(200);
    SsOp op(Set, 0x41);
    op.SetIndexList({0});
    op.SetDataU8(std::string(200, 'x'));

    WriteRaw({0x13});  // XOFF, and no byte after it: the adapter's line stops sending
    // Give the line discipline time to take it before the first write.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Enough frames to fill what the line takes while stopped.
    bool anyFailed = false;
    for (int i = 0; i < 100 && !anyFailed; ++i) anyFailed = !a.SendOperation(op);
    EXPECT_TRUE(anyFailed);
    EXPECT_GE(a.GetSendTimeoutCount(), 1u);
    EXPECT_GE(a.GetFlowResumeCount(), 1u);

    // The XOFF was honoured for one time-out only: with no XON the line runs again, what was
    // held arrives and sending succeeds.
    Bytes drained = ReadRaw(1u << 20, 1000);
    EXPECT_FALSE(drained.empty());
    SsOp end(TransactionEnd);
    bool sent = false;
    for (int i = 0; i < 20 && !sent; ++i) sent = a.SendOperation(end);
    EXPECT_TRUE(sent);
    Bytes tail = ReadRaw(1u << 20, 500);
    ASSERT_GE(tail.size(), 7u);
    EXPECT_EQ(Bytes(tail.end() - 7, tail.end()), (Bytes{0x0F, 0x06, 0, 0, 0, 0, 0x10}));
}

// Any byte after an XOFF resumes the line at once, as an XON does; neither holds a send.
TEST_F(UartLine, AnyReceivedByteResumesOutputHeldByXoff)
{
    CUartAdapter a(kPortA, CUartAdapter::BAUD_115200);
    const Bytes cases[] = {{0x13, 0x41}, {0x13, 0x00}, {0x13, 0x0F, 0x10}, {0x13, 0x11}, {0x11}, {0x13, 0x13, 0x55}};
    const Bytes frame{0x0F, 0x06, 0, 0, 0, 0, 0x10};
    for (const Bytes& bytes : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        WriteRaw(bytes);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        SsOp end(TransactionEnd);
        EXPECT_TRUE(a.SendOperation(end));
        EXPECT_EQ(ReadRaw(frame.size()), frame);
    }
    EXPECT_EQ(a.GetSendTimeoutCount(), 0u);
    EXPECT_EQ(a.GetFlowResumeCount(), 0u);
}

// A flood of valid frames past the queue bound while the handlers stall: bytes are dropped,
// but every operation that reaches the handlers is one that was sent, whichever byte of a
// frame the cut falls on.
TEST_F(UartLine, ByteQueueIsBoundedWhileHandlersStall)
{
    CUartAdapter a(kPortA, CUartAdapter::BAUD_115200);
    struct Stalling : RecordingHandler {
        std::mutex gate;
        std::atomic<bool> stall{false};
        std::atomic<int> ends{0};
        void HandleCommOp(XP::CSharedPtr<SsOp> op) override
        {
            if (op->GetOpType() != TransactionEnd) {
                RecordingHandler::HandleCommOp(op);
                return;
            }
            ++ends;
            if (stall) std::lock_guard<std::mutex> wait(gate);
        }
    } h;
    a.RegisterOpHandler(&h);
    ASSERT_TRUE(a.StartReceiveOps());

    // Frame c: op id and data both carry c (bytes 0x80..0xFF only, so every frame is 12
    // bytes long and unescaped); a frame spliced from two cut ones names one c and carries
    // another's data.
    auto frameOp = [](unsigned int c) {
        SsOp op(Set, 0x8080u | ((c << 1) & 0x7F00u) | (c & 0x7Fu));
        op.SetIndexList({1});
        const unsigned int h = c * 2654435761u;
        op.SetDataU32(0x80808080u | (h & 0x7F7F7F7Fu));
        return op;
    };
    const Bytes end = {0x0F, 0x06, 0, 0, 0, 0, 0x10};
    Bytes one;
    ASSERT_TRUE(frameOp(0).GetSerializedOp(one));
    const size_t frameBytes = CLinkFrame::Encode(one).size();
    ASSERT_EQ(12u, frameBytes);
    // Numbered frames (up to 2^14), two and a half times the bound.
    const unsigned int frames = 5 * CUartAdapter::kMaxQueuedBytes / 2 / frameBytes;
    ASSERT_LT(frames, 1u << 14);

    for (size_t alignment = 0; alignment < frameBytes; ++alignment) {
        SCOPED_TRACE("alignment " + std::to_string(alignment));
        std::unique_lock<std::mutex> closed(h.gate);
        h.stall = true;
        const int endsBefore = h.ends;
        WriteRaw(end);
        for (int i = 0; i < 500 && h.ends == endsBefore; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(h.ends, endsBefore);  // the processing thread now stalls in the handler

        Bytes flood(alignment, 0x41);  // dropped outside a frame; moves where the cut falls
        for (unsigned int c = 0; c < frames; ++c) {
            Bytes record;
            frameOp(c).GetSerializedOp(record);
            Bytes frame = CLinkFrame::Encode(record);
            flood.insert(flood.end(), frame.begin(), frame.end());
        }
        const uint64_t droppedBefore = a.GetDroppedByteCount();
        // The handlers resume while the flood still comes in, so the bytes after the cut
        // meet the frame machine.
        std::thread writer([&] { WriteRaw(flood); });
        for (int i = 0; i < 2000 && a.GetDroppedByteCount() == droppedBefore; ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        EXPECT_GT(a.GetDroppedByteCount(), droppedBefore);
        h.stall = false;
        closed.unlock();
        writer.join();

        // Once the backlog is worked off, frames arrive again (the first markers may still
        // meet a full queue while the rest of the flood comes in).
        bool arrived = false;
        for (int i = 0; i < 100 && !arrived; ++i) {
            const int seen = h.ends;
            WriteRaw(end);
            for (int j = 0; j < 100 && h.ends == seen; ++j)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            arrived = h.ends > seen;
        }
        ASSERT_TRUE(arrived);
    }
    auto ops = h.Ops();
    EXPECT_GT(ops.size(), 0u);
    for (const auto& op : ops) {
        const unsigned int id = op->GetOpId();
        const unsigned int c = ((id >> 1) & 0x3F80u) | (id & 0x7Fu);
        ExpectSame(frameOp(c), *op, "op id " + std::to_string(id));
    }
}

TEST(UartAdapter, MissingDeviceStartsNothingAndSendsFail)
{
    std::string root = MakeTempDir();
    ASSERT_FALSE(root.empty());
    SysEnv::SetRoot(root);
    {
        CUartAdapter a(kPortA, CUartAdapter::BAUD_115200);
        EXPECT_FALSE(a.StartReceiveOps());
        SsOp end(TransactionEnd);
        EXPECT_FALSE(a.SendOperation(end));
        a.TerminateReceiveOps();
    }
    SysEnv::SetRoot("");
    rmdir(root.c_str());
}
