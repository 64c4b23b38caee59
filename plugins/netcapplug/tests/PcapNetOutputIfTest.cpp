// The raw frame output: lateness against the time-out on an injected clock, a missing
// interface, draining at destruction, and, in a namespace of the test's own, frames injected
// on eth0 as tcpdump sees them on eth1, a link going down, and reconfiguration under load.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "NetcapTestSupport.h"
#include "PcapNetOutputIf.h"
#include "Time.h"
#include "TestSupport.h"
#include "sysenv/testing/NetNamespace.h"

namespace {

using NetcapTest::Checks;
using NetcapTest::PrintCapture;

Vireo::EthFrame Frame(const std::vector<uint8_t>& bytes, uint64_t stamp) {
  XP::CSlice<unsigned char> buffer = XP::CSlice<unsigned char>::Clone(bytes.data(), static_cast<unsigned int>(bytes.size()));
  return Vireo::EthFrame(buffer, stamp);
}

struct ManualClock {
  std::atomic<uint64_t> now{1000000};
  Vireo::PreciseScheduler::Clock_t Fn() {
    return [this] { return now.load(); };
  }
};

struct StateLog {
  std::mutex lock;
  std::vector<int> states;
  void On(Vireo::NetOutputIf::ConfigState_e s) {
    std::lock_guard<std::mutex> g(lock);
    states.push_back(static_cast<int>(s));
  }
  std::vector<int> Get() {
    std::lock_guard<std::mutex> g(lock);
    return states;
  }
};

struct Counter {
  std::atomic<unsigned int> count{0};
  void Hit() { count.fetch_add(1); }
};

}  // namespace

TEST(PcapNetOutputIfTest, LatenessUpToTheTimeoutSendsOneMoreMicrosecondOverflows) {
  struct Case_t {
    uint64_t timeout;
    uint64_t lateness;
    unsigned int overflows;
  };
  const Case_t cases[] = {{10000, 0, 0}, {10000, 10000, 0}, {10000, 10001, 1}, {0, 0, 0}, {0, 1, 1},
                          {10000000, 10000000, 0}, {10000000, 10000001, 1}};
  for (const Case_t& c : cases) {
    ManualClock clock;
    Vireo::PreciseScheduler scheduler(clock.Fn(), false);
    PcapNetOutputIf output(scheduler);
    Counter overflows;
    auto functor = XP::INTERNAL::GetFunctorFactory(&Counter::Hit).Bind<&Counter::Hit>(&overflows);
    output.SubscribeOutputOverflow(functor);
    output.SetTimeout(c.timeout);
    const uint64_t stamp = clock.now + 500;
    output.SendFrame(Frame(NetcapTest::MakeFrame(60, 1), stamp));
    EXPECT_EQ(output.GetPendingFrames(), 1u);
    clock.now = stamp + c.lateness;
    EXPECT_EQ(scheduler.RunDue(), 1u);
    EXPECT_EQ(overflows.count.load(), c.overflows) << "timeout " << c.timeout << " lateness " << c.lateness;
    EXPECT_EQ(output.GetPendingFrames(), 0u);
    output.UnsubscribeOutputOverflow(functor);
  }
}

TEST(PcapNetOutputIfTest, MissingInterfaceReportsThenDropsFramesSilently) {
  PrintCapture printed;
  ManualClock clock;
  Vireo::PreciseScheduler scheduler(clock.Fn(), false);
  StateLog log;
  auto onState = XP::INTERNAL::GetFunctorFactory(&StateLog::On).Bind<&StateLog::On>(&log);
  {
    PcapNetOutputIf output(scheduler);
    output.SubscribeConfigState(onState);
    output.ConfigureIf("nosuch9");
    EXPECT_FALSE(output.IsOpen());
    EXPECT_EQ(printed.Count("Failed to open port for transmitting: "), 1u);
    EXPECT_EQ(log.Get(), (std::vector<int>{1, 1, 0}));  // at subscription, then 1 and 0
    printed.Clear();
    Counter overflows;
    output.SubscribeOutputOverflow(XP::INTERNAL::GetFunctorFactory(&Counter::Hit).Bind<&Counter::Hit>(&overflows));
    for (int i = 0; i < 5; ++i) output.SendFrame(Frame(NetcapTest::MakeFrame(60, i), clock.now + 10));
    EXPECT_EQ(output.GetPendingFrames(), 5u);
    clock.now += 10;
    EXPECT_EQ(scheduler.RunDue(), 5u);
    EXPECT_EQ(output.GetPendingFrames(), 0u);
    EXPECT_EQ(overflows.count.load(), 0u);
    EXPECT_TRUE(printed.Lines().empty());
    // A name that is not a plain interface name is refused before libpcap sees it.
    output.ConfigureIf("../eth0");
    EXPECT_EQ(printed.Count("Failed to open port for transmitting: "), 1u);
    output.UnsubscribeConfigState(onState);
  }
}

