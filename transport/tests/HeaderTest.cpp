// Packet header writer and reader: golden bytes both ways, the reader's refusals, and that
// the reader never looks past the datagram that arrived.
#include "platform/Log.h"
#include "support/Exact.h"
#include "support/TestSession.h"
#include "wire/AncOption.h"
#include "wire/Header.h"
#include "wire/Pack.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zltp {
namespace {

using testing::Hex;
using testing::PackPtr;

// Copies out header and body as one run of bytes. The start comes from the pack because it depends
// on the length of the header that was written, so call this only after PackHeaderWriteAt or
// PackParse.
std::vector<uint8_t> Wire(Pack* pack)
{
    return std::vector<uint8_t>(PackWireStart(pack), PackWireStart(pack) + PackWireLength(pack));
}

// A received datagram in a record of the receive path's size, with every byte past the
// datagram poisoned while it is parsed.
struct Received {
    PackPtr pack;
    int result;
};

Received Parse(const std::vector<uint8_t>& datagram)
{
    // The datagram is placed at the front of the staging area and parsed there in place. It may be
    // at most kStagingSize + 1400 bytes long.
    PackPtr pack(PackNew(1400, 0, 0));
    if (!datagram.empty())
        std::memcpy(PackStaging(pack.get()), datagram.data(), datagram.size());
    const size_t room = kStagingSize + 1400;
    // Lives only until this function returns, so callers can read the record freely while the
    // parser itself could not touch the tail.
    testing::PoisonTail poison(PackStaging(pack.get()) + datagram.size(), room - datagram.size());
    int result = PackParse(pack.get(), static_cast<int>(datagram.size()));
    // The record moves out to the caller, so options and payload found by the parser stay valid as
    // long as the result is kept.
    return Received{std::move(pack), result};
}

// Fixes the clock, the session numbers and the channel, so each header byte can be written down in
// advance. The tests pass `now` in instead of reading the time, and change single fields where a
// case needs it.
class HeaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        session = testing::MakeSession();
        session->sessionId = 0xDEADBEEF;
        session->ackSerialReceived = 0x0102;
        session->startTime = {100, 0};
        // Now is 1064 ms into the session; the peer's ACK was accepted 1 ms ago.
        now = {101, 64000};
        // Counted in microseconds on the same clock as `now`: 101 s and 64000 us are 101064000.
        session->lastAckAccepted = 101064000 - 1000;
        channel.session = session.get();
        channel.pathSeq = 7;
    }

    // Builds a data record with number 5, created 1000 ms into the session. At the fixture's clock
    // of 1064 ms it is therefore 64 ms old when its header is written.
    PackPtr DataPack(const char* body)
    {
        const uint32_t length = static_cast<uint32_t>(std::strlen(body));
        PackPtr pack(PackNew(length, 5, 5));
        pack->type = PACK_DATA;
        pack->timestamp = 1000;
        // The body starts right behind the staging area, which leaves room in front of it for the
        // header.
        pack->payloadOffset = kStagingSize;
        pack->payloadLength = length;
        std::memcpy(PackPayload(pack.get()), body, length);
        return pack;
    }

    std::unique_ptr<Session> session;
    // Zeroed, so its index is 0 until a test sets another.
    Channel channel{};
    struct timeval now;
};

