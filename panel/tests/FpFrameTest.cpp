// Framing of outgoing frames and unframing of incoming byte streams, as byte tables.
#include "panel/FpFrame.h"
#include "panel/FpFrameReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

namespace {

// Checks both directions of the panel's framing: an op and payload become wire bytes, and raw
// chunks given to the reader come back as frames, stray byte indexes and drops. A frame runs from
// 0x09 to 0x7E, and inside it the bytes 0x09, 0x7D and 0x7E travel as 0x7D followed by the byte
// XOR 0x20. The encoding helper returns an empty vector when the encoder refuses, since the count
// is then 0. The reader tests store each callback in a recorder and compare the lists afterwards.
Bytes Encode(unsigned char op, const Bytes& payload)
{
    unsigned char out[FP::FpFrame::MAX_FRAME];
    unsigned int n = FP::FpFrame::Encode(op, payload.data(), static_cast<unsigned int>(payload.size()), out,
                                         sizeof(out));
    return Bytes(out, out + n);
}

// Records what the reader reports, in order, as text.
class Recorder : public FP::FpFrameReader::Listener
{
public:
    void OnFrame(const XP::CSlice<unsigned char>& content) override
    {
        frames.push_back(Bytes(content.GetBegin(), content.GetEnd()));
        // Keeps the slice itself beside the copy, so a test can see whether the reader later
        // writes over bytes it has already handed out.
        kept.push_back(content);
    }
    void OnStrayByte(unsigned int index) override { strays.push_back(index); }
    void OnDroppedFrame(bool tooLong) override { drops.push_back(tooLong ? "long" : "empty"); }

    std::vector<Bytes> frames;
    std::vector<XP::CSlice<unsigned char>> kept;
    std::vector<unsigned int> strays;
    std::vector<std::string> drops;
};

} // namespace