TEST(PcapNetOutputIfTest, DestructionReportsStateTwoThenWaitsForScheduledFrames) {
  Vireo::PreciseScheduler scheduler;  // real clock, own thread
  StateLog log;
  Counter overflows;
  unsigned int seenAtClose = 99;
  struct Probe {
    StateLog* log;
    Counter* overflows;
    unsigned int* seen;
    void On(Vireo::NetOutputIf::ConfigState_e s) {
      if (s == Vireo::NetOutputIf::ConfigStateClosed) *seen = overflows->count.load();
      log->On(s);
    }
  } probe{&log, &overflows, &seenAtClose};
  const unsigned int kFrames = 20;
  uint64_t start = 0;
  {
    PcapNetOutputIf output(scheduler);
    output.SetTimeout(0);  // every frame late: each raises one overflow when its time comes
    output.SubscribeOutputOverflow(XP::INTERNAL::GetFunctorFactory(&Counter::Hit).Bind<&Counter::Hit>(&overflows));
    output.SubscribeConfigState(XP::INTERNAL::GetFunctorFactory(&Probe::On).Bind<&Probe::On>(&probe));
    start = XP::Time::GetTicks1M() + 300000;
    for (unsigned int i = 0; i < kFrames; ++i) output.SendFrame(Frame(NetcapTest::MakeFrame(60, i), start + i * 1000));
  }
  // The destructor returned only once the last frame's time had come and gone.
  EXPECT_GE(XP::Time::GetTicks1M(), start + (kFrames - 1) * 1000);
  EXPECT_EQ(seenAtClose, 0u);  // state 2 came before any scheduled frame ran
  // A frame the scheduler runs exactly on time (lateness 0) is not late, so count at most
  // every frame; nothing may run after the destructor returned.
  const unsigned int atReturn = overflows.count.load();
  EXPECT_GE(atReturn, kFrames / 2);
  EXPECT_LE(atReturn, kFrames);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(overflows.count.load(), atReturn);
  EXPECT_EQ(log.Get().back(), 2);
}

TEST(PcapNetOutputIfTest, FramesLeaveUnchangedAndInOrder) {
  if (!VireoStreamTest::HaveProgram("tcpdump") || !VireoStreamTest::HaveProgram("tshark"))
    GTEST_SKIP() << "tcpdump or tshark is not installed";
  VireoStreamTest::TempDir dir;
  const std::string capture = dir.Path() + "/eth1.pcap";
  const unsigned int kFrames = 200;
  int rc = NetcapTest::RunWithVethPair([&] {
    Checks check;
    std::vector<char*> args;
    std::vector<std::string> argv = {"tcpdump", "-i", "eth1", "-U", "-w", capture, "-Z", "root", "-c",
                                     std::to_string(kFrames), "ether src 02:00:00:00:00:01"};
    for (std::string& a : argv) args.push_back(&a[0]);
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "tcpdump", nullptr, nullptr, args.data(), ::environ) != 0) return 1;
    // tcpdump writes the file header once it listens.
    for (int i = 0; i < 500; ++i) {
      std::ifstream f(capture, std::ios::binary | std::ios::ate);
      if (f && f.tellg() >= 24) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<std::vector<uint8_t>> sent;
    {
      PcapNetOutputIf output;  // the process's scheduler, as the server uses it
      output.ConfigureIf("eth0");
      // The server's time-out: a loaded machine may run the first frames late, not drop them.
      output.SetTimeout(10000000);
      check.Expect(output.IsOpen(), "eth0 opened");
      const uint64_t start = XP::Time::GetTicks1M() + 20000;
      for (unsigned int i = 0; i < kFrames; ++i) {
        sent.push_back(NetcapTest::MakeFrame(60 + (i * 37) % 1400, i));
        output.SendFrame(Frame(sent.back(), start + i * 200));
      }
    }  // the destructor drains
    int status = 0;
    for (int i = 0; i < 1000 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (::waitpid(pid, &status, WNOHANG) == 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, &status, 0);
    }
    std::string hex = VireoStreamTest::RunAndRead({"tshark", "-r", capture, "-T", "fields", "-e", "frame.len"});
    std::vector<std::string> lens;
    size_t at = 0;
    while (at < hex.size()) {
      size_t nl = hex.find('\n', at);
      if (nl == std::string::npos) nl = hex.size();
      if (nl > at) lens.push_back(hex.substr(at, nl - at));
      at = nl + 1;
    }
    check.Expect(lens.size() == kFrames, "tshark read " + std::to_string(lens.size()) + " frames");
    // Byte-exact, in order: compare the file's records with what was sent.
    std::ifstream f(capture, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t off = 24;
    for (unsigned int i = 0; i < sent.size() && off + 16 <= file.size(); ++i) {
      uint32_t caplen = file[off + 8] | file[off + 9] << 8 | file[off + 10] << 16 | static_cast<uint32_t>(file[off + 11]) << 24;
      std::vector<uint8_t> got(file.begin() + off + 16, file.begin() + off + 16 + caplen);
      if (!check.Expect(got == sent[i], "frame " + std::to_string(i) + " arrived unchanged")) break;
      off += 16 + caplen;
    }
    return check.failures;
  });
  if (rc == SysEnv::Testing::kNetNamespaceRefused) GTEST_SKIP() << "no network namespace";
  EXPECT_EQ(rc, 0);
}