TEST_F(HeaderTest, ShortDataHeaderGoldenBytesBothWays)
{
    PackPtr pack = DataPack("abc");
    ASSERT_EQ(PackHeaderWriteAt(session.get(), pack.get(), &channel, 0, now), 0);
    // C0 carries version 3 in its top two bits. In 81 the high bit says the echo is valid and the
    // low four bits are the type. Then come the echoed 0102, number 5, 0x3E8 for timestamp 1000,
    // the session id, an empty options area, the send delay byte, and path number 7 before the
    // last four header bytes.
    EXPECT_EQ(Wire(pack.get()), Hex("C0 81 0102 00000005 000003E8 DEADBEEF 00 50 0007 0003 00 00 616263"));

    Received in = Parse(Wire(pack.get()));
    ASSERT_EQ(in.result, 0);
    Pack* p = in.pack.get();
    EXPECT_EQ(p->type, PACK_DATA);
    EXPECT_EQ(p->echoValid, 1);
    EXPECT_EQ(p->ackEcho, 0x0102);
    EXPECT_EQ(p->seqno, 5u);
    EXPECT_EQ(p->streamSeqno, 5u);
    EXPECT_EQ(p->timestamp, 1000u);
    EXPECT_EQ(p->sessionId, 0xDEADBEEFu);
    // 1064 ms now less the timestamp of 1000. The byte 0x50 on the wire reads back as exactly 64.
    EXPECT_EQ(p->sendDelay, 64u);
    EXPECT_EQ(p->pathSeq, 7);
    // The short header has no room for channel indices, so the reader reports channel 0 for both.
    EXPECT_EQ(p->chanIndex, 0);
    EXPECT_EQ(p->viaChanIndex, 0);
    EXPECT_EQ(p->extended, 0);
    ASSERT_EQ(p->payloadLength, 3u);
    EXPECT_EQ(std::memcmp(PackPayload(p), "abc", 3), 0);
}

TEST_F(HeaderTest, ExtendedHeaderCarriesIndicesAndStreamNumber)
{
    session->extended = 1;
    // The carrying index comes from the channel given to the writer, and chanIndex from the
    // record. With 1 and 2 the test would notice if they were swapped.
    channel.index = 1;
    PackPtr pack = DataPack("abc");
    pack->chanIndex = 2;
    // Differs from the packet number 5, which shows that the extended header carries the stream
    // number separately.
    pack->streamSeqno = 0x7FFFFFFF;
    ASSERT_EQ(PackHeaderWriteAt(session.get(), pack.get(), &channel, 0, now), 0);
    // The bit 0x08 in the first byte marks the extended form. Index 2 sits at offset 22, and 8
    // bytes are added to the short header: the stream number, the carrying index 1 and three
    // zeros, 32 bytes in all.
    EXPECT_EQ(Wire(pack.get()), Hex("C8 81 0102 00000005 000003E8 DEADBEEF 00 50 0007 0003 02 00"
                                    "7FFFFFFF 01 000000 616263"));

    Received in = Parse(Wire(pack.get()));
    ASSERT_EQ(in.result, 0);
    EXPECT_EQ(in.pack->chanIndex, 2);
    EXPECT_EQ(in.pack->viaChanIndex, 1);
    EXPECT_EQ(in.pack->streamSeqno, 0x7FFFFFFFu);
    EXPECT_EQ(in.pack->seqno, 5u);
    EXPECT_EQ(in.pack->payloadLength, 3u);
    EXPECT_EQ(std::memcmp(PackPayload(in.pack.get()), "abc", 3), 0);
}

TEST_F(HeaderTest, EchoValidOnlyWithinTheEchoWindowOfAnAcceptedAck)
{
    struct Case {
        int64_t acceptedUsAgo;   // -1: no ACK accepted yet
        // The window is 5000 us and includes its end: 5000 still counts as valid, 5001 does not.
        int echoValid;
    } cases[] = {{-1, 0}, {0, 1}, {5000, 1}, {5001, 0}, {3000000, 0}};
    for (const Case& c : cases) {
        // A zero time stands for no accepted ACK, so it must not be taken for a very old one.
        session->lastAckAccepted = c.acceptedUsAgo < 0 ? 0 : 101064000 - c.acceptedUsAgo;
        PackPtr pack = DataPack("x");
        ASSERT_EQ(PackHeaderWriteAt(session.get(), pack.get(), &channel, 0, now), 0);
        EXPECT_EQ((PackWireStart(pack.get())[1] & 0x80) != 0, c.echoValid != 0) << c.acceptedUsAgo;
    }
}

