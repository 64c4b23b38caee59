// plover decoding the internal stream, in a network namespace of the test's own: ffmpeg
// sends a test stream to 227.11.22.33:1234, the scripted controller enables reporting and
// selects the stream's program with the items a controller sends (from ffprobe's view of the
// file), and the status operations that come back must say what ffprobe says. Then the
// raster changes (automatic format mode: a configuration pass and a new output format) and
// the feed stops (decoding 2).
#include <gtest/gtest.h>

#include <spawn.h>

#include <map>

#include "ChildChecks.h"
#include "PloverRig.h"
#include "vidformat/UhdVidFormat.h"
#include "sysenv/testing/NetNamespace.h"

namespace {

using namespace PloverTest;

// ffmpeg playing a test stream to the internal group in a loop, paced at its rate.
class Feed {
 public:
  explicit Feed(const std::string& name) {
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-re",
                                     "-stream_loop", "-1", "-i", TestStreams::Path(name), "-map", "0", "-c", "copy",
                                     "-f", "mpegts", "udp://227.11.22.33:1234?pkt_size=1316&localaddr=127.0.0.1"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    if (posix_spawnp(&m_Pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) m_Pid = -1;
  }
  ~Feed() { Stop(); }
  void Stop() {
    if (m_Pid > 0) SysEnv::Testing::StopSpawned(m_Pid, 5000);
    m_Pid = -1;
  }
  bool Running() const { return m_Pid > 0; }

 private:
  pid_t m_Pid = -1;
};

// What the link says of a program of ffprobe's account.
struct Expected {
  unsigned programNumber = 0, pcrPid = 0, videoPid = 0, audioPid = 0, videoType = 0, audioType = 0;
  std::string name;
  unsigned width = 0, height = 0, scan = 0, rate = 0, aspect = 0, samplingRate = 0;
};

unsigned RateOf(const std::string& fraction) {
  static const std::map<std::string, unsigned> rates = {{"24000/1001", 1}, {"24/1", 2}, {"25/1", 3}, {"30000/1001", 4},
                                                        {"30/1", 5},       {"50/1", 6}, {"60000/1001", 7}, {"60/1", 8}};
  auto it = rates.find(fraction);
  return it == rates.end() ? 0 : it->second;
}

Expected FromProbe(const std::string& stream) {
  const nlohmann::json probe = TestStreams::Probe(stream);
  const nlohmann::json& program = probe["programs"][0];
  Expected e;
  e.programNumber = program["program_num"].get<unsigned>();
  e.pcrPid = program["pcr_pid"].get<unsigned>();
  e.name = program["tags"]["service_name"].get<std::string>();
  static const std::map<std::string, unsigned> videoTypes = {{"mpeg2video", 1}, {"h264", 2}, {"hevc", 3}};
  static const std::map<std::string, unsigned> audioTypes = {{"mp2", 1}, {"ac3", 3}, {"eac3", 5}, {"aac", 6}};
  for (const nlohmann::json& s : program["streams"]) {
    const std::string codec = s["codec_name"].get<std::string>();
    if (s["codec_type"] == "video") {
      e.videoPid = TestStreams::PidOf(s);
      e.videoType = videoTypes.at(codec);
      e.width = s["width"].get<unsigned>();
      e.height = s["height"].get<unsigned>();
      e.scan = s["field_order"] == "progressive" ? 2 : 1;
      e.rate = RateOf(s["r_frame_rate"].get<std::string>());
      e.aspect = s["display_aspect_ratio"] == "16:9" ? 1 : s["display_aspect_ratio"] == "4:3" ? 2 : 0;
    } else if (s["codec_type"] == "audio") {
      e.audioPid = TestStreams::PidOf(s);
      e.audioType = audioTypes.at(codec);
      e.samplingRate = static_cast<unsigned>(std::stoul(s["sample_rate"].get<std::string>()));
    }
  }
  return e;
}

void Select(PloverRig& rig, const Expected& e) {
  rig.Send(241, {static_cast<unsigned char>(e.videoType)});
  rig.Send(242, {static_cast<unsigned char>(e.audioType)});
  rig.SendU16(243, e.pcrPid);
  rig.SendU16(244, e.videoPid);
  rig.SendU16(245, e.audioPid);
  rig.SendText(247, e.name);
  rig.SendU16(248, e.programNumber);
  rig.EndTransaction();
}

// True when the last value of each op id is the one given (numbers).
bool Reports(PloverRig& rig, const std::map<unsigned, unsigned long long>& values) {
  for (const auto& v : values) {
    Received r;
    if (!rig.Last(v.first, r) || r.Number() != v.second) return false;
  }
  return true;
}

std::string Show(PloverRig& rig, const std::map<unsigned, unsigned long long>& values) {
  std::string text;
  for (const auto& v : values) {
    Received r;
    text += " " + std::to_string(v.first) + "=" + (rig.Last(v.first, r) ? std::to_string(r.Number()) : "-") +
            " (want " + std::to_string(v.second) + ")";
  }
  return text;
}

std::map<unsigned, unsigned long long> VideoItems(const Expected& e) {
  return {{220, e.videoPid}, {225, e.programNumber}, {221, e.videoType}, {265, 1},    {266, e.width},
          {267, e.height},   {269, e.rate},          {270, e.scan},      {268, e.aspect}};
}

std::map<unsigned, unsigned long long> AudioItems(const Expected& e) {
  return {{213, e.audioPid}, {75, e.samplingRate}, {80, 1}};
}

uint32_t OutputFormat(unsigned width, unsigned height, bool progressive, bool wide, VideoFormatBase::FrameRate_e rate) {
  return UhdVidFormat(height, width, progressive ? VideoFormatBase::SCAN_PROGRESSIVE : VideoFormatBase::SCAN_INTERLACED,
                      wide ? VideoFormatBase::AR_16X9 : VideoFormatBase::AR_4X3, rate)
      .GetId();
}

int Body() {
  PloverRig rig;
  std::string why;
  if (!rig.Start(SocFiles(), PLOVER_BINARY, why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  CHECK(Within(30000, [&] { return rig.Ops(3).size() == 1; }));

  // Reporting on: the chip starts the player on the group; a forced report, then heartbeats.
  rig.Send(4, {1});
  rig.Send(259, {1});  // automatic output format
  rig.EndTransaction();
  CHECK(Within(5000, [&] { return rig.Ops(1).size() == 1 && rig.Ops(0).size() == 1; }));

  const Expected sd = FromProbe("mpeg2_576i");
  Feed feed("mpeg2_576i");
  CHECK(feed.Running());
  Select(rig, sd);
  const std::map<unsigned, unsigned long long> sdItems = VideoItems(sd);
  CHECK(Within(15000, [&] { return Reports(rig, sdItems) && Reports(rig, AudioItems(sd)); }));
  std::fprintf(stderr, "576i:%s%s\n", Show(rig, sdItems).c_str(), Show(rig, AudioItems(sd)).c_str());
  Received name;
  CHECK(rig.Last(226, name) && name.Text() == sd.name);
  // The output follows the decoded raster: one configuration pass, 576i 25 4:3.
  const uint32_t sdFormat = OutputFormat(720, 576, false, false, VideoFormatBase::FR_25_00);
  CHECK(Within(6000, [&] { return Reports(rig, {{263, sdFormat}, {277, 2}, {264, 1}}); }));
  std::fprintf(stderr, "576i output:%s\n", Show(rig, {{263, sdFormat}, {277, 2}, {264, 1}}).c_str());

  // A heartbeat on every poll, about 2 s apart.
  const size_t beats = rig.Ops(1).size();
  CHECK(Within(7000, [&] { return rig.Ops(1).size() >= beats + 3; }));
  const std::vector<Received> heartbeats = rig.Ops(1);
  for (size_t i = beats; i < heartbeats.size(); ++i) {
    const double gap = Seconds(heartbeats[i].at - heartbeats[i - 1].at);
    CHECK(gap > 1.5 && gap < 3.0);
  }

  // The raster changes: 720p50 H.264 with AAC on the same PIDs.
  feed.Stop();
  const Expected hd = FromProbe("h264_720p");
  Feed second("h264_720p");
  Select(rig, hd);
  const std::map<unsigned, unsigned long long> hdItems = VideoItems(hd);
  CHECK(Within(15000, [&] { return Reports(rig, hdItems) && Reports(rig, AudioItems(hd)); }));
  std::fprintf(stderr, "720p:%s%s\n", Show(rig, hdItems).c_str(), Show(rig, AudioItems(hd)).c_str());
  const uint32_t hdFormat = OutputFormat(1280, 720, true, true, VideoFormatBase::FR_50_00);
  CHECK(Within(6000, [&] { return Reports(rig, {{263, hdFormat}, {277, 1}, {264, 1}}); }));
  CHECK(rig.Log().find("VIDEOOUTPUT_FORMAT_MODE opId = 259, value = 1") != std::string::npos);

  // The feed stops: neither decodes any more.
  second.Stop();
  CHECK(Within(8000, [&] { return Reports(rig, {{265, 2}, {80, 2}}); }));

  const int status = rig.Stop();
  CHECK_EQ(status, 0);
  const std::string printed = rig.Printed();
  CHECK(!HasSanitizerReport(printed));
  if (ChildChecks::Failures() != 0) {
    rig.Keep();
    std::fprintf(stderr, "kept %s\n%s\n", rig.Root().c_str(), printed.c_str());
  }
  return ChildChecks::Failures();
}

TEST(PloverStream, ReportsWhatTheStreamCarriesAndFollowsItsChanges) {
  if (!TestStreams::Available("mpeg2_576i") || !TestStreams::Available("h264_720p"))
    GTEST_SKIP() << "no test streams (ffmpeg missing when building)";
  const int rc = SysEnv::Testing::RunInFreshNetNamespace(&Body);
  if (rc == SysEnv::Testing::kNetNamespaceRefused) GTEST_SKIP() << "no network namespace could be made here";
  EXPECT_EQ(rc, 0) << "failed checks, see the lines above";
}

}  // namespace