TEST(FpFrame, EncodesAndEscapes)
{
    // One row per rule: 0x09 becomes 0x7D 0x29, while the results of escaping, 0x29, 0x5D and
    // 0x5E, go out unchanged when they are themselves payload.
    struct Case
    {
        unsigned char op;
        Bytes payload;
        Bytes wire;
    } cases[] = {
        {'0', {}, {0x09, 0x30, 0x7E}},
        {'L', {0x03, 0x01}, {0x09, 0x4C, 0x03, 0x01, 0x7E}},
        {'T', {0x09}, {0x09, 0x54, 0x7D, 0x29, 0x7E}},
        {'T', {0x7D}, {0x09, 0x54, 0x7D, 0x5D, 0x7E}},
        {'T', {0x7E}, {0x09, 0x54, 0x7D, 0x5E, 0x7E}},
        {'T', {0x29, 0x5D, 0x5E, 0x20}, {0x09, 0x54, 0x29, 0x5D, 0x5E, 0x20, 0x7E}},
        {'P', {0x7E, 0x09, 0x7D}, {0x09, 0x50, 0x7D, 0x5E, 0x7D, 0x29, 0x7D, 0x5D, 0x7E}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.wire, Encode(c.op, c.payload)) << "op " << c.op;
}

TEST(FpFrame, RefusesFramesPastTheBuffer)
{
    unsigned char out[FP::FpFrame::MAX_FRAME];
    Bytes plain(509, 'a'); // 3 + 509 = 512: fits exactly
    EXPECT_EQ(512u, FP::FpFrame::Encode('T', plain.data(), 509, out, sizeof(out)));
    plain.push_back('a');
    // One byte more would need 513, and the result is 0, not a shortened frame.
    EXPECT_EQ(0u, FP::FpFrame::Encode('T', plain.data(), 510, out, sizeof(out)));

    Bytes escaped(254, 0x7E); // 3 + 2 * 254 = 511
    EXPECT_EQ(511u, FP::FpFrame::Encode('T', escaped.data(), 254, out, sizeof(out)));
    escaped.push_back(0x7E); // 513
    // EncodedSize gives the full need, 3 + 2 * 255, even where Encode refuses the frame.
    EXPECT_EQ(513u, FP::FpFrame::EncodedSize(escaped.data(), 255));
    EXPECT_EQ(0u, FP::FpFrame::Encode('T', escaped.data(), 255, out, sizeof(out)));
}

TEST(FpFrameReader, ByteTables)
{
    // Each chunk is one Feed call, and the first byte of an expected frame is its op. In the row
    // with frame bytes after an escape, 0x7D 0x09 gives 0x29 and 0x7D 0x7E gives 0x5E, so only the
    // last 0x7E ends the frame.
    struct Case
    {
        const char* name;
        std::vector<Bytes> chunks;
        std::vector<Bytes> frames;
        std::vector<unsigned int> strays;
        std::vector<std::string> drops;
    } cases[] = {
        {"escaped end byte", {{0x09, 0x43, 0x01, 0x7D, 0x5E, 0x7E}}, {{0x43, 0x01, 0x7E}}, {}, {}},
        {"escape split over two reads", {{0x09, 0x54, 0x01, 0x7D}, {0x5D, 0x02, 0x7E}}, {{0x54, 0x01, 0x7D, 0x02}}, {}, {}},
        {"frame bytes after an escape are data", {{0x09, 0x54, 0x7D, 0x09, 0x7D, 0x7E, 0x7E}}, {{0x54, 0x29, 0x5E}}, {}, {}},
        {"start inside a frame ends it", {{0x09, 0x41, 0x05, 0x09, 0x43, 0x00, 0x10, 0x7E}}, {{0x41, 0x05}, {0x43, 0x00, 0x10}}, {}, {}},
        {"stray bytes before a frame", {{0x7E, 0x7D, 0x33, 0x09, 0x41, 0x7E}}, {{0x41}}, {0, 1, 2}, {}},
        {"stray indexes count per read", {{0x09, 0x41, 0x7E, 0x55}, {0x66, 0x09, 0x42, 0x7E}}, {{0x41}, {0x42}}, {3, 0}, {}},
        {"frame without op byte", {{0x09, 0x7E, 0x09, 0x09, 0x41, 0x7E}}, {{0x41}}, {}, {"empty", "empty"}},
        {"frame over two reads", {{0x09, 0x56, 0x31}, {0x2E}, {0x32, 0x7E}}, {{0x56, 0x31, 0x2E, 0x32}}, {}, {}},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        // A new reader for each row, because an open frame or a pending escape carries over from
        // one Feed to the next.
        FP::FpFrameReader reader(recorder);
        for (const Bytes& chunk : c.chunks)
            reader.Feed(chunk.data(), static_cast<unsigned int>(chunk.size()));
        EXPECT_EQ(c.frames, recorder.frames) << c.name;
        EXPECT_EQ(c.strays, recorder.strays) << c.name;
        EXPECT_EQ(c.drops, recorder.drops) << c.name;
        EXPECT_FALSE(reader.IsInFrame()) << c.name;
    }
}

TEST(FpFrameReader, DropsOverlongFrameAndResynchronises)
{
    Recorder recorder;
    FP::FpFrameReader reader(recorder);

    Bytes exact = {0x09};
    exact.insert(exact.end(), 512, 0x61); // content of exactly 512 bytes is kept
    exact.push_back(0x7E);
    // The limit of 512 counts the content alone, without the start and end bytes, so 514 bytes on
    // the wire still make one frame.
    reader.Feed(exact.data(), static_cast<unsigned int>(exact.size()));
    ASSERT_EQ(1u, recorder.frames.size());
    EXPECT_EQ(512u, recorder.frames[0].size());

    Bytes longer = {0x09};
    longer.insert(longer.end(), 600, 0x62);
    // The 0x7E and 0x7D belong to the dropped frame and are skipped; the 0x09 after them starts a
    // good one. The drop is reported once, however many bytes run over.
    longer.insert(longer.end(), {0x7E, 0x7D, 0x09, 0x43, 0x01, 0x7E});
    reader.Feed(longer.data(), static_cast<unsigned int>(longer.size()));
    EXPECT_EQ(std::vector<std::string>{"long"}, recorder.drops);
    // Bytes of the dropped frame are skipped quietly up to the next start byte.
    EXPECT_TRUE(recorder.strays.empty());
    ASSERT_EQ(2u, recorder.frames.size());
    EXPECT_EQ((Bytes{0x43, 0x01}), recorder.frames[1]);
}

TEST(FpFrameReader, KeptPayloadIsNeverOverwritten)
{
    Recorder recorder;
    FP::FpFrameReader reader(recorder);
    const Bytes stream = {0x09, 0x43, 0x0A, 0x28, 0x7E, 0x09, 0x43, 0xFF, 0x38, 0x7E};
    reader.Feed(stream.data(), static_cast<unsigned int>(stream.size()));
    ASSERT_EQ(2u, recorder.kept.size());
    // Checked after the second frame has arrived. Index 0 is the op byte, so 0x0A and 0x28 are the
    // first frame's payload; a reader that reused its buffer would show 0xFF and 0x38 here.
    EXPECT_EQ(0x0A, recorder.kept[0][1]);
    EXPECT_EQ(0x28, recorder.kept[0][2]);
    EXPECT_EQ(0xFF, recorder.kept[1][1]);
}
