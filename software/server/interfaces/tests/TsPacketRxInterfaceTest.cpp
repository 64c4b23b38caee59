// The receiver of the FPGA's output copy on a recording register window: the copy entry's
// programming with its waits, the copy switch per adapter, restarts, the packets-per-datagram
// count, and the retry after refused configurations; one loopback run shows packets arrive.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "ReceiverFixture.h"
#include "TsPacketRxInterface.h"
#include "sysenv/testing/LoopbackPort.h"

namespace {

// Register writes and pauses, in one journal: "1376=0", "pause 100".
class Journal : public IMemAdapter {
 public:
  using IMemAdapter::Read;
  using IMemAdapter::Write;
  // Nothing written can be read back: each register reads 0, so the journal shows writes only.
  unsigned int Read(unsigned int) override { return 0; }
  void Write(unsigned int reg, unsigned int value) override {
    char text[40];
    // The register number is decimal and the value hexadecimal, so "1361=100" is the value 0x100.
    snprintf(text, sizeof text, "%u=%X", reg, value);
    Add(text);
  }
  bool IsValid() const override { return true; }
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> g(m_Lock);
    m_Lines.push_back(line);
  }
  // Takes the lines out by swapping, so each expectation sees only what happened since the last
  // Take.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> g(m_Lock);
    std::vector<std::string> out;
    out.swap(m_Lines);
    return out;
  }
  Pause::Function_t Pauser() {
    // Logs the pause instead of sleeping. The waits therefore show up in order between the writes,
    // and the tests don't spend the time. The function keeps a pointer to this journal, which must
    // outlive the receiver.
    return [this](unsigned int ms) { Add("pause " + std::to_string(ms)); };
  }

 private:
  std::mutex m_Lock;
  std::vector<std::string> m_Lines;
};

typedef std::vector<std::string> Lines;

// The counts are atomic because the loopback test reads them while the receiver is still
// delivering.
struct Counter {
  std::atomic<unsigned> packets{0};
  std::atomic<unsigned> lastCount{0};
  void Packet(const Vireo::TsPacket&) { ++packets; }
  void Count(const unsigned int& n) { lastCount = n; }
  TsPacketRxInterface::PacketFunctor_t PacketF() {
    // Each call builds a new functor for the same object and method. The tests unsubscribe with
    // such a new one, so a subscription must be found by what it is bound to.
    return XP::INTERNAL::GetFunctorFactory(&Counter::Packet).Bind<&Counter::Packet>(this);
  }
  TsPacketRxInterface::CountFunctor_t CountF() {
    return XP::INTERNAL::GetFunctorFactory(&Counter::Count).Bind<&Counter::Count>(this);
  }
};

class TsPacketRxInterfaceTest : public ReceiverFixture {
 protected:
  void SetUp() override {
    ReceiverFixture::SetUp();
    SysEnv::SetSimulated(true);  // eth0 and eth1 are loopback
    m_Rx.reset(new TsPacketRxInterface(m_Mem, m_Mem.Pauser()));
  }
  void TearDown() override {
    // The receiver goes while simulation is still on. The switch is global, so it is turned off
    // again for whatever test runs next.
    m_Rx.reset();
    SysEnv::SetSimulated(false);
  }
  // Declared before the receiver, which writes the copy switch from its destructor and so needs
  // the journal still alive.
  Journal m_Mem;
  std::unique_ptr<TsPacketRxInterface> m_Rx;
};

TEST_F(TsPacketRxInterfaceTest, ConstructionProgramsTheCopyEntryWithItsWaitsAndLeavesTheCopyOff) {
  // These five lines are expected twice, once after each round of entry writes; a missing wait or
  // a swapped step fails the comparison.
  const Lines pulse = {"1360=0", "pause 100", "1360=1", "pause 100", "1360=0"};
  // The whole construction is 4 + 5 + 3 + 5 = 17 lines, starting with the copy switched off before
  // the entry is touched.
  Lines expected = {"1376=0", "1361=0", "1362=0", "1363=E30A1455"};
  expected.insert(expected.end(), pulse.begin(), pulse.end());
  for (const char* w : {"1361=100", "1362=1005E0A", "1363=145504D2"}) expected.push_back(w);
  expected.insert(expected.end(), pulse.begin(), pulse.end());
  EXPECT_EQ(m_Mem.Take(), expected);
  EXPECT_FALSE(m_Rx->IsStarted());
  // Destruction stops the copy, also when it never started.
  m_Rx.reset();
  EXPECT_EQ(m_Mem.Take(), Lines{"1376=0"});
}

