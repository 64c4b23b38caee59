// Handshake bodies and records: golden bytes, the 255-byte limit of the text, and the reader
// on bodies that lie about their length.
#include "platform/Log.h"
#include "platform/Time.h"
#include "support/Exact.h"
#include "support/TestSession.h"
#include "wire/Handshake.h"
#include "wire/Pack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zltp {
namespace {

using testing::Hex;
using testing::PackPtr;

// Copies the bare bytes without a terminator; the length field alone says where the text ends. The
// caller must keep the text within the array, and the longest used here is 256 bytes.
void SetText(Session* session, const std::string& text)
{
    std::memcpy(session->authorization.text, text.data(), text.size());
    session->authorization.length = static_cast<int32_t>(text.size());
}

std::vector<uint8_t> Body(Session* session)
{
    uint8_t buffer[1400];
    int length = HandshakeBodyWrite(session, nullptr, buffer, sizeof buffer);
    return std::vector<uint8_t>(buffer, buffer + length);
}

// Runs the reader on a heap copy that has one extra, poisoned byte, so reading a single byte past
// the body is reported. The extra byte also gives an empty body a real block to point at.
int Read(Session* session, const std::vector<uint8_t>& body)
{
    std::unique_ptr<uint8_t[]> copy(new uint8_t[body.size() + 1]);
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!body.empty())
        std::memcpy(copy.get(), body.data(), body.size());
    // Declared after the copy, so it is destroyed before the block is freed.
    testing::PoisonTail poison(copy.get() + body.size(), 1);
    return HandshakeBodyRead(session, copy.get(), static_cast<int>(body.size()));
}

std::string Text(const Session* session)
{
    return std::string(session->authorization.text, static_cast<size_t>(session->authorization.length));
}

TEST(HandshakeTest, BodyGoldenBytesBothWays)
{
    auto session = testing::MakeSession();
    // Without a text only the 4-byte head is written, and the stated length counts the head
    // itself.
    EXPECT_EQ(Body(session.get()), Hex("0004 0000"));
    SetText(session.get(), "ab");
    // 4 bytes of head, 2 of option type and length, and 2 of text make the stated 8.
    EXPECT_EQ(Body(session.get()), Hex("0008 0000 01 02 6162"));

    // The reader gets a fresh session, so the text it ends up with can only have come from the
    // bytes.
    auto peer = testing::MakeSession();
    ASSERT_EQ(Read(peer.get(), Hex("0008 0000 01 02 6162")), 0);
    EXPECT_EQ(Text(peer.get()), "ab");
}

TEST(HandshakeTest, TextOverTwoHundredFiftyFiveBytesIsLeftOutAndLogged)
{
    auto session = testing::MakeSession();
    // 255 is the most that the option's one-byte length can state. One byte more and the option is
    // dropped whole, not cut short.
    SetText(session.get(), std::string(255, 'x'));
    std::vector<uint8_t> body = Body(session.get());
    ASSERT_EQ(body.size(), 4u + 2u + 255u);
    // Index 5 is the option's length byte, after the 4-byte head and the type byte.
    EXPECT_EQ(body[5], 255);

    SetText(session.get(), std::string(256, 'y'));
    ::testing::internal::CaptureStdout();
    body = Body(session.get());
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(body, Hex("0004 0000"));
    EXPECT_NE(out.find("256 bytes"), std::string::npos) << out;
}

TEST(HandshakeTest, ReaderStaysInsideTheBody)
{
    // The walk is bounded by the smaller of the stated length and the bytes received: 0x40 states
    // 64, but the 8 that arrived still give "ab". Only a body under 4 bytes is an error. An option
    // that does not fit ends the walk with result 0 and keeps what was read before it, as with the
    // second option of the 000E case, which states 5 bytes where 3 are left.
    struct Case {
        const char* what;
        const char* body;
        int result;
        const char* text;
    } cases[] = {
        {"fewer than 4 bytes", "0003 00", ZLTP_EINVAL, ""},
        {"empty", "", ZLTP_EINVAL, ""},
        {"stated length beyond the received bytes", "0040 0000 01 02 6162", 0, "ab"},
        {"option running over the end stops the walk", "000E 0000 01 01 61 01 05 626364", 0, "a"},
        {"option header cut", "0007 0000 01 02 62", 0, ""},
        {"unknown options are skipped", "000C 0000 09 02 FFFF 01 02 7A7A", 0, "zz"},
        {"stated length shorter than the options", "0006 0000 01 02 6162", 0, ""},
        {"stated length below the head", "0001 0000 01 02 6162", 0, ""},
    };
    for (const Case& c : cases) {
        // A new session for each case, so a text read by one cannot show up in the next.
        auto session = testing::MakeSession();
        EXPECT_EQ(Read(session.get(), Hex(c.body)), c.result) << c.what;
        EXPECT_EQ(Text(session.get()), c.text) << c.what;
    }
}

TEST(HandshakeTest, NewHandshakeOfAChannel)
{
    auto session = testing::MakeSession();
    testing::AddChannels(session.get(), 3);
    session->sessionId = 0x01020304;
    session->extended = 1;
    // The largest 31-bit value: the first handshake takes it as its number, the second gets 0, and
    // the counter is left at 1.
    session->channels[2].handshakeCounter = 0x7FFFFFFF;
    SetText(session.get(), "auth");
    TimeNowMono(&session->startTime);

    PackPtr first(HandshakeNew(session.get(), 2));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->type, PACK_HANDSHAKE);
    EXPECT_EQ(first->seqno, 0x7FFFFFFFu);
    EXPECT_EQ(first->streamSeqno, 0u);
    EXPECT_EQ(first->chanIndex, 2);
    EXPECT_EQ(first->viaChanIndex, 2);
    // Equal to the body length: 4 of head, 2 of option header and 4 for "auth".
    EXPECT_EQ(first->aux, 10u);
    EXPECT_EQ(first->sessionId, 0x01020304u);
    EXPECT_EQ(first->extended, 1);
    EXPECT_EQ(first->payloadOffset, kStagingSize);
    EXPECT_EQ(first->session, session.get());
    // Timestamps count milliseconds from startTime, which was set just above, so the value must be
    // small.
    EXPECT_LT(first->timestamp, 1000u);
    EXPECT_EQ(std::vector<uint8_t>(PackPayload(first.get()), PackPayload(first.get()) + first->payloadLength),
              Hex("000A 0000 01 04 61757468"));

    PackPtr second(HandshakeNew(session.get(), 2));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->seqno, 0u);  // the counter wraps in 31 bits
    EXPECT_EQ(session->channels[2].handshakeCounter, 1u);
    // Each channel counts its own handshakes; making two on channel 2 leaves channel 0 untouched.
    EXPECT_EQ(session->channels[0].handshakeCounter, 0u);

    // Three channels have the indices 0 to 2, so 3 is the first one refused.
    EXPECT_EQ(HandshakeNew(session.get(), 3), nullptr);
}

} // namespace
} // namespace zltp
