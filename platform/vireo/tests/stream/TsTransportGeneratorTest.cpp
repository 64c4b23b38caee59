// The TS generator fed with access units of H.264 and AAC elementary streams made by ffmpeg,
// on an injected clock: ffprobe finds program 4096, its PIDs, "Service01" / "norwick" and
// the PCR on the video PID; the file has the set constant rate, PCR gaps within the
// interval, continuity on every PID, and every unit sent within the delay before its DTS.
// Also: bad program maps refused, units without a clock dropped, and a loose run on the real
// clock and the generator's own thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "sysenv/testing/NetNamespace.h"
#include "vireo/RealTimeStc.h"
#include "vireo/TsTransportGenerator.h"

namespace {

// Plays three seconds of encoded video and audio through the generator in simulated time, then
// parses the resulting packets by hand and again with ffprobe. Wall time and stream time both
// count 27 MHz ticks but start at different values; the clock object given to SetStc ties them
// together. The program map, the rate and that clock must all be set before a unit is accepted,
// and the smaller tests take these conditions away one at a time. The last test drops the
// simulated clock and measures the generator's own pacing.
constexpr uint64_t kMs = 27000;
// One 188-byte packet is 1504 bits, so at this rate it takes 376 µs, or 10152 ticks.
constexpr uint64_t kRate = 4000000;

// A file that cannot be opened gives an empty vector, which the unit count checks then catch.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Annex B access units, each starting at an access unit delimiter.
std::vector<XP::CSlice<unsigned char>> SplitH264(const std::vector<uint8_t>& es) {
  std::vector<size_t> starts;
  // NAL unit type 9 is the access unit delimiter. A zero just before the three-byte start code
  // belongs to a four-byte one, so the unit starts one byte earlier. Bytes ahead of the first
  // delimiter are not returned.
  for (size_t i = 0; i + 4 < es.size(); ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && (es[i + 3] & 0x1F) == 9) starts.push_back(i > 0 && es[i - 1] == 0 ? i - 1 : i);
  std::vector<XP::CSlice<unsigned char>> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] : es.size();
    // Cloned because the units are used long after es, a temporary at the call, is gone.
    units.push_back(XP::CSlice<unsigned char>::Clone(es.data() + starts[k], static_cast<unsigned int>(end - starts[k])));
  }
  return units;
}

std::vector<XP::CSlice<unsigned char>> SplitAdts(const std::vector<uint8_t>& es) {
  std::vector<XP::CSlice<unsigned char>> units;
  size_t i = 0;
  while (i + 7 <= es.size() && es[i] == 0xFF && (es[i + 1] & 0xF0) == 0xF0) {
    // The 13-bit frame length spans three bytes and includes the header: 0x80, 0x2E, 0x7F give 0 +
    // 368 + 3 = 371.
    size_t length = ((es[i + 3] & 0x03) << 11) | (es[i + 4] << 3) | (es[i + 5] >> 5);
    // A length below the 7-byte header is invalid, and 0 would keep the loop on the same spot; a
    // frame cut off by the end of the data is left out.
    if (length < 7 || i + length > es.size()) break;
    units.push_back(XP::CSlice<unsigned char>::Clone(es.data() + i, static_cast<unsigned int>(length)));
    i += length;
  }
  return units;
}

Vireo::Program TestProgram() {
  Vireo::Program p;
  p.programNumber = 4096;
  p.serviceType = 1;
  // ffprobe reports these PIDs in hex, as 0x100 and 0x101.
  p.streams = {{256, Vireo::Program::STREAM_TYPE_H264}, {257, Vireo::Program::STREAM_TYPE_AAC}};
  p.serviceName = "Service01";
  p.providerName = "norwick";
  return p;
}

