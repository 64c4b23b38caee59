// kestreld on the simulated board, as the run command starts it (kestrel-sim --udp), in a
// network namespace of the test's own: the test sends the unchanged packets of ffmpeg-made
// files, paced, to the board's UDP source, and reads the status lists through a framework
// client against ffprobe's view of each file: a first file, one with other programs (a PAT
// change), one with the first's programs and PIDs in another table version, then files of
// many programs and long tables (make-large-streams.sh), service names included and held
// steady, then silence.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "simboard/FpgaWindow.h"
#include "simboard/StreamSource.h"
#include "sysenv/SysPath.h"
#include "sysenv/testing/NetNamespace.h"
#include "sysenv/testing/SpawnInRoot.h"
#include "talon/CTalonClient.h"

// Runs the server end to end in a child network namespace and compares what a client reads with
// what ffprobe reported. RunScenario starts the launcher, then Sender loops a file's packets to
// the UDP port on its own thread while the main thread polls. Each poll builds a fresh Lists and
// compares it with the Programs that Probed made from the file's json. The selection checks run
// during the first file and leave auto seek set, which the later files depend on, so the order of
// the files matters.
extern char** environ;

namespace {

// The launcher gets this port through --udp and Sender sends to it on loopback, so both sides must
// use the same constant.
const uint16_t kPort = 5004;

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

typedef std::vector<uint8_t> Bytes;

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Sends the packets of the file playing now in a loop, 7 to a datagram, at the file's rate.
class Sender {
 public:
  Sender() : m_Thread([this] { Run(); }) {}
  ~Sender() {
    // Run sees the flag after its current burst and 5 ms sleep; the join then keeps the lock and
    // the other members alive until the thread is done with them.
    m_Stop = true;
    m_Thread.join();
  }
  // Only the pointer is kept, so the caller's buffer must live until the next Play. Run holds the
  // same lock for a whole burst, so once Play returns the previous buffer is no longer read. Null
  // makes the sender silent; a file starts at its first packet, even if it played before.
  void Play(const Bytes* file) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_File = file;
    m_At = 0;
  }

 private:
  void Run() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    while (!m_Stop) {
      {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_File && !m_File->empty()) {
          // The division drops an incomplete packet at the end of the file.
          const size_t packets = m_File->size() / 188;
          uint64_t rate = SimBoard::StreamSource::RateFromPcr(m_File->data(), packets);
          // Without this a file whose PCRs give no rate would go out at the minimum of 7 packets a
          // turn.
          if (rate == 0) rate = SimBoard::StreamSource::kDefaultRate;
          // 5 ms worth of packets, whole datagrams of up to 7.
          size_t due = std::max<size_t>(7, static_cast<size_t>(rate / 1504 / 200));
          // A packet is 1504 bits and there are 200 turns of 5 ms in a second. At 15,040,000 bit/s
          // that makes 10,000 packets a second and 50 a turn, sent as seven datagrams of 7 and one
          // of 1. The time spent sending is not taken off the sleep.
          while (due > 0) {
            if (m_At >= packets) m_At = 0;
            // Near the end of the file the datagram is cut short rather than read past the buffer;
            // with 3 packets left it carries 3, and the next one starts again at packet 0.
            const size_t n = std::min<size_t>({7, due, packets - m_At});
            sendto(fd, m_File->data() + m_At * 188, n * 188, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            m_At += n;
            due -= n;
          }
        }
      }
      // The sleep is outside the lock, which gives Play its chance to change the file between
      // bursts.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    close(fd);
  }

  std::mutex m_Lock;
  const Bytes* m_File = nullptr;
  size_t m_At = 0;
  std::atomic<bool> m_Stop{false};
  // Declared last because members are initialised in this order: the thread starts running at once
  // and uses the lock, the file pointer, the position and the stop flag.
  std::thread m_Thread;
};

struct Program {
  unsigned pmtPid = 0, pcrPid = 0;
  std::map<unsigned, int> video, audio;  // PID to codec code
  std::string name;                      // the service name (compared by Agree)
  // The name is left out, so the checks of the first three files do not depend on service names;
  // Agree compares them separately for the large files.
  bool operator==(const Program& o) const {
    return pmtPid == o.pmtPid && pcrPid == o.pcrPid && video == o.video && audio == o.audio;
  }
};
typedef std::map<unsigned, Program> Programs;