TEST(PcapNetOutputIfTest, LinkDownFailsEachFrameOnceAndReopenReplacesTheHandle) {
  int rc = NetcapTest::RunWithVethPair([&] {
    Checks check;
    PrintCapture printed;
    ManualClock clock;
    Vireo::PreciseScheduler scheduler(clock.Fn(), false);
    PcapNetOutputIf output(scheduler);
    output.ConfigureIf("eth0");
    output.ConfigureIf("eth0");  // the first handle is closed, not leaked
    std::ifstream packet("/proc/self/net/packet");
    std::string line;
    unsigned int sockets = 0;
    while (std::getline(packet, line)) ++sockets;
    check.Expect(sockets == 2, "one packet socket open after two configurations (" + std::to_string(sockets - 1) + ")");
    output.SendFrame(Frame(NetcapTest::MakeFrame(60, 1), clock.now));
    scheduler.RunDue();
    check.Expect(printed.Count("Failed to transmit data.") == 0, "sent while up");
    SysEnv::Testing::RunCommand({"ip", "link", "set", "eth0", "down"});
    for (int i = 0; i < 3; ++i) output.SendFrame(Frame(NetcapTest::MakeFrame(60, i), clock.now));
    scheduler.RunDue();
    check.Expect(printed.Count("Failed to transmit data.") == 3, "one message per frame, no retry (" +
                                                                     std::to_string(printed.Count("Failed to transmit data.")) + ")");
    check.Expect(output.GetPendingFrames() == 0, "nothing pending");
    return check.failures;
  });
  if (rc == SysEnv::Testing::kNetNamespaceRefused) GTEST_SKIP() << "no network namespace";
  EXPECT_EQ(rc, 0);
}

TEST(PcapNetOutputIfTest, ReconfigurationWhileAnotherThreadSendsNeverInjectsOnAClosedHandle) {
  int rc = NetcapTest::RunWithVethPair([&] {
    Checks check;
    PcapNetOutputIf output;
    output.ConfigureIf("eth0");
    std::atomic<bool> stop{false};
    std::atomic<unsigned int> sent{0};
    std::thread feeder([&] {
      const std::vector<uint8_t> bytes = NetcapTest::MakeFrame(1358, 7);
      while (!stop.load()) {
        // As the server's feeder: stop on state 1, go on at 0. Its last frames race with
        // the drain's end and the handle's replacement.
        if (output.GetConfigState() != Vireo::NetOutputIf::ConfigStateConfigured) {
          std::this_thread::yield();
          continue;
        }
        output.SendFrame(Frame(bytes, XP::Time::GetTicks1M()));
        sent.fetch_add(1);
      }
    });
    // Each reconfiguration waits (bounded) until the feeder has sent on the handle before it, so
    // the race is exercised even when a loaded machine runs the feeder rarely.
    for (int i = 0; i < 30; ++i) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      const unsigned int before = sent.load();
      while (sent.load() == before && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      output.ConfigureIf(i % 2 ? "eth0" : "eth1");
    }
    stop = true;
    feeder.join();
    check.Expect(sent.load() > 0, "frames were sent");
    return check.failures;
  });
  if (rc == SysEnv::Testing::kNetNamespaceRefused) GTEST_SKIP() << "no network namespace";
  EXPECT_EQ(rc, 0);
}
