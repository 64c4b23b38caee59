// The capture input: its filter texts, and in a namespace of the test's own (veth eth0/eth1,
// MTU 1600): delivery up to 1522 bytes, refused configurations that keep the old ones, one
// reader thread, and the adapter vanishing and coming back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NetcapTestSupport.h"
#include "PcapNetInputIf.h"
#include "PcapNetOutputIf.h"
#include "Time.h"
#include "sysenv/testing/NetNamespace.h"

namespace {

using NetcapTest::Checks;
using NetcapTest::PrintCapture;

// Gathers what the input delivers. On can run on another thread while the test polls Size, so the
// lock covers both vectors. They grow together: stamps[i] belongs to frames[i].
struct Collector {
  std::mutex lock;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint64_t> stamps;
  void On(const Vireo::EthFrame& frame) {
    std::lock_guard<std::mutex> g(lock);
    const XP::CSlice<unsigned char>& d = frame.GetData();
    frames.emplace_back(d.GetBegin(), d.GetEnd());
    stamps.push_back(frame.GetTimestamp());
  }
  size_t Size() {
    std::lock_guard<std::mutex> g(lock);
    return frames.size();
  }
  // Polls every 10 ms, so the default allows 500 rounds, about 5 s, and returns as soon as n
  // frames are there. It goes through Size because the lock isn't recursive and On needs it
  // between polls.
  bool WaitFor(size_t n, int ms = 5000) {
    for (int i = 0; i < ms / 10 && Size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Size() >= n;
  }
};

void Send(PcapNetOutputIf& output, const std::vector<std::vector<uint8_t>>& frames) {
  // All frames get the present time as their stamp, so they are due at once. An old stamp could
  // exceed the output's time-out, and the frame would be dropped instead of sent.
  uint64_t now = XP::Time::GetTicks1M();
  for (const std::vector<uint8_t>& f : frames) {
    // The scheduler keeps a share of the buffer after SendFrame returns, so each frame gets a
    // buffer of its own instead of pointing into the caller's vector.
    XP::CSlice<unsigned char> buffer = XP::CSlice<unsigned char>::Clone(f.data(), static_cast<unsigned int>(f.size()));
    output.SendFrame(Vireo::EthFrame(buffer, now));
  }
}

// The larger MTU is needed on both ends: a 1522-byte frame carries 1508 bytes behind its Ethernet
// header, more than the usual 1500, and the 1523-byte one must also get across to be refused by
// the input.
bool MakeVethPair() {
  using namespace SysEnv::Testing;
  if (RunCommand({"ip", "link", "add", "eth0", "mtu", "1600", "type", "veth", "peer", "name", "eth1", "mtu", "1600"}) != 0)
    return false;
  return BringInterfaceUp("eth0") && BringInterfaceUp("eth1");
}

}  // namespace

TEST(PcapNetInputIfTest, FilterExpressions) {
  struct Case_t {
    const char* address;
    unsigned int port;
    const char* filter;
  } cases[] = {
      {"239.1.2.3", 1234, "dst host 239.1.2.3 && dst port 1234"},
      {"0.0.0.0", 5000, "dst port 5000"},
      {"0.0.0.0", 0, ""},
      {"10.0.0.72", 0, "dst host 10.0.0.72"},
      {"227.11.22.33", 1234, "dst host 227.11.22.33 && dst port 1234"},
  };
  for (const Case_t& c : cases)
    EXPECT_EQ(PcapNetInputIf::GenerateFilterExpression(XP::CIpAddress(c.address), c.port), c.filter) << c.address;
}

TEST(PcapNetInputIfTest, DeliversUpTo1522BytesAndSurvivesTheAdapterVanishing) {
  // A googletest failure in the forked child wouldn't reach this process, so the body counts
  // failures in Checks and returns them as rc.
  int rc = SysEnv::Testing::RunInFreshNetNamespace([&] {
    Checks check;
    if (!MakeVethPair()) return SysEnv::Testing::kNetNamespaceRefused;
    // Receive offload can merge packets before the capture sees them, which would upset the sizes
    // and counts below. The result is ignored, so a system without ethtool still runs the test.
    SysEnv::Testing::RunCommand({"ethtool", "-K", "eth1", "gro", "off"});
    PrintCapture printed;
    Collector got;
    PcapNetInputIf input;
    input.Subscribe(XP::INTERNAL::GetFunctorFactory(&Collector::On).Bind<&Collector::On>(&got));
    check.Expect(input.Configure("eth1", XP::CIpAddress("10.9.0.2"), 5000), "eth1 configured");
    input.Start();
    // Starting twice must not create a second reader. The pause after the loop gives such a thread
    // time to take its name before the count.
    input.Start();
    // The reader names itself once it runs.
    for (int i = 0; i < 200 && NetcapTest::CountThreads("Vireo-PcapInIf") == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    check.Expect(NetcapTest::CountThreads("Vireo-PcapInIf") == 1, "one reader thread");

    PcapNetOutputIf output;
    output.ConfigureIf("eth0");
    // Wait for the capture to run: counters read from an open handle.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Frame 1 passes, frame 2 matches the filter but is one byte too long, frame 3 is just within
    // the limit, and frames 4 and 5 miss the filter by port and by address. Two are left, at
    // indexes 0 and 2.
    const std::vector<std::vector<uint8_t>> frames = {
        NetcapTest::MakeFrame(60, 1), NetcapTest::MakeFrame(1523, 2), NetcapTest::MakeFrame(1522, 3),
        NetcapTest::MakeFrame(100, 4, "10.9.0.2", 6000), NetcapTest::MakeFrame(100, 5, "10.9.0.3", 5000)};
    Send(output, frames);
    check.Expect(got.WaitFor(2), "two frames delivered");
    // WaitFor returns at the second frame, so this leaves time for an unwanted third to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    check.Expect(got.Size() == 2, "only the frames the filter keeps, up to 1522 bytes (" + std::to_string(got.Size()) + ")");
    if (got.Size() >= 2) {
      check.Expect(got.frames[0] == frames[0] && got.frames[1] == frames[2], "bytes unchanged");
      check.Expect(got.stamps[0] > 0 && got.stamps[1] >= got.stamps[0], "capture times");
    }
    check.Expect(printed.Count("Error reading packet from interface. Invalid packet size.") == 1, "1523 bytes refused");
    Vireo::NetInputIf::Counters_t counters = input.GetCounters();
    // The refused 1523-byte frame isn't counted: 60 + 1522 makes 1582 bytes in 2 packets.
    check.Expect(counters.packets == 2 && counters.bytes == 60 + 1522 && counters.dropped == 0,
                 "counters " + std::to_string(counters.packets) + "/" + std::to_string(counters.bytes));

    // Refused configurations keep the old name and the old filter.
    printed.Clear();
    check.Expect(!input.Configure("nosuch0", XP::CIpAddress("10.9.0.2"), 5000), "unknown name refused");
    check.Expect(printed.Count("The selected interface could not be found.") == 1, "its message");
    // 70000 is above 65535, the highest port, so the filter text can't be compiled.
    check.Expect(!input.Configure("eth1", XP::CIpAddress("10.9.0.2"), 70000), "bad filter refused");
    check.Expect(printed.Count("Couldn't install filter dst host 10.9.0.2 && dst port 70000: ") == 1, "its message");

    // The adapter goes: a message a second; it comes back: delivery resumes, counters from 0.
    printed.Clear();
    // Deleting one end of a veth pair removes the other too, so eth1 disappears under the running
    // capture.
    SysEnv::Testing::RunCommand({"ip", "link", "del", "eth0"});
    std::this_thread::sleep_for(std::chrono::milliseconds(2600));
    unsigned int failures = printed.Count("Failed to activate") + printed.Count("Failed to open interface");
    // 2.6 s at one message a second gives two or three; a fourth is tolerated for timing.
    check.Expect(failures >= 2 && failures <= 4, "a message each second (" + std::to_string(failures) + ")");
    check.Expect(MakeVethPair(), "veth pair made again");
    SysEnv::Testing::RunCommand({"ethtool", "-K", "eth1", "gro", "off"});
    // The new eth0 is another interface with the same name, so the output has to be opened on it
    // again, while the input must recover by itself.
    output.ConfigureIf("eth0");
    bool reopened = false;
    // Frames sent before the reader has reopened eth1 are lost, so a new one goes out each round
    // until one arrives. Fifty rounds of 100 ms allow about 5 s.
    for (int i = 0; i < 50 && !reopened; ++i) {
      Send(output, {NetcapTest::MakeFrame(80, 9)});
      reopened = got.WaitFor(3, 100);
    }
    check.Expect(reopened, "delivery resumed after the adapter came back");
    Send(output, {NetcapTest::MakeFrame(100, 10, "10.9.0.2", 6000)});  // the old filter still holds
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Two frames from before and the one of 80 bytes. The frame to port 6000 would have made four
    // had the filter been lost in the reopening.
    check.Expect(got.Size() == 3, "old filter kept (" + std::to_string(got.Size()) + ")");
    counters = input.GetCounters();
    check.Expect(counters.packets == 1 && counters.bytes == 80, "counters restarted at the reopen (" +
                                                                   std::to_string(counters.packets) + ")");
    input.Stop();
    check.Expect(NetcapTest::CountThreads("Vireo-PcapInIf") == 0, "reader joined");
    // A second Stop finds no reader left to join and must simply return.
    input.Stop();
    counters = input.GetCounters();
    check.Expect(counters.packets == 0 && counters.bytes == 0, "no handle: zeros");
    return check.failures;
  });
  // A system that refuses the namespace or the veth pair skips the test instead of failing it.
  if (rc == SysEnv::Testing::kNetNamespaceRefused) GTEST_SKIP() << "no network namespace";
  EXPECT_EQ(rc, 0);
}