// Keeps packets back to back in bytes, with one stamp per packet. The lock is needed because the
// generator's own thread may call Take while the test thread is running.
struct Output {
  void Take(const Vireo::TsPacket& p, unsigned long long stamp) {
    std::lock_guard<std::mutex> guard(lock);
    const XP::CSlice<unsigned char>& d = p.GetData();
    bytes.insert(bytes.end(), d.GetBegin(), d.GetBegin() + d.GetSize());
    stamps.push_back(stamp);
  }
  Vireo::TsTransportGenerator::PacketFunctor_t Functor() {
    return XP::INTERNAL::GetFunctorFactory(&Output::Take).Bind<&Output::Take>(this);
  }
  std::mutex lock;
  std::vector<uint8_t> bytes;
  std::vector<unsigned long long> stamps;
};

// Takes the six PCR bytes: a 33-bit base at 90 kHz, six reserved bits, then a 9-bit extension,
// returned as 27 MHz ticks. For example 00 06 DD D0 7E 00 has base 900000 and extension 0, giving
// 270000000.
uint64_t ReadPcr(const uint8_t* p) {
  uint64_t base = (uint64_t(p[0]) << 25) | (uint64_t(p[1]) << 17) | (uint64_t(p[2]) << 9) | (uint64_t(p[3]) << 1) |
                  (p[4] >> 7);
  return base * 300 + (((p[4] & 1) << 8) | p[5]);
}

// Joins the 33 bits of a PES time stamp, stored as 3, 15 and 15 bits with a marker bit after each
// group; the masks and shifts drop the markers. The result is in 90 kHz units, so callers multiply
// by 300 to compare it with a PCR.
uint64_t ReadTimestamp(const uint8_t* p) {
  return (uint64_t(p[0] & 0x0E) << 29) | (uint64_t(p[1]) << 22) | (uint64_t(p[2] & 0xFE) << 14) |
         (uint64_t(p[3]) << 7) | (p[4] >> 1);
}

