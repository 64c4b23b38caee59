// Streams made by ffmpeg (tests/streams/make-streams.sh): the container's program map
// equals ffprobe's programs, PIDs, names and codecs.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <nlohmann/json.hpp>

#include "CSchedule.h"
#include "TsTestUtil.h"
#include "vireo/Pat.h"
#include "vireo/TsContainer.h"

namespace {

using namespace VireoTest;
using P = Vireo::Program;

// Translates ffprobe's codec name into the stream type the container should report. A stream
// without a codec_name, or with one not listed, gives STREAM_TYPE_UNKNOWN, so a test stream with a
// new codec needs a line here.
P::StreamType_e KindOfCodec(const nlohmann::json& stream) {
  const std::string codec = stream.value("codec_name", "");
  if (codec == "mpeg2video") return P::STREAM_TYPE_MPEG2_VIDEO;
  if (codec == "h264") return P::STREAM_TYPE_H264;
  if (codec == "hevc") return P::STREAM_TYPE_HEVC;
  // The sample rate is text in the JSON: "48000" gives MPEG-1 audio, "24000" MPEG-2 audio, and a
  // missing rate counts as 0.
  if (codec == "mp2")  // MPEG-2 audio proper only below 32 kHz
    return std::stoi(stream.value("sample_rate", "0")) >= 32000 ? P::STREAM_TYPE_MPEG1_AUDIO
                                                                 : P::STREAM_TYPE_MPEG2_AUDIO;
  if (codec == "aac") return P::STREAM_TYPE_AAC;
  if (codec == "aac_latm") return P::STREAM_TYPE_AAC_LATM;
  if (codec == "ac3") return P::STREAM_TYPE_AC3;
  if (codec == "eac3") return P::STREAM_TYPE_EAC3;
  return P::STREAM_TYPE_UNKNOWN;
}

class FfmpegStreamTest : public testing::TestWithParam<const char*> {};

// The parameter is a base name: the .ts file is fed to a container with all table kinds enabled,
// and the .json file beside it holds what ffprobe found in it.
TEST_P(FfmpegStreamTest, ProgramMapEqualsFfprobe) {
  const std::string base = std::string(VIREO_TEST_STREAMS_DIR) + "/" + GetParam();
  std::ifstream probe(base + ".json");
  if (!probe)
    GTEST_SKIP() << "no " << base << ".json (ffmpeg missing when the streams were made)";
  const nlohmann::json expected = nlohmann::json::parse(probe);

  XP::CSchedule schedule;
  Vireo::TsContainer container(schedule, Vireo::TsContainer::PacketHook_t(), true, true, true);
  Recorder recorder;
  recorder.SubscribeAll(container);
  recorder.SubscribeMap(container);
  Feed(container, ReadTsFile(base + ".ts"));
  const Vireo::TsContainer::ProgramMap_t map = recorder.LastMap();

  // The loop below walks only ffprobe's programs; equal sizes make sure the map has no further
  // ones.
  ASSERT_EQ(map.size(), expected["programs"].size());
  for (const nlohmann::json& program : expected["programs"]) {
    const unsigned int number = program["program_num"];
    SCOPED_TRACE(number);
    // Asserted first because at() throws on a missing key.
    ASSERT_EQ(map.count(number), 1u);
    const P& ours = map.at(number);
    EXPECT_EQ(ours.pmtPid, program["pmt_pid"].get<unsigned int>());
    EXPECT_EQ(ours.pcrPid, program["pcr_pid"].get<unsigned int>());
    EXPECT_EQ(ours.serviceName, program["tags"].value("service_name", ""));
    EXPECT_EQ(ours.providerName, program["tags"].value("service_provider", ""));
    EXPECT_EQ(ours.serviceType, 1u);  // digital television, as ffmpeg writes it
    // Has to stop the test on a mismatch, since the loop uses one index for both lists. The order
    // of the streams is compared along with their content.
    ASSERT_EQ(ours.streams.size(), program["streams"].size());
    for (size_t i = 0; i < ours.streams.size(); ++i) {
      const nlohmann::json& stream = program["streams"][i];
      // The id is hexadecimal text; base 16 accepts its prefix, so "0x101" becomes 257.
      EXPECT_EQ(ours.streams[i].pid, std::stoul(stream["id"].get<std::string>(), nullptr, 16));
      EXPECT_EQ(ours.streams[i].type, KindOfCodec(stream)) << stream["codec_name"];
    }
  }
  const Vireo::Demultiplexer::Counters_t counters = container.GetDemultiplexer()->GetCounters();
  // Without any section the zero error counts below would prove nothing.
  EXPECT_GT(counters[Vireo::Demultiplexer::COUNT_SECTIONS], 0u);
  for (Vireo::Demultiplexer::Counter_e bad :
       {Vireo::Demultiplexer::COUNT_CRC_ERRORS, Vireo::Demultiplexer::COUNT_CONTINUITY_ERRORS,
        Vireo::Demultiplexer::COUNT_CUT_SECTIONS, Vireo::Demultiplexer::COUNT_INVALID_PACKETS})
    EXPECT_EQ(counters[bad], 0u) << bad;
  // ffmpeg repeats its tables: each was reported once.
  std::vector<std::string> lines = recorder.Take();
  // rfind from position 0 can match only at the start of the line, so this counts lines by prefix.
  // The space that ends each prefix keeps it to a whole word.
  auto count = [&](const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  EXPECT_EQ(count("PAT "), 1);
  EXPECT_EQ(count("PMT cleared "), 0);
  // Every program's PMT was reported; ffmpeg rewrites its AC-3 descriptor once it knows the
  // stream, keeping the version: that content change is one more report.
  std::set<std::string> programs;
  // A line holds the program number and the version, as in "PMT new 1 v0", so the repeated report
  // of an unchanged version falls together with the first. Three programs give three different
  // lines, from at most six reports.
  for (const std::string& l : lines)
    if (l.rfind("PMT new ", 0) == 0)
      programs.insert(l);
  EXPECT_EQ(programs.size(), map.size());
  EXPECT_LE(count("PMT new "), static_cast<long>(2 * map.size()));
}

// Each value needs its .ts and .json files in the streams directory; a missing .json skips that
// case.
INSTANTIATE_TEST_SUITE_P(Streams, FfmpegStreamTest, testing::Values("single", "three", "eight", "latm"));

// Only the PSI tables are enabled and only new PATs subscribed to, so the exact list also shows
// that a repeated PAT brings no second report. The expected version is not 0, so one lost on the
// way would show.
TEST(FfmpegStreamVersionTest, TablesVersionReachesTheReaders) {
  const std::string path = std::string(VIREO_TEST_STREAMS_DIR) + "/single.ts";
  if (!std::ifstream(path))
    GTEST_SKIP() << "no " << path;
  XP::CSchedule schedule;
  Vireo::TsContainer container(schedule, Vireo::TsContainer::PacketHook_t(), true, false, false);
  Recorder recorder;
  container.GetPsiAccess().Subscribe(Vireo::PsiAccess::PSI_TABLE_PAT, Vireo::PsiAccess::PSI_CHANGE_NEW,
                                     Bound(recorder, &Recorder::OnNewPat));
  Feed(container, ReadTsFile(path));
  EXPECT_EQ(recorder.Take(), std::vector<std::string>{"PAT new v5"});
}

}  // namespace