// A codec outside these three gives 0, so the list must then hold 0 for that PID for the
// comparison to pass.
int VideoCode(const std::string& codec) { return codec == "mpeg2video" ? 1 : codec == "h264" ? 2 : codec == "hevc" ? 3 : 0; }
int AudioCode(const std::string& codec) {
  return codec == "mp2" ? 1 : codec == "aac" ? 6 : codec == "ac3" ? 3 : codec == "eac3" ? 5 : 0;
}

// Turns ffprobe's json into the same shape that Lists builds, so the two can be compared directly.
// A program without a service_name tag keeps an empty name.
Programs Probed(const nlohmann::json& probe) {
  Programs programs;
  for (const nlohmann::json& p : probe["programs"]) {
    Program& program = programs[p["program_num"].get<unsigned>()];
    program.pmtPid = p["pmt_pid"];
    program.pcrPid = p["pcr_pid"];
    if (p.contains("tags") && p["tags"].contains("service_name")) program.name = p["tags"]["service_name"];
    for (const nlohmann::json& s : p["streams"]) {
      // The id is hexadecimal text and base 16 accepts its prefix: "0x100" gives 256, the decimal
      // form that the row ids use.
      const unsigned pid = std::stoul(s["id"].get<std::string>(), nullptr, 16);
      // Streams that are neither video nor audio are passed over, so their PIDs are expected in no
      // list.
      if (s["codec_type"] == "video") program.video[pid] = VideoCode(s["codec_name"]);
      if (s["codec_type"] == "audio") program.audio[pid] = AudioCode(s["codec_name"]);
    }
  }
  return programs;
}

// The lists as a framework client reads them.
struct Lists {
  Programs programs;
  std::map<unsigned, unsigned> servicePmtPids;  // siservicePmtPid by program
  std::set<std::string> bitrateRows;
  std::map<std::string, uint32_t> bitrates;
  std::string tsId, version;
  std::set<std::string> pmtVersions;

  // Reads all seven groups in one request and merges the rows by program number. A program is
  // created by whichever list names it first, so a stale row in SiVideo alone is enough to add a
  // program and make a comparison with ffprobe fail.
  explicit Lists(Talon::CTalonClient& client) {
    Talon::CParam names(Talon::PARAM_LIST);
    for (const char* l : {"PatInfo", "PatEntry", "PmtInfo", "SiService", "SiVideo", "SiAudio", "PidBitrate"})
      names.AddParam(Talon::CParam(l));
    const Talon::CParam all = client.ReadGroups("talon.uigate", names, Talon::COid(0), 0).Val();
    // Hands each row's id and values to the callback; a list that is not an object counts as
    // having no rows.
    auto rows = [&](const char* list, const std::function<void(const Talon::COid&, const Talon::CParam&)>& take) {
      const Talon::CParam& l = all[list];
      for (size_t i = 0; l.IsObject() && i < l.Length(); ++i) take(Talon::COid(l.GetKey(i)), l[i]);
    };
    tsId = all["PatInfo"][".1"]["patinfoTsId"].ToString();
    version = all["PatInfo"][".1"]["patinfoTableVersion"].ToString();
    rows("PatEntry", [&](const Talon::COid& r, const Talon::CParam& v) {
      // Digit 1 of the row id is the program number; in the video and audio lists digit 2 is the
      // PID.
      programs[r.GetDigitL(1)].pmtPid = v["patentryPid"].ToUInt32();
    });
    rows("SiService", [&](const Talon::COid& r, const Talon::CParam& v) {
      programs[r.GetDigitL(1)].pcrPid = v["siservicePcrPid"].ToUInt32();
      programs[r.GetDigitL(1)].name = v["siserviceName"].ToString();
      servicePmtPids[r.GetDigitL(1)] = v["siservicePmtPid"].ToUInt32();
    });
    rows("PmtInfo", [&](const Talon::COid&, const Talon::CParam& v) {
      // The set folds equal versions together, so a check against a single version shows both that
      // all PMT rows have it and that no older one is left.
      pmtVersions.insert(v["pmtinfoTableVersion"].ToString());
    });
    rows("SiVideo", [&](const Talon::COid& r, const Talon::CParam& v) {
      // The -1 given here equals none of the codes VideoCode returns (0 to 3), so it cannot pass
      // for a match.
      programs[r.GetDigitL(1)].video[r.GetDigitL(2)] = v["sivideoType"].ToInt32(-1);
    });
    rows("SiAudio", [&](const Talon::COid& r, const Talon::CParam& v) {
      programs[r.GetDigitL(1)].audio[r.GetDigitL(2)] = v["siaudioType"].ToInt32(-1);
    });
    rows("PidBitrate", [&](const Talon::COid& r, const Talon::CParam& v) {
      bitrateRows.insert(r.OidStr());
      bitrates[r.OidStr()] = v["pidbitrateBitrate"].ToUInt32();
    });
  }
};