TEST(TsTransportGeneratorTest, StreamFromFfmpegUnitsReadsBackWithFfprobe) {
  for (const char* tool : {"ffmpeg", "ffprobe"})
    if (!VireoStreamTest::HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  VireoStreamTest::TempDir dir;
  std::string video = dir.Path() + "/video.h264", audio = dir.Path() + "/audio.aac", out = dir.Path() + "/out.ts";
  // Three seconds at 25 frames a second make 75 units. Without B-frames the presentation and
  // decoding times are equal, and the inserted delimiters are what SplitH264 cuts at.
  ASSERT_EQ(0, SysEnv::Testing::RunCommand({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                            "testsrc=size=320x240:rate=25", "-t", "3", "-c:v", "libx264", "-preset",
                                            "ultrafast", "-bf", "0", "-g", "25", "-bsf:v", "h264_metadata=aud=insert",
                                            "-f", "h264", "-y", video}));
  ASSERT_EQ(0, SysEnv::Testing::RunCommand({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                            "sine=frequency=1000:sample_rate=48000", "-t", "3", "-c:a", "aac", "-f",
                                            "adts", "-y", audio}));
  std::vector<XP::CSlice<unsigned char>> vUnits = SplitH264(ReadFile(video));
  std::vector<XP::CSlice<unsigned char>> aUnits = SplitAdts(ReadFile(audio));
  ASSERT_GE(vUnits.size(), 70u);
  ASSERT_GE(aUnits.size(), 130u);

  // Wall time w0 stands for stream time dts0, so a unit is due at wall time w0 + (dts - dts0).
  const uint64_t w0 = 1000000000ull, dts0 = 900000ull * 300;  // stream starts at 10 s
  std::atomic<uint64_t> now{w0};
  Vireo::TsTransportGenerator generator([&] { return now.load(); });
  Output output;
  generator.SubscribeTsPacket(output.Functor());
  Vireo::TsTransportGenerator::Interval_t intervals;
  intervals.psi = 300;
  intervals.pcr = 20;
  intervals.si = 300;
  generator.SetCustomTimingIntervals(intervals);
  generator.SetTimingIntervalMethod(1);
  generator.SetDelay(1500);
  generator.SetBitrate(kRate);
  ASSERT_TRUE(generator.PutProgramMap({}));
  ASSERT_TRUE(generator.PutProgramMap({{4096, TestProgram()}}));
  auto stc = std::make_shared<Vireo::RealTimeStc>();
  generator.Start();
  // Units, in DTS order, each put when the wall reaches its DTS (as a live source delivers).
  struct Unit {
    uint64_t dts;
    uint32_t pid;
    XP::CSlice<unsigned char> bytes;
  };
  std::vector<Unit> units;
  // A video frame lasts 3600 units of 90 kHz (40 ms); an AAC frame lasts 1920, which is 1024
  // samples at 48 kHz.
  for (size_t i = 0; i < vUnits.size(); ++i) units.push_back({dts0 + i * 3600 * 300, 256, vUnits[i]});
  for (size_t i = 0; i < aUnits.size(); ++i) units.push_back({dts0 + i * 1920 * 300, 257, aUnits[i]});
  // Stable, so that units with equal DTS, such as the first of each stream, keep video before
  // audio.
  std::stable_sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) { return a.dts < b.dts; });
  size_t next = 0;
  // The same unit is put again in the loop below, so the frame count at the end would be one too
  // high if this early one were kept.
  Vireo::AccessUnit early{Vireo::Pcr(dts0), Vireo::Pcr(dts0), vUnits[0]};
  generator.PutAccessUnit(256, early);  // before the first clock: dropped
  EXPECT_EQ(1u, generator.GetCounters().unitsWithoutClock);
  stc->UpdateClock(Vireo::Pcr(dts0), w0);
  generator.SetStc(4096, std::shared_ptr<const Vireo::Stc>(stc));
  // Three seconds of media plus 1.7 s, which lets the 1.5 s delay run out with 200 ms to spare.
  uint64_t end = w0 + 3000 * kMs + 1700 * kMs;
  for (uint64_t t = w0; t <= end; t += kMs) {
    now = t;
    // Hands over every unit due by t before producing for t. Units arrive only at their DTS on the
    // wall, so they can be on time only because the output runs behind by the delay.
    while (next < units.size() && w0 + (units[next].dts - dts0) <= t) {
      generator.PutAccessUnit(units[next].pid,
                              Vireo::AccessUnit(Vireo::Pcr(units[next].dts), Vireo::Pcr(units[next].dts), units[next].bytes));
      ++next;
    }
    generator.Produce(t);
  }
  Vireo::TsTransportGenerator::Counters_t counters = generator.GetCounters();
  EXPECT_EQ(0u, counters.lateUnits);
  EXPECT_EQ(0u, counters.unitsOverflow);
  std::vector<uint8_t> ts = output.bytes;
  {
    // The inner scope closes the file, so ffprobe later reads it complete.
    std::ofstream f(out, std::ios::binary);
    f.write(reinterpret_cast<const char*>(ts.data()), static_cast<std::streamsize>(ts.size()));
  }

  // Constant rate, PCR gaps, continuity and the send window, from the packets themselves.
  size_t packets = ts.size() / 188;
  // 4.7 s * 4000000 / 1504 = 12500 packets, null packets included.
  EXPECT_NEAR(static_cast<double>(packets), 4.7 * kRate / 1504.0, 2.0);
  std::map<uint16_t, int> cc;
  std::vector<std::pair<size_t, uint64_t>> pcrs;
  std::map<uint16_t, std::pair<size_t, uint64_t>> pesStart;  // PID -> (packet index, DTS)
  std::vector<std::tuple<uint16_t, size_t, size_t, uint64_t>> pes;  // pid, first, last, DTS
  std::map<uint16_t, size_t> lastPacket;
  unsigned int ccErrors = 0;
  for (size_t i = 0; i < packets; ++i) {
    const uint8_t* p = ts.data() + i * 188;
    ASSERT_EQ(0x47, p[0]);
    uint16_t pid = static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
    // Null packets carry no meaningful counter, but they still take up an index, and the timing
    // below relies on that.
    if (pid == 0x1FFF) continue;
    bool payload = p[3] & 0x10;
    bool adaptation = p[3] & 0x20;
    if (payload) {
      int c = p[3] & 0x0F;
      // The counter advances only on packets with payload. The first packet of a PID has nothing
      // to be compared with.
      if (cc.count(pid) && c != ((cc[pid] + 1) & 0x0F)) ++ccErrors;
      cc[pid] = c;
    }
    // A PCR needs at least 7 bytes of adaptation field: one of flags and six of PCR.
    if (adaptation && p[4] >= 7 && (p[5] & 0x10)) {
      EXPECT_EQ(256, pid) << "PCR on the video PID";
      pcrs.emplace_back(i, ReadPcr(p + 6));
    }
    if (pid == 256 || pid == 257) {
      const uint8_t* payloadStart = p + 4 + (adaptation ? 1 + p[4] : 0);
      if ((p[1] & 0x40) && payload) {
        // A unit's end is known only when the next one starts on its PID, so the last unit of each
        // stream is not checked.
        if (pesStart.count(pid)) pes.emplace_back(pid, pesStart[pid].first, lastPacket[pid], pesStart[pid].second);
        // With the DTS flag set, the DTS follows the 5-byte PTS that starts at offset 9; without
        // it the PTS serves as DTS.
        uint64_t dts = (payloadStart[7] & 0x40) ? ReadTimestamp(payloadStart + 14) : ReadTimestamp(payloadStart + 9);
        pesStart[pid] = {i, dts};
      }
      // Must come after the block above; otherwise the finished unit would seem to end at the
      // packet that starts the next one.
      if (payload) lastPacket[pid] = i;
    }
  }
  EXPECT_EQ(0u, ccErrors);
  ASSERT_GE(pcrs.size(), 100u);
  double maxGapMs = 0;
  for (size_t k = 1; k < pcrs.size(); ++k)
    maxGapMs = std::max(maxGapMs, (pcrs[k].second - pcrs[k - 1].second) / 27000.0);
  EXPECT_LE(maxGapMs, 21.0) << "PCR gaps within the 20 ms interval (a slot or two of tables aside)";
  // Bits sent between the first and last PCR, divided by the time those two PCRs span.
  double rate = (pcrs.back().first - pcrs.front().first) * 1504.0 * 27e6 / (pcrs.back().second - pcrs.front().second);
  EXPECT_NEAR(static_cast<double>(kRate), rate, kRate * 0.001) << "the set constant rate";
  auto pcrAt = [&](size_t index) {  // the PCR timeline at a packet, from the first PCR and the rate
    return static_cast<double>(pcrs.front().second) + (static_cast<double>(index) - pcrs.front().first) * 1504.0 * 27e6 / kRate;
  };
  unsigned int outside = 0;
  for (const auto& e : pes) {
    double dts = static_cast<double>(std::get<3>(e)) * 300;
    // The first packet may not precede DTS - 1500 ms, with one tick allowed for rounding, and the
    // last must come before the DTS. A unit with DTS 10 s has to fit between 8.5 s and 10 s.
    if (pcrAt(std::get<1>(e)) < dts - 1500 * 27000.0 - 1 || pcrAt(std::get<2>(e)) >= dts) ++outside;
  }
  EXPECT_GE(pes.size(), 200u);
  EXPECT_EQ(0u, outside) << "each unit leaves whole before its DTS and not before the delay ahead of it";

  int status = -1;
  std::string json = VireoStreamTest::RunAndRead(
      {"ffprobe", "-v", "error", "-show_programs", "-show_streams", "-of", "json", out}, &status);
  ASSERT_EQ(0, status);
  // Parsing without exceptions turns bad output into a discarded value, which the next check
  // reports along with the text.
  nlohmann::json info = nlohmann::json::parse(json, nullptr, false);
  ASSERT_FALSE(info.is_discarded()) << json;
  ASSERT_EQ(1u, info["programs"].size()) << json;
  const nlohmann::json& program = info["programs"][0];
  EXPECT_EQ(4096, program["program_num"].get<int>());
  EXPECT_EQ(256, program["pcr_pid"].get<int>());
  EXPECT_EQ("Service01", program["tags"]["service_name"].get<std::string>());
  EXPECT_EQ("norwick", program["tags"]["service_provider"].get<std::string>());
  std::map<std::string, std::string> streams;
  for (const nlohmann::json& s : program["streams"]) streams[s["id"].get<std::string>()] = s["codec_name"].get<std::string>();
  EXPECT_EQ((std::map<std::string, std::string>{{"0x100", "h264"}, {"0x101", "aac"}}), streams);
  std::string frames = VireoStreamTest::RunAndRead({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                                    "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", out});
  // Only the first line of the output is compared.
  EXPECT_EQ(std::to_string(vUnits.size()), frames.substr(0, frames.find_first_of("\r\n")));
}

