// The selector over ffmpeg's three-program stream, whose tables the real parser turns into
// the status lists: selection by number, by name, by PID lock and auto seek publish what
// ffprobe says of each program; and the items as they reach the far end of the A/V link,
// the link's own adapter on a pty pair.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "link/CUartAdapter.h"
#include "LinkPtyFixture.h"
#include "SelectorFixture.h"

using namespace SelectorTest;

namespace {

int VideoCode(const std::string& codec) {
  return codec == "mpeg2video" ? 1 : codec == "h264" ? 2 : codec == "hevc" ? 3 : 0;
}
int AudioCode(const std::string& codec) {
  return codec == "mp2" ? 1 : codec == "aac" ? 6 : codec == "ac3" ? 3 : codec == "eac3" ? 5 : 0;
}

struct Probed {
  unsigned number, pcr, video = 0, audio = 0;
  int videoType = 0, audioType = 0;
  std::string name;
};

class StreamTest : public SelectorFixture {
 protected:
  bool Load(std::vector<Probed>& programs) {
    const std::string base = std::string(VIREO_TEST_STREAMS_DIR) + "/three";
    std::ifstream json(base + ".json");
    if (!json) return false;
    const nlohmann::json probe = nlohmann::json::parse(json);
    for (const nlohmann::json& p : probe["programs"]) {
      Probed program;
      program.number = p["program_num"];
      program.pcr = p["pcr_pid"];
      program.name = p["tags"]["service_name"];
      for (const nlohmann::json& s : p["streams"]) {
        const unsigned pid = std::stoul(s["id"].get<std::string>(), nullptr, 16);
        if (s["codec_type"] == "video") {
          program.video = pid;
          program.videoType = VideoCode(s["codec_name"]);
        }
        if (s["codec_type"] == "audio") {
          program.audio = pid;
          program.audioType = AudioCode(s["codec_name"]);
        }
      }
      programs.push_back(program);
    }
    Feed(VireoTest::ReadTsFile(base + ".ts"));
    return !programs.empty();
  }
  void ExpectSelected(const Probed& p) {
    EXPECT_EQ(Var("serviceselectionServiceName"), p.name);
    EXPECT_EQ(Var("serviceselectionServiceNum"), std::to_string(p.number));
    EXPECT_EQ(Var("serviceselectionPcr"), std::to_string(p.pcr));
    EXPECT_EQ(Var("serviceselectionVideo"), std::to_string(p.video));
    EXPECT_EQ(Var("serviceselectionVideoCodecType"), std::to_string(p.videoType));
    EXPECT_EQ(Var("serviceselectionAudio1"), std::to_string(p.audio));
    EXPECT_EQ(Var("serviceselectionAudioCodecType"), std::to_string(p.audioType));
  }
};

TEST_F(StreamTest, EverySelectionPublishesWhatFfprobeSaysOfTheProgram) {
  MakeSelector();
  std::vector<Probed> programs;
  if (!Load(programs)) GTEST_SKIP() << "no ffmpeg streams";
  ASSERT_EQ(programs.size(), 3u);
  for (const Probed& p : programs) {
    SCOPED_TRACE(p.name);
    Store("serviceselectionServiceName", COid(1), "N/A");
    S().UpdateServiceNum(p.number);
    ExpectSelected(p);
    Store("serviceselectionServiceNum", COid(1), "0");
    S().UpdateServiceName(p.name);
    ExpectSelected(p);
    Store("serviceselectionServiceName", COid(1), "N/A");
    Store("pidlockPcrPid", COid(1), std::to_string(p.pcr));
    Store("pidlockVideoPid", COid(1), std::to_string(p.video));
    Store("pidlockVideoType", COid(1), "0");
    Store("audiopidlockPid", COid(1, 1), std::to_string(p.audio));
    Store("audiopidlockType", COid(1, 1), "0");
    S().UpdateServicePidLock();
    ExpectSelected(p);
  }
  // Auto seek: the first service of the PAT in the engine's row order.
  S().UpdateServiceAutoSeek();
  ExpectSelected(programs.front());
}

// The pty pair's ends under the path root: the A/V interface's own adapter opens
// "/dev/ttyUL2", the far end "/dev/ttyPEER".
class LinkEndTest : public StreamTest {
 protected:
  void PrepareLink() override {
    m_ownLink = true;
    if (!SysEnv::Testing::HaveProgram("socat")) GTEST_SKIP() << "socat is not installed";
    mkdir((m_root + "/dev").c_str(), 0700);
    std::vector<std::string> args = {"socat", "pty,raw,echo=0,link=" + SysEnv::Path("/dev/ttyUL2"),
                                     "pty,raw,echo=0,link=" + SysEnv::Path("/dev/ttyPEER")};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    m_socat = fork();
    ASSERT_GE(m_socat, 0);
    if (m_socat == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      execvp("socat", argv.data());
      _exit(127);
    }
    for (int i = 0; i < 500; ++i) {
      struct stat st;
      if (lstat(SysEnv::Path("/dev/ttyUL2").c_str(), &st) == 0 && lstat(SysEnv::Path("/dev/ttyPEER").c_str(), &st) == 0)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "socat did not create the line";
  }
  void TearDown() override {
    if (m_peer) m_peer->TerminateReceiveOps();
    StreamTest::TearDown();
    m_peer.reset();
    if (m_socat > 0) {
      kill(m_socat, SIGTERM);
      waitpid(m_socat, nullptr, 0);
    }
  }
  // The operations the far end decoded after the interface's first ready check and its end.
  std::vector<std::string> FarEnd(size_t count) {
    std::vector<std::string> ops;
    m_handler.WaitFor(count + 2);
    for (const XP::CSharedPtr<SsOp>& op : m_handler.Ops()) {
      HisiAvTest::Bytes record;
      op->GetSerializedOp(record);
      ops.push_back(Describe(record));
    }
    ops.erase(ops.begin(), ops.begin() + std::min<size_t>(2, ops.size()));
    return ops;
  }
  pid_t m_socat = -1;
  std::unique_ptr<CUartAdapter> m_peer;
  RecordingHandler m_handler;
};

TEST_F(LinkEndTest, EachItemArrivesAsASetOfIndexOneClosedByItsOwnEnd) {
  m_peer.reset(new CUartAdapter("/dev/ttyPEER"));
  ASSERT_TRUE(m_peer->RegisterOpHandler(&m_handler));
  ASSERT_TRUE(m_peer->StartReceiveOps());
  // The interface asks the SoC to report ready at once; that pair goes first.
  ASSERT_TRUE(m_handler.WaitFor(2));
  MakeSelector();
  std::vector<Program> programs = ThreePrograms();
  programs.push_back({5, 0x1004, 0x500, {{0x06, 0x500, {}}}, "Data only"});
  FeedTables(programs);
  S().UpdateServiceNum(2);
  S().UpdateServiceName("Data only");
  const std::vector<std::string> expected = {
      "247=Two", "End", "248=2", "End", "243=512", "End", "244=512", "End", "241=1", "End", "245=513", "End",
      "242=1", "End", "247=Data only", "End", "248=5", "End", "243=1280", "End", "244=0", "End", "241=0", "End",
      "245=0", "End", "242=0", "End", "247=N/A", "End", "248=0", "End"};
  EXPECT_EQ(FarEnd(expected.size()), expected);
}

}  // namespace