// The bitrate rows the parser keeps for the programs.
std::set<std::string> BitrateRows(const Programs& programs) {
  // The two PIDs outside any program are expected even with no programs at all. A set is used
  // because PIDs repeat: program 1 with PMT 256, PCR and video both on 257 and audio on 258 adds
  // just .1.1.256, .1.1.257 and .1.1.258.
  std::set<std::string> rows = {".17", ".8187"};
  for (const auto& p : programs) {
    const std::string row = ".1." + std::to_string(p.first) + ".";
    rows.insert(row + std::to_string(p.second.pmtPid));
    rows.insert(row + std::to_string(p.second.pcrPid));
    for (const auto& v : p.second.video) rows.insert(row + std::to_string(v.first));
    for (const auto& a : p.second.audio) rows.insert(row + std::to_string(a.first));
  }
  return rows;
}

std::string Describe(const Programs& programs) {
  // Gives text for failure messages such as "1: pmt 256 pcr 257 video 257/2 audio 258/1; ", each
  // stream as PID/codec code.
  std::ostringstream text;
  for (const auto& p : programs) {
    text << p.first << ": pmt " << p.second.pmtPid << " pcr " << p.second.pcrPid << " video";
    for (const auto& v : p.second.video) text << " " << v.first << "/" << v.second;
    text << " audio";
    for (const auto& a : p.second.audio) text << " " << a.first << "/" << a.second;
    text << "; ";
  }
  return text.str();
}

// The lists hold what ffprobe reads: programs, PIDs, codecs, names and the PMT PID of each
// service, and the bitrate rows of exactly those PIDs.
bool Agree(const Lists& lists, const Programs& expected) {
  if (!(lists.programs == expected) || lists.bitrateRows != BitrateRows(expected)) return false;
  for (const auto& p : expected) {
    // Needs no check for the end: the programs were found equal above, so every expected number is
    // present. The PMT PIDs of the services come from another list and are checked for it.
    const auto listed = lists.programs.find(p.first);
    const auto pmt = lists.servicePmtPids.find(p.first);
    if (listed->second.name != p.second.name || pmt == lists.servicePmtPids.end() || pmt->second != p.second.pmtPid)
      return false;
  }
  return true;
}

std::string Names(const Programs& programs) {
  std::string text;
  for (const auto& p : programs) text += std::to_string(p.first) + " \"" + p.second.name + "\"; ";
  return text;
}

bool Eventually(const std::function<bool()>& ready, int seconds) {
  // Tries the condition until it holds or the time is up; the pause after a failed try keeps the
  // polling from loading the server that is being watched.
  return SysEnv::Testing::WaitUntil(
      [&] {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return false;
      },
      seconds * 1000);
}