TEST(TsTransportGeneratorTest, BadProgramMapsAreRefusedAndThePreviousStays) {
  std::atomic<uint64_t> now{1000};
  Vireo::TsTransportGenerator generator([&] { return now.load(); });
  ASSERT_TRUE(generator.PutProgramMap({{4096, TestProgram()}}));
  struct Case {
    const char* name;
    // One bad PID refuses the whole map: in the first case 300 is valid, but 7936 + 256 = 8192 is
    // one above the 13-bit maximum of 8191.
    std::vector<uint32_t> pids;
  } cases[] = {{"above the 13-bit range after the offset", {7936 + 256, 300}},
               {"0x1FFF", {0x1FFF}},
               {"below 0x0010", {0x000F}},
               {"twice", {300, 300}},
               {"the PMT's PID", {0x1000}},
               {"the SDT's PID", {0x0011}}};
  for (const Case& c : cases) {
    Vireo::Program p = TestProgram();
    p.streams.clear();
    for (uint32_t pid : c.pids) p.streams.push_back({pid, Vireo::Program::STREAM_TYPE_H264});
    EXPECT_FALSE(generator.PutProgramMap({{4096, p}})) << c.name;
  }
  // The previous map still holds: its PIDs take units, refused ones do not.
  auto stc = std::make_shared<Vireo::RealTimeStc>();
  stc->UpdateClock(Vireo::Pcr(0), now.load());
  // Clock and rate are both set before the units are put, so an unknown PID is the only reason
  // left to drop one.
  generator.SetStc(4096, std::shared_ptr<const Vireo::Stc>(stc));
  generator.SetBitrate(kRate);
  XP::CSlice<unsigned char> bytes(10);
  generator.PutAccessUnit(256, Vireo::AccessUnit(Vireo::Pcr(0), Vireo::Pcr(0), bytes));
  // PID 300 appeared only in refused maps. The count of 1 below shows that it was dropped and that
  // 256 was not.
  generator.PutAccessUnit(300, Vireo::AccessUnit(Vireo::Pcr(0), Vireo::Pcr(0), bytes));
  EXPECT_EQ(1u, generator.GetCounters().unitsUnknownPid);
  // At rate 0 units are dropped and counted.
  generator.SetBitrate(0);
  generator.PutAccessUnit(256, Vireo::AccessUnit(Vireo::Pcr(0), Vireo::Pcr(0), bytes));
  EXPECT_EQ(1u, generator.GetCounters().unitsWithoutRate);
}

TEST(TsTransportGeneratorTest, OwnThreadPacesInRealTime) {
  Vireo::TsTransportGenerator generator;
  Output output;
  generator.SubscribeTsPacket(output.Functor());
  // No units and no clock are supplied, so the packet count depends on the set rate alone.
  generator.SetBitrate(1504000);  // 1000 packets a second
  generator.PutProgramMap({{4096, TestProgram()}});
  auto start = std::chrono::steady_clock::now();
  generator.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  generator.Stop();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::lock_guard<std::mutex> guard(output.lock);
  double packets = static_cast<double>(output.stamps.size());
  // The bounds are wide because thread scheduling varies: for exactly 0.5 s they allow more than
  // 300 and fewer than 555 packets.
  EXPECT_GT(packets, 1000 * seconds * 0.6);
  EXPECT_LT(packets, 1000 * seconds * 1.1 + 5);
  // At this rate a packet lasts 1 ms, or 27000 ticks, so even packets sent in a burst after a late
  // wake-up must carry stamps a full slot apart.
  for (size_t i = 1; i < output.stamps.size(); ++i) ASSERT_GE(output.stamps[i] - output.stamps[i - 1], 27000u);
}

}  // namespace
