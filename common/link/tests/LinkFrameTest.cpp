// Frame encoding and the receiving frame machine, fed byte by byte.
#include <gtest/gtest.h>

#include "link/CLinkFrame.h"
#include "LinkTestUtil.h"

namespace {

// Every record body the machine completes, without the appended 0x00.
std::vector<Bytes> FeedAll(CLinkFrame& machine, const Bytes& line)
{
    std::vector<Bytes> bodies;
    for (unsigned char b : line) {
        if (machine.Feed(b)) {
            const Bytes& body = machine.GetBody();
            EXPECT_FALSE(body.empty());
            EXPECT_EQ(body.back(), 0x00);
            bodies.emplace_back(body.begin(), body.end() - 1);
        }
    }
    return bodies;
}

}  // namespace

TEST(LinkFrame, EncodeEscapesEveryControlByte)
{
    EXPECT_EQ(CLinkFrame::Encode(Bytes{0x06, 0, 0, 0, 0}), (Bytes{0x0F, 0x06, 0, 0, 0, 0, 0x10}));
    // Set of op id 15 with index [1] and the byte 0x13.
    EXPECT_EQ(CLinkFrame::Encode(Bytes{0x00, 0x0F, 0x00, 0x01, 0x01, 0x01, 0x13}),
              (Bytes{0x0F, 0x00, 0x12, 0x2F, 0x00, 0x01, 0x01, 0x01, 0x12, 0x33, 0x10}));
    EXPECT_EQ(CLinkFrame::Encode(Bytes{0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14}),
              (Bytes{0x0F, 0x0E, 0x12, 0x2F, 0x12, 0x30, 0x12, 0x31, 0x12, 0x32, 0x12, 0x33, 0x14, 0x10}));
    EXPECT_EQ(CLinkFrame::Encode(Bytes{}), (Bytes{0x0F, 0x10}));
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(CLinkFrame::IsEscapeChar(static_cast<unsigned char>(b)), b >= 0x0F && b <= 0x13) << b;
}

TEST(LinkFrame, ReceivedLinesYieldTheirRecords)
{
    const Bytes txnEnd{0x06, 0, 0, 0, 0};
    struct Case {
        const char* name;
        Bytes line;
        std::vector<Bytes> records;
    } cases[] = {
        {"plain", {0x0F, 0x06, 0, 0, 0, 0, 0x10}, {txnEnd}},
        {"stray end byte first", {0x10, 0x0F, 0x06, 0, 0, 0, 0, 0x10}, {txnEnd}},
        {"lost end byte", {0x0F, 0x06, 0x00, 0x0F, 0x06, 0, 0, 0, 0, 0x10}, {txnEnd}},
        {"bytes before the first start", {0x01, 0x02, 0x20, 0x0F, 0x06, 0, 0, 0, 0, 0x10}, {txnEnd}},
        {"escaped bytes", {0x0F, 0x00, 0x12, 0x2F, 0x00, 0x01, 0x01, 0x01, 0x12, 0x33, 0x10},
         {{0x00, 0x0F, 0x00, 0x01, 0x01, 0x01, 0x13}}},
        {"escape cancelled by start", {0x0F, 0x01, 0x12, 0x0F, 0x41, 0x10}, {{0x41}}},
        {"escape before end", {0x0F, 0x41, 0x12, 0x10, 0x0F, 0x42, 0x10}, {{0x41}, {0x42}}},
        {"two frames in one read", {0x0F, 0x01, 0x10, 0x0F, 0x02, 0x10}, {{0x01}, {0x02}}},
        {"empty frame", {0x0F, 0x10}, {{}}},
        {"end outside a frame only", {0x10, 0x10, 0x41}, {}},
    };
    for (const auto& c : cases) {
        CLinkFrame machine;
        EXPECT_EQ(FeedAll(machine, c.line), c.records) << c.name;
    }
}

TEST(LinkFrame, LargestRecordPassesAndLongerBodyIsDropped)
{
    // 515 record bytes: the largest record (index and data of 255 bytes each).
    Bytes largest(CLinkFrame::kMaxRecordBytes, 0x41);
    CLinkFrame machine;
    Bytes line = CLinkFrame::Encode(largest);
    EXPECT_EQ(FeedAll(machine, line), std::vector<Bytes>{largest});
    EXPECT_EQ(machine.GetOversizedCount(), 0u);

    // One byte more, then a good frame: the long one is counted and dropped, the next arrives.
    Bytes tooLong(CLinkFrame::kMaxRecordBytes + 1, 0x41);
    line = CLinkFrame::Encode(tooLong);
    Bytes good = CLinkFrame::Encode(Bytes{0x06, 0, 0, 0, 0});
    line.insert(line.end(), good.begin(), good.end());
    EXPECT_EQ(FeedAll(machine, line), std::vector<Bytes>{(Bytes{0x06, 0, 0, 0, 0})});
    EXPECT_EQ(machine.GetOversizedCount(), 1u);

    // An endless run without an end byte is dropped once and ignored until the next start.
    Bytes run(5000, 0x55);
    run.insert(run.begin(), 0x0F);
    EXPECT_TRUE(FeedAll(machine, run).empty());
    EXPECT_EQ(machine.GetOversizedCount(), 2u);
}