// The selection variables as a framework client reads them, against ffprobe's program.
bool Selected(Talon::CTalonClient& client, unsigned number, const Program& p, std::string& seen) {
  auto var = [&](const char* label) { return client.ReadVar("talon.uigate", label, Talon::COid(1), true).Val().ToString(); };
  // Needed before the begin() calls below, which must not be dereferenced on an empty map. Such a
  // program can never count as selected.
  if (p.video.empty() || p.audio.empty()) return false;
  // The maps are ordered by PID, so the lowest video and audio PIDs are the ones expected: with
  // audio on 258 and 259 the selection must show 258.
  const std::map<std::string, std::string> want = {
      {"serviceselectionServiceName", p.name},
      {"serviceselectionServiceNum", std::to_string(number)},
      {"serviceselectionPcr", std::to_string(p.pcrPid)},
      {"serviceselectionVideo", std::to_string(p.video.begin()->first)},
      {"serviceselectionVideoCodecType", std::to_string(p.video.begin()->second)},
      {"serviceselectionAudio1", std::to_string(p.audio.begin()->first)},
      {"serviceselectionAudioCodecType", std::to_string(p.audio.begin()->second)}};
  seen.clear();
  bool same = true;
  // Goes on after a mismatch so that the failure message shows every variable, not just the first
  // wrong one.
  for (const auto& w : want) {
    const std::string value = var(w.first.c_str());
    seen += w.first + "=" + value + " ";
    same = same && value == w.second;
  }
  return same;
}

// A client locks program 2 by number, then by its SDT name, then asks for auto seek; each
// time the selection follows within one probe period (3 s), and the FPGA window shows the
// input stage in bypass: the stream entry of stream id 0 enabled last, smoothing path off.
void CheckSelection(Talon::CTalonClient& client, const Programs& expected) {
  // Without program 2 the at(2) calls below would throw. The assert leaves only this function;
  // RunScenario carries on with its files.
  ASSERT_TRUE(expected.count(2));
  const std::string user = "talon.uigate";
  const Talon::COid one(1);
  std::string seen;
  // The lock's mode and number are set before the selection mode, so the number is already there
  // when the selection is switched on.
  ASSERT_TRUE(client.SendOp(user, "servicelockLockMode", one, "2").Success());
  ASSERT_TRUE(client.SendOp(user, "servicelockServiceNum", one, "2").Success());
  ASSERT_TRUE(client.SendOp(user, "serviceselectionMode", one, "1").Success());
  EXPECT_TRUE(Eventually([&] { return Selected(client, 2, expected.at(2), seen); }, 4)) << "by number: " << seen;
  // Both locks aim at program 2, so the result of the lock by number would satisfy the next check
  // at once. With the number at 0 that check holds only after the server has selected the program
  // again.
  ASSERT_TRUE(client.SendOp(user, "serviceselectionServiceNum", one, "0").Success());
  ASSERT_TRUE(client.SendOp(user, "servicelockServiceName", one, expected.at(2).name).Success());
  ASSERT_TRUE(client.SendOp(user, "servicelockLockMode", one, "1").Success());
  EXPECT_TRUE(Eventually([&] { return Selected(client, 2, expected.at(2), seen); }, 4)) << "by name: " << seen;
  ASSERT_TRUE(client.SendOp(user, "serviceselectionMode", one, "3").Success());
  // The lowest program number stands for the PAT's first program here; the large files take it
  // from the order in the json instead.
  const unsigned first = expected.begin()->first;
  EXPECT_TRUE(Eventually([&] { return Selected(client, first, expected.at(first), seen); }, 4)) << "auto seek: " << seen;

  SimBoard::FpgaWindow window;
  ASSERT_TRUE(window.Open(SysEnv::Path(SimBoard::FpgaWindow::kSystemPath)));
  // Each start value is the opposite of what is expected below, so a read that leaves its variable
  // unchanged fails the check.
  uint32_t address = 1, enable = 0, smoothing = 1;
  window.Read(0xA52, address);
  window.Read(0xA54, enable);
  window.Read(0xAB0, smoothing);
  EXPECT_EQ(address & 0x1FF, 0u) << "the last entry written is the stream entry of stream id 0";
  EXPECT_EQ(enable & 1, 1u);
  EXPECT_EQ(smoothing, 0u);
}