TEST_F(HeaderTest, ProbeBitAndSendDelayOfOldPackets)
{
    PackPtr pack = DataPack("x");
    // With the start at zero and now at 5 s, the session is 5000 ms old and the packet's timestamp
    // is 905.
    session->startTime = {0, 0};
    now = {5, 0};
    pack->timestamp = 5000 - 4095;  // written 4095 ms after creation
    ASSERT_EQ(PackHeaderWriteAt(session.get(), pack.get(), &channel, 1, now), 0);
    const uint8_t* wire = PackWireStart(pack.get());
    // 0xC0 for the version with 0x20 set by the probe argument of 1.
    EXPECT_EQ(wire[0], 0xE0);  // version 3 and the probe bit
    // A delay of 4095 ms gives the largest value that the one-byte field can hold.
    EXPECT_EQ(wire[17], 0xFF);
}

TEST_F(HeaderTest, RepairPacketCarriesItsMemberOption)
{
    PackPtr pack(PackNew(4, 0, 0));
    pack->type = PACK_ANC;
    pack->payloadOffset = kStagingSize;
    pack->payloadLength = 4;
    std::memset(PackPayload(pack.get()), 0xAB, 4);
    // Once PackAddOption has succeeded the test no longer frees the members; they belong to the
    // pack.
    AncMembers* members = AncMembersNew();
    members->base = 0x7FFFFFFE;
    members->count = 4;
    members->lengthXor = 0x051C;
    // Sequence numbers have 31 bits, so 0 follows 0x7FFFFFFF and these four are consecutive.
    const uint32_t numbers[] = {0x7FFFFFFE, 0x7FFFFFFF, 0, 1};
    std::memcpy(members->members, numbers, sizeof numbers);
    ASSERT_EQ(PackAddOption(pack.get(), members), 0);
    ASSERT_EQ(PackHeaderWriteAt(session.get(), pack.get(), &channel, 0, now), 0);
    // 2 bytes of option header, 2 of length XOR, 4 of base and 2 for each of the four members.
    EXPECT_EQ(pack->optLen, 16);
    std::vector<uint8_t> wire = Wire(pack.get());
    ASSERT_EQ(wire.size(), 24u + 16u + 4u);
    EXPECT_EQ(wire[16], 16);
    // The options follow the 24-byte header. The option's length 0x0E counts only what comes after
    // its type and length bytes. Members are stored as distances from the base, 0 to 3, which is
    // how 0 and 1 beyond the wrap fit into 16 bits.
    EXPECT_EQ(std::vector<uint8_t>(wire.begin() + 24, wire.begin() + 40),
              Hex("01 0E 051C 7FFFFFFE 0000 0001 0002 0003"));

    Received in = Parse(wire);
    ASSERT_EQ(in.result, 0);
    EXPECT_EQ(in.pack->payloadLength, 4u);
    AncMembers* read = PackFindOption(in.pack.get(), OPT_ANC_MEMBERS);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->base, 0x7FFFFFFEu);
    EXPECT_EQ(read->lengthXor, 0x051C);
    ASSERT_EQ(read->count, 4);
    EXPECT_EQ(std::vector<uint32_t>(read->members, read->members + 4),
              std::vector<uint32_t>(numbers, numbers + 4));
}

TEST_F(HeaderTest, RepairPacketWhoseMembersDoNotFitGoesWithoutOption)
{
    PackPtr pack(PackNew(1, 0, 0));
    pack->type = PACK_ANC;
    pack->payloadOffset = kStagingSize;
    pack->payloadLength = 1;
    AncMembers* members = AncMembersNew();
    // 42 bytes exceed the 40 that the options area may hold. The option is left out whole and the
    // write still succeeds, so the wire has only 24 bytes of header and 1 of body.
    members->count = 17;  // 8 + 34 bytes
    for (int i = 0; i < 17; ++i)
        members->members[i] = static_cast<uint32_t>(i);
    ASSERT_EQ(PackAddOption(pack.get(), members), 0);
    ASSERT_EQ(PackHeaderWriteAt(session.get(), pack.get(), &channel, 0, now), 0);
    EXPECT_EQ(pack->optLen, 0);
    EXPECT_EQ(PackWireLength(pack.get()), 25u);
}