TEST_F(TsPacketRxInterfaceTest, TheCopySwitchFollowsTheAdapterAndUpdateRestartsOnlyWithOne) {
  // Drops the 17 construction lines so that the next comparison starts from an empty journal.
  m_Mem.Take();
  m_Rx->Update(true);  // no adapter yet
  m_Rx->Update(false);
  EXPECT_EQ(m_Mem.Take(), Lines{});
  m_Rx->Stop();  // never started: still switched off
  EXPECT_EQ(m_Mem.Take(), Lines{"1376=0"});

  // A private port of loopback: the tests run side by side.
  m_Rx->SetDestinationIp(XP::CIpAddress("127.0.0.1"));
  m_Rx->SetDestinationPort(SysEnv::Testing::FreeUdpPort());
  struct Case {
    const char* nic;
    // eth0 switches the copy to 1 and eth1 to 2. The last case repeats eth1 to show that a forced
    // update stops and starts even when the adapter has not changed.
    Lines writes;  // of Update(true): the stop, then the start
  } cases[] = {{"eth0", {"1376=0", "1376=1"}}, {"eth1", {"1376=0", "1376=2"}}, {"eth1", {"1376=0", "1376=2"}}};
  for (const Case& c : cases) {
    m_Rx->SetNic(c.nic);
    m_Rx->Update(true);
    EXPECT_EQ(m_Mem.Take(), c.writes) << c.nic;
    EXPECT_TRUE(m_Rx->IsStarted()) << c.nic;
    // Without force and with nothing changed, the running receiver is left alone and the switch is
    // not written.
    m_Rx->Update(false);
    EXPECT_EQ(m_Mem.Take(), Lines{}) << c.nic;
  }
}

TEST_F(TsPacketRxInterfaceTest, ThePacketsPerDatagramCountIsPassedOnWithinOneToSeven) {
  Counter counter;
  m_Rx->SubscribePacketsPerFrame(counter.CountF());
  // Pairs of reported and expected count. 0 and anything above seven both become 7, and values
  // from 1 to 7 pass unchanged.
  const unsigned cases[][2] = {{0, 7}, {1, 1}, {5, 5}, {7, 7}, {10, 7}};
  for (const auto& c : cases) {
    Vireo::TsInputIp::IpStatus_t status;
    status.packetsPerDatagram = c[0];
    m_Rx->UpdateStatus(status);
    EXPECT_EQ(counter.lastCount.load(), c[1]) << c[0];
    EXPECT_EQ(m_Rx->GetPacketsPerFrame(), c[1]) << c[0];
  }
  // The counter is a local and the receiver lives until TearDown, so the subscription must end
  // here.
  m_Rx->UnsubscribePacketsPerFrame(counter.CountF());
}

TEST_F(TsPacketRxInterfaceTest, ThreeRefusedConfigurationsLeaveItStoppedAndARetryLogsNoMore) {
  Capture log("vmx.tspacketrxinterface");
  m_Rx->SetNic("eth7");  // refused on the simulated board
  EXPECT_FALSE(m_Rx->Process());
  EXPECT_FALSE(m_Rx->IsStarted());
  EXPECT_FALSE(m_Rx->Process());
  size_t errors = 0;
  // Adds 1 for each line that begins with the text; a match further along the line does not count.
  for (const std::string& l : log.Lines()) errors += l.find("ERROR Process()") == 0;
  // The count covers both Process calls above, so the second failing call added no error line.
  EXPECT_EQ(errors, 3u);
  // The construction lines were not taken before, so they are still here. An 18th line would mean
  // a refused adapter had reached the copy switch.
  EXPECT_EQ(m_Mem.Take().size(), 17u);  // the construction's only: no copy switched on
  // A usable adapter starts it; a later failure run is logged again.
  m_Rx->SetDestinationIp(XP::CIpAddress("127.0.0.1"));
  m_Rx->SetDestinationPort(SysEnv::Testing::FreeUdpPort());
  m_Rx->SetNic("eth0");
  // A successful start ends the failure run, which is why the next refusal is logged in full
  // again.
  EXPECT_TRUE(m_Rx->Process());
  EXPECT_TRUE(m_Rx->IsStarted());
  m_Rx->Stop();
  m_Rx->SetNic("eth7");
  EXPECT_FALSE(m_Rx->Process());
  errors = 0;
  for (const std::string& l : log.Lines()) errors += l.find("ERROR Process()") == 0;
  // Three and not six: this relies on Lines() not returning the first run's lines again.
  EXPECT_EQ(errors, 3u);
}

TEST_F(TsPacketRxInterfaceTest, DatagramsOnTheCopyPortReachTheSubscribers) {
  const unsigned short port = SysEnv::Testing::FreeUdpPort();
  m_Rx->SetDestinationIp(XP::CIpAddress("127.0.0.1"));
  m_Rx->SetDestinationPort(port);
  m_Rx->SetNic("eth0");
  Counter counter;
  m_Rx->Subscribe(counter.PacketF());
  m_Rx->SubscribePacketsPerFrame(counter.CountF());
  ASSERT_TRUE(m_Rx->Process());
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Four packets of 188 bytes, with the sync byte at offsets 0, 188, 376 and 564. The receiver
  // should therefore report 4 packets per datagram.
  unsigned char datagram[4 * 188] = {};
  for (int i = 0; i < 4; ++i) datagram[i * 188] = 0x47;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Sends repeatedly because UDP gives no promise that a given datagram arrives. Forty packets
  // need ten datagrams; the deadline keeps a broken receiver from hanging the test.
  while (counter.packets.load() < 40 && std::chrono::steady_clock::now() < deadline) {
    ::sendto(fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::close(fd);
  // Stops the receiver before unsubscribing, so that the final counts are read once delivery has
  // ended and the local counter can go.
  m_Rx->Stop();
  m_Rx->Unsubscribe(counter.PacketF());
  m_Rx->UnsubscribePacketsPerFrame(counter.CountF());
  // At least 40, because more datagrams may arrive between the loop's last look and the stop.
  EXPECT_GE(counter.packets.load(), 40u);
  EXPECT_EQ(counter.lastCount.load(), 4u);
}

}  // namespace