// The whole run; its failures are the forked child's.
void RunScenario(const std::string& root, const std::string& streams) {
  const std::string out = root + "/launcher.out";
  const pid_t launcher = SysEnv::Testing::SpawnInRoot(
      {KESTREL_SIM_BINARY, "--root", root, "--build", KESTREL_BUILD_DIR, "--udp", std::to_string(kPort)}, root,
      out, out);
  ASSERT_GT(launcher, 0);
  // The wait also ends on the unclean message or when the launcher has exited, so a failed start
  // is reported at once instead of after 240 seconds. The assert below then tells the successful
  // ending from the others.
  const bool running = SysEnv::Testing::WaitUntil(
      [&] {
        const std::string text = Slurp(out);
        return text.find("the appliance runs") != std::string::npos || text.find("was not clean") != std::string::npos ||
               waitpid(launcher, nullptr, WNOHANG) == launcher;
      },
      240000);
  ASSERT_TRUE(running && Slurp(out).find("the appliance runs") != std::string::npos) << Slurp(out);
  // Has to come before CheckSelection, which finds the FPGA window through SysEnv::Path.
  SysEnv::SetRoot(root);
  Talon::CTalonClient client("talon.uigate", 10000);
  {
    // Lives only in this block: its destructor joins the sending thread before the check of the
    // silence begins.
    Sender sender;
    for (const char* name : {"first", "other", "again"}) {
      SCOPED_TRACE(name);
      const Bytes file = ReadFile(streams + "/" + name + ".ts");
      std::ifstream probeFile(streams + "/" + name + ".json");
      const Programs expected = Probed(nlohmann::json::parse(probeFile));
      // The PAT's own fields as the file carries them.
      const unsigned char* pat = nullptr;
      // Looks for a packet that starts a section on PID 0: byte 1 is 0x40 with the start flag
      // alone, and byte 2 is 0. Byte 4 is the pointer field, so the section begins at byte 5 plus
      // its value, at byte 5 when it is 0.
      for (size_t at = 0; at + 188 <= file.size() && !pat; at += 188)
        if (file[at + 1] == 0x40 && file[at + 2] == 0) pat = &file[at + 5 + file[at + 4]];
      ASSERT_NE(pat, nullptr);
      const std::string tsId = std::to_string((pat[3] << 8) | pat[4]);
      // The version is the five bits above the lowest one: 0xC3 shifted right gives 0x61, and the
      // mask leaves 1.
      const std::string version = std::to_string((pat[5] >> 1) & 0x1F);

      sender.Play(&file);
      const bool same = Eventually(
          [&] {
            Lists lists(client);
            // The PMT versions must be exactly the PAT's version, so each file has to carry one
            // version in all its tables. A PMT row left from the previous file keeps the check
            // from passing.
            return lists.programs == expected && lists.tsId == tsId && lists.version == version &&
                   lists.pmtVersions == std::set<std::string>{version} && lists.bitrateRows == BitrateRows(expected);
          },
          30);
      // Read again because the lists of the last try are gone with the lambda; this copy serves
      // only the message.
      Lists lists(client);
      EXPECT_TRUE(same) << "lists: " << Describe(lists.programs) << " ts id " << lists.tsId << " v" << lists.version
                        << "\nffprobe: " << Describe(expected) << " ts id " << tsId << " v" << version;
      // The stand-in's bitrates of the SDT PID and of every stream row, and the SDT in the filter.
      const bool measured = Eventually(
          [&] {
            Lists now(client);
            // Indexing a missing row gives 0, so a row that is not there yet counts as not
            // measured.
            bool all = now.bitrates[".17"] > 0;
            for (const auto& p : expected) {
              const std::string row = ".1." + std::to_string(p.first) + ".";
              for (const auto& v : p.second.video) all = all && now.bitrates[row + std::to_string(v.first)] > 0;
              for (const auto& a : p.second.audio) all = all && now.bitrates[row + std::to_string(a.first)] > 0;
            }
            const std::string status = Slurp(root + "/sim/board/table-capture.status");
            // The text must begin with these PIDs: the PAT, the CAT and the SDT in the first
            // slots.
            return all && status.find("primary: 0 1 17") == 0;
          },
          30);
      EXPECT_TRUE(measured) << Slurp(root + "/sim/board/table-capture.status");
      if (std::string(name) == "first") CheckSelection(client, expected);
      // The buffer is destroyed at the end of this turn, so the sender has to let go of it first.
      sender.Play(nullptr);
    }
    // Auto seek (the mode the selection checks left) takes the first program of the PAT.
    const std::string large = streams + "/large/";
    for (const char* name : {"sdt10", "moved", "bigpmt", "order", "many16", "many40"}) {
      SCOPED_TRACE(name);
      const Bytes file = ReadFile(large + name + ".ts");
      std::ifstream probeFile(large + name + ".json");
      const nlohmann::json probe = nlohmann::json::parse(probeFile);
      const Programs expected = Probed(probe);
      sender.Play(&file);
      const auto start = std::chrono::steady_clock::now();
      const bool listed = Eventually([&] { return Agree(Lists(client), expected); }, 30);
      const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      Lists lists(client);
      EXPECT_TRUE(listed) << "lists: " << Describe(lists.programs) << Names(lists.programs)
                          << "\nffprobe: " << Describe(expected) << Names(expected);
      // The time is only printed; the limit that can fail the test is the 30 seconds above.
      std::printf("%s: %zu programs listed after %.1f s\n", name, expected.size(), took);
      std::fflush(stdout);
      // Once complete the lists hold still: no loss time-out clears them while the file plays.
      bool steady = listed;
      // Twenty checks half a second apart watch the lists for at least 10 seconds and stop at the
      // first difference. They are skipped if the lists never became complete.
      for (int i = 0; i < 20 && steady; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        steady = Agree(Lists(client), expected);
      }
      EXPECT_TRUE(steady) << "lists: " << Describe(Lists(client).programs);
      // Taken from the json because the map sorts by number: for programs listed as 5, 2 this
      // gives 5, where expected.begin() would give 2.
      const std::string first = std::to_string(probe["programs"][0]["program_num"].get<unsigned>());
      std::string seen;
      EXPECT_TRUE(Eventually(
          [&] {
            seen = client.ReadVar("talon.uigate", "serviceselectionServiceNum", Talon::COid(1), true).Val().ToString();
            return seen == first;
          },
          5))
          << "auto seek took " << seen << ", the PAT's first is " << first;
      sender.Play(nullptr);
    }
  }
  // Silence: after the timeouts the PAT reads -1 and the programs are gone.
  const bool cleared = Eventually(
      [&] {
        Lists lists(client);
        // With no programs left only the two fixed bitrate rows may remain, the same set that
        // BitrateRows gives for an empty map.
        return lists.tsId == "-1" && lists.programs.empty() && lists.bitrateRows == std::set<std::string>{".17", ".8187"};
      },
      40);
  EXPECT_TRUE(cleared) << Describe(Lists(client).programs);

  // The launcher is stopped before its output is read for the last time, because the exit status
  // line and a leak report are written only at the end.
  EXPECT_EQ(SysEnv::Testing::StopSpawned(launcher, 60000), 0) << Slurp(out);
  const std::string output = Slurp(out);
  EXPECT_NE(output.find("kestreld exited with status 0"), std::string::npos) << output;
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
    EXPECT_EQ(output.find(report), std::string::npos) << output;
}

}  // namespace

TEST(TableRoadRunTest, StatusListsFollowWhatTheBoardReceives) {
  const std::string streams = TABLE_ROAD_STREAMS_DIR;
  if (!std::filesystem::exists(streams + "/first.json")) GTEST_SKIP() << "no run streams (ffmpeg missing)";
  char dir[] = "/tmp/trXXXXXX";
  // Replaces the X characters in the array itself, so dir must be a writable array and holds the
  // final name afterwards.
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string root = dir;
  const int rc = SysEnv::Testing::RunInFreshNetNamespace([&] {
    RunScenario(root, streams);
    // Assertion failures in the child are not known to the parent's gtest, so they travel back as
    // the exit code.
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  // Done before the skip below, so the temporary root is removed on that path too.
  std::filesystem::remove_all(root);
  if (rc == SysEnv::Testing::kNetNamespaceRefused) GTEST_SKIP() << "no network namespace";
  EXPECT_EQ(rc, 0) << "the run failed (see above)";
}