TEST_F(HeaderTest, FinCarriesSixtyFourZeroBytes)
{
    PackPtr pack(PackNew(kFinBodySize, 0, 0));
    pack->type = PACK_FIN;
    pack->payloadOffset = kStagingSize;
    pack->payloadLength = kFinBodySize;
    std::memset(PackPayload(pack.get()), 0, kFinBodySize);
    ASSERT_EQ(PackHeaderWriteAt(session.get(), pack.get(), &channel, 0, now), 0);
    std::vector<uint8_t> wire = Wire(pack.get());
    // 24 bytes of header and 64 of body.
    ASSERT_EQ(wire.size(), 88u);
    Received in = Parse(wire);
    ASSERT_EQ(in.result, 0);
    EXPECT_EQ(in.pack->type, PACK_FIN);
    EXPECT_EQ(in.pack->seqno, 0u);
    EXPECT_EQ(std::vector<uint8_t>(PackPayload(in.pack.get()), PackPayload(in.pack.get()) + 64),
              std::vector<uint8_t>(64, 0));
}

// Writes the new header into the very record that was parsed, not into a copy.
TEST_F(HeaderTest, ReceivedRecordCanBeSentBack)
{
    // A received short-header handshake answered on an extended session: the header grows.
    PackPtr pack = DataPack("hs");
    pack->type = PACK_HANDSHAKE;
    ASSERT_EQ(PackHeaderWriteAt(session.get(), pack.get(), &channel, 0, now), 0);
    Received in = Parse(Wire(pack.get()));
    ASSERT_EQ(in.result, 0);
    session->extended = 1;
    ASSERT_EQ(PackHeaderWriteAt(session.get(), in.pack.get(), &channel, 0, now), 0);
    std::vector<uint8_t> wire = Wire(in.pack.get());
    // The extended header needs 8 bytes more in front of the body than the received one had: 32
    // and the 2 of the body. Finding "hs" at offsets 32 and 33 shows that the longer header did
    // not overwrite it.
    ASSERT_EQ(wire.size(), 34u);
    EXPECT_EQ(wire[0], 0xC8);
    EXPECT_EQ(wire[32], 'h');
    EXPECT_EQ(wire[33], 's');
}

// A valid 24-byte data header with the given edits applied.
std::vector<uint8_t> Header(std::initializer_list<std::pair<size_t, uint8_t>> edits, size_t length = 24)
{
    std::vector<uint8_t> bytes = Hex("C0 01 0000 00000009 00000010 00000001 00 00 0000 0000 00 00");
    // The length is applied before the edits, so it can cut the header or append zeros, and each
    // edited offset must lie below it.
    bytes.resize(length, 0);
    for (auto& edit : edits)
        bytes[edit.first] = edit.second;
    return bytes;
}

TEST(PackParseTest, RefusesWhatIsNotAPacketOfOurs)
{
    // Each datagram breaks one rule and keeps the rest. The one with 41 option bytes, for example,
    // really is 24 + 41 long, so it can only be refused for the limit of 40. In the last case the
    // extended header takes all 32 bytes and the one stated option byte is missing.
    struct Case {
        const char* what;
        std::vector<uint8_t> datagram;
    } cases[] = {
        {"version 2", Header({{0, 0x80}})},
        {"version 0", Header({{0, 0x00}})},
        {"options area of 41 bytes", Header({{16, 41}}, 24 + 41)},
        {"channel index 65", Header({{0, 0xC8}, {22, 65}}, 32)},
        {"carrying channel index 65", Header({{0, 0xC8}, {28, 65}}, 32)},
        {"type 7", Header({{1, 0x07}})},
        {"type 15", Header({{1, 0x0F}})},
        {"shorter than a header", Header({}, 23)},
        {"empty", {}},
        {"extended, shorter than its header", Header({{0, 0xC8}}, 31)},
        {"shorter than header and options", Header({{16, 8}}, 24 + 7)},
        {"extended, shorter than header and options", Header({{0, 0xC8}, {16, 1}}, 32)},
    };
    for (const Case& c : cases) {
        Received in = Parse(c.datagram);
        EXPECT_EQ(in.result, ZLTP_EPACKET) << c.what;
    }
}

