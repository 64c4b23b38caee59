// The map between the layer's stream types and ISO stream_type values.
#include <gtest/gtest.h>

#include <vector>

#include "vireo/Program.h"

namespace {

using P = Vireo::Program;

// Each row is checked in both directions. Private data, DVB subtitles and teletext all map to
// 0x06, so the number alone can't bring the kind back. Those rows need the descriptor bytes: tag
// 0x59 gives subtitles, 0x56 teletext, and an empty loop plain private data.
TEST(ProgramTest, EveryTypeRoundTripsThroughItsIsoValue) {
  struct Case {
    P::StreamType_e type;
    uint8_t iso;
    std::vector<uint8_t> descriptors;  // needed to tell the 0x06 kinds apart
  } cases[] = {
      {P::STREAM_TYPE_MPEG1_AUDIO, 0x03, {}},
      {P::STREAM_TYPE_MPEG2_AUDIO, 0x04, {}},
      {P::STREAM_TYPE_AAC, 0x0F, {}},
      {P::STREAM_TYPE_AAC_LATM, 0x11, {}},
      {P::STREAM_TYPE_AC3, 0x81, {}},
      {P::STREAM_TYPE_EAC3, 0x87, {}},
      {P::STREAM_TYPE_PRIVATE_DATA, 0x06, {}},
      {P::STREAM_TYPE_DVB_SUBTITLES, 0x06, {0x59, 0x08, 'e', 'n', 'g', 0x10, 0, 1, 0, 1}},
      {P::STREAM_TYPE_TELETEXT, 0x06, {0x56, 0x05, 'd', 'e', 'u', 0x09, 0x88}},
      {P::STREAM_TYPE_SCTE35, 0x86, {}},
      {P::STREAM_TYPE_MPEG2_VIDEO, 0x02, {}},
      {P::STREAM_TYPE_H264, 0x1B, {}},
      {P::STREAM_TYPE_HEVC, 0x24, {}},
      {P::STREAM_TYPE_AVS, 0x42, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(P::ToIsoStreamType(c.type), c.iso);
    EXPECT_EQ(P::FromIsoStreamType(c.iso, c.descriptors.data(), c.descriptors.size()), c.type);
  }
  // Unknown stands outside the table because 0 is its answer on the way out, not a value that maps
  // back to one kind.
  EXPECT_EQ(P::ToIsoStreamType(P::STREAM_TYPE_UNKNOWN), 0);
}

// All rows use stream_type 0x06. A 0x05 descriptor counts by its four letters, so "HEVC" there
// leaves the stream private data, and a lone 0x6A has no length byte to read.
TEST(ProgramTest, PrivateStreamsAreToldApartByTheirDescriptors) {
  struct Case {
    std::vector<uint8_t> loop;
    P::StreamType_e type;
  } cases[] = {
      {{0x6A, 0x01, 0x00}, P::STREAM_TYPE_AC3},
      {{0x7A, 0x01, 0x00}, P::STREAM_TYPE_EAC3},
      {{0x05, 0x04, 'A', 'C', '-', '3'}, P::STREAM_TYPE_AC3},
      {{0x05, 0x04, 'E', 'A', 'C', '3'}, P::STREAM_TYPE_EAC3},
      {{0x05, 0x04, 'H', 'E', 'V', 'C'}, P::STREAM_TYPE_PRIVATE_DATA},
      // The kind-telling descriptor after another one.
      {{0x0A, 0x04, 'e', 'n', 'g', 0x00, 0x7A, 0x00}, P::STREAM_TYPE_EAC3},
      // A descriptor running past the loop ends the walk before it.
      {{0x0A, 0x04, 'e', 'n', 'g', 0x00, 0x6A, 0x05}, P::STREAM_TYPE_PRIVATE_DATA},
      {{0x6A}, P::STREAM_TYPE_PRIVATE_DATA},
      {{}, P::STREAM_TYPE_PRIVATE_DATA},
  };
  for (const Case& c : cases)
    EXPECT_EQ(P::FromIsoStreamType(0x06, c.loop.data(), c.loop.size()), c.type);
  // Leaving out the descriptors must give the same answer as an empty loop.
  EXPECT_EQ(P::FromIsoStreamType(0x06), P::STREAM_TYPE_PRIVATE_DATA);
  // Descriptors never change a stream_type that says what it is.
  const uint8_t ac3[] = {0x6A, 0x01, 0x00};
  EXPECT_EQ(P::FromIsoStreamType(0x0F, ac3, sizeof ac3), P::STREAM_TYPE_AAC);
}

TEST(ProgramTest, OtherIsoValuesAndKinds) {
  // Several ISO values share one kind: 0x01 and 0x80 read as MPEG-2 video, which is written back
  // as 0x02, so these two do not round-trip.
  EXPECT_EQ(P::FromIsoStreamType(0x01), P::STREAM_TYPE_MPEG2_VIDEO);
  EXPECT_EQ(P::FromIsoStreamType(0x80), P::STREAM_TYPE_MPEG2_VIDEO);
  EXPECT_EQ(P::FromIsoStreamType(0x05), P::STREAM_TYPE_UNKNOWN);
  EXPECT_EQ(P::FromIsoStreamType(0xFF), P::STREAM_TYPE_UNKNOWN);
  // The ranges depend on the enum's numbering: 1 to 6 are audio, 11 to 14 video, and 0 and 7 to 10
  // neither. A kind inserted in the middle shifts them and fails here.
  for (int t = P::STREAM_TYPE_UNKNOWN; t <= P::STREAM_TYPE_AVS; ++t) {
    P::StreamType_e type = static_cast<P::StreamType_e>(t);
    EXPECT_EQ(P::IsVideoType(type), t >= 11 && t <= 14) << t;
    EXPECT_EQ(P::IsAudioType(type), t >= 1 && t <= 6) << t;
  }
  P program;
  EXPECT_EQ(program.programNumber, 0u);
  EXPECT_EQ(program.serviceType, 0u);
  EXPECT_EQ(program.pmtPid, 0u);
  EXPECT_EQ(program.pcrPid, 0u);
  EXPECT_TRUE(program.streams.empty());
  EXPECT_TRUE(program.serviceName.empty() && program.shortName.empty() && program.providerName.empty());
}

}  // namespace