TEST(PackParseTest, AcceptsTheEdgesOfTheFormat)
{
    // Payload length is what remains of the datagram after header and options: 66 - 24 - 40 is 2,
    // and 30 - 24 is 6. The bits 0x70 beside the type are ignored. 0xFF also sets the extended
    // bit, so that case needs 32 bytes.
    struct Case {
        const char* what;
        std::vector<uint8_t> datagram;
        uint32_t payloadLength;
    } cases[] = {
        {"short header, no body", Header({}), 0},
        {"channel index 64", Header({{0, 0xC8}, {22, 64}, {28, 64}}, 32), 0},
        {"options area of 40 bytes", Header({{16, 40}}, 24 + 40 + 2), 2},
        {"reserved and probe bits", Header({{0, 0xFF}, {1, 0x71}}, 32), 0},
        {"handshake answer", Header({{1, 0x06}}, 30), 6},
    };
    for (const Case& c : cases) {
        Received in = Parse(c.datagram);
        EXPECT_EQ(in.result, 0) << c.what;
        EXPECT_EQ(in.pack->payloadLength, c.payloadLength) << c.what;
    }
    // Offset 4 is the top byte of the packet number 9, which becomes 0x12000009. A short header
    // carries no separate stream number, so the reader uses the packet number for it.
    Received shortHeader = Parse(Header({{4, 0x12}}));
    EXPECT_EQ(shortHeader.pack->streamSeqno, 0x12000009u);
    EXPECT_EQ(shortHeader.pack->chanIndex, 0);
    EXPECT_EQ(shortHeader.pack->viaChanIndex, 0);
}

TEST(PackParseTest, ShortDatagramIsLoggedAtLevelTwo)
{
    LogLevelSet(2);
    ::testing::internal::CaptureStdout();
    Received in = Parse(Header({}, 10));
    std::string out = ::testing::internal::GetCapturedStdout();
    // Put back before the expectations, since the level is not tied to a session and would outlast
    // this test.
    LogLevelSet(1);
    EXPECT_EQ(in.result, ZLTP_EPACKET);
    EXPECT_NE(out.find("too short : 10"), std::string::npos) << out;
}

TEST(ParseOptionsTest, OptionWalkStaysInsideTheOptionsArea)
{
    // An ANC option, an unknown one, then one whose length runs past the area: the first is
    // kept, the walk stops at the third.
    std::vector<uint8_t> datagram = Header({{16, 20}}, 24);
    // 10, 4 and 6 bytes fill the stated 20. The last option claims 16 bytes of value where 4 are
    // left.
    std::vector<uint8_t> options = Hex("01 08 0005 00000064 0001  09 02 FFFF  01 10 0000 0000");
    datagram.insert(datagram.end(), options.begin(), options.end());
    ASSERT_EQ(options.size(), 20u);
    Received in = Parse(datagram);
    ASSERT_EQ(in.result, 0);
    ASSERT_EQ(in.pack->optionCount, 1);
    // A value of 8 bytes less the 6 of XOR and base leaves one 2-byte member: base 0x64 plus
    // distance 1 is 0x65.
    EXPECT_EQ(in.pack->options[0]->count, 1);
    EXPECT_EQ(in.pack->options[0]->members[0], 0x65u);

    // The area ends one byte into an option header.
    std::vector<uint8_t> odd = Header({{16, 9}}, 24);
    // The first option takes 8 bytes and has no members, which is still accepted. The ninth byte
    // is a type without a length, so the walk ends there without an error.
    std::vector<uint8_t> oddOptions = Hex("01 06 0000 00000000 01");
    odd.insert(odd.end(), oddOptions.begin(), oddOptions.end());
    Received partial = Parse(odd);
    ASSERT_EQ(partial.result, 0);
    EXPECT_EQ(partial.pack->optionCount, 1);
    EXPECT_EQ(partial.pack->payloadLength, 0u);
}

TEST(ParseOptionsTest, FifthOptionIsNeitherStoredNorLeaked)
{
    // Five options of 8 bytes fill the largest permitted area exactly, so the limit on their
    // number is reached before the limit on bytes.
    std::vector<uint8_t> datagram = Header({{16, 40}}, 24);
    for (int i = 0; i < 5; ++i) {
        std::vector<uint8_t> option = Hex("01 06 0000 00000000");
        // The last byte of the base, after 2 bytes of header, 2 of XOR and 3 of base. It numbers
        // the options, so the loop below can tell that the first ones were kept in order.
        option[7] = static_cast<uint8_t>(i);
        datagram.insert(datagram.end(), option.begin(), option.end());
    }
    Received in = Parse(datagram);
    ASSERT_EQ(in.result, 0);
    ASSERT_EQ(in.pack->optionCount, kMaxPackOptions);
    for (int i = 0; i < kMaxPackOptions; ++i)
        EXPECT_EQ(in.pack->options[i]->base, static_cast<uint32_t>(i));
}

TEST(ParseOptionsTest, AncOptionBelowSixBytesIsNone)
{
    // The fixed part is 2 bytes of XOR and 4 of base, so 5 bytes cannot hold it. In a datagram
    // such an option is passed over and the packet itself is still accepted.
    EXPECT_EQ(AncOptionRead(Hex("0000 000000").data(), 5), nullptr);
    std::vector<uint8_t> datagram = Header({{16, 7}}, 24);
    std::vector<uint8_t> option = Hex("01 05 0000 000000");
    datagram.insert(datagram.end(), option.begin(), option.end());
    Received in = Parse(datagram);
    ASSERT_EQ(in.result, 0);
    EXPECT_EQ(in.pack->optionCount, 0);
}

TEST(AncOptionTest, MembersAcrossTheWrapGoldenBytesBothWays)
{
    AncMembers members{};
    members.type = OPT_ANC_MEMBERS;
    members.base = 0x7FFFFFFE;
    const uint32_t numbers[] = {0x7FFFFFFE, 0x7FFFFFFF, 0, 1};
    std::memcpy(members.members, numbers, sizeof numbers);
    members.count = 4;
    // Equal lengths cancel in pairs, which leaves 1400 ^ 100, or 0x578 ^ 0x064 = 0x51C.
    members.lengthXor = 1400 ^ 1400 ^ 1400 ^ 100;
    uint8_t buffer[40];
    ASSERT_EQ(AncOptionWrite(&members, buffer, sizeof buffer), 16);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 16), Hex("01 0E 051C 7FFFFFFE 0000 0001 0002 0003"));
    // One byte less than needed gives -1 instead of a shortened option.
    EXPECT_EQ(AncOptionWrite(&members, buffer, 15), -1);

    // The reader takes the value alone, so the type and length bytes are stepped over and the
    // length byte, 14, is passed as its size.
    AncMembers* read = AncOptionRead(buffer + 2, buffer[1]);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->type, 1u);
    EXPECT_EQ(read->count, 4);
    EXPECT_EQ(std::vector<uint32_t>(read->members, read->members + 4),
              std::vector<uint32_t>(numbers, numbers + 4));
    // No pack has taken this one over, so the test must free it.
    AncMembersFree(read);
}

} // namespace
} // namespace zltp
