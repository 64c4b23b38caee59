// The simulated input stage: the register side's switch and monitor, and the stream side
// forwarding exactly the side on air (real sockets: the primary's local socket, the ASI
// port on loopback, the on-air socket read back through the board's local stream source),
// and the internal receive port's filter on eth1's wire (a veth pair in a namespace).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "simboard/InputSwitch.h"
#include "simboard/SimBoardTest.h"
#include "simboard/StreamSource.h"
#include "siminput/InputStage.h"
#include "siminput/InternalRxPort.h"
#include "siminput/InternalTxOutput.h"
#include "sysenv/testing/NetNamespace.h"

using SimBoard::InputSwitch;
using SimInput::InputStage;

namespace {

// Drives the input stage and its ports through registers and sockets and checks what comes out.
// The helpers build transport packets and poll for results, because the stage delivers them
// asynchronously. One fixture runs the switch and the whole stage, one receives multicast on
// loopback, and one programs the receive filter for tests on hand-made frames and on a veth pair.
// Tests tell the streams apart by PID, so each feed gets a PID of its own.
typedef std::vector<uint8_t> Bytes;

// count packets of a PID, continuity counters from cc.
Bytes Packets(uint16_t pid, unsigned count, unsigned cc = 0) {
  // The 0xFF fill serves as payload. The PID goes in unmasked, so it must stay within 13 bits or
  // it would spill into the flag bits of byte 1.
  Bytes out(count * 188, 0xFF);
  for (unsigned i = 0; i < count; ++i) {
    uint8_t* p = &out[i * 188];
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>(pid >> 8);
    p[2] = static_cast<uint8_t>(pid);
    // 0x10 marks a packet with payload and no adaptation field; the low four bits wrap from 15 to
    // 0.
    p[3] = static_cast<uint8_t>(0x10 | ((cc + i) & 0xF));
  }
  return out;
}

// The condition is tested before the clock, so one that already holds returns at once. It runs on
// the caller's thread every 10 ms and may therefore take the locks that callbacks use.
bool WaitFor(const std::function<bool()>& ready, int ms = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A file that cannot be opened reads as an empty string, so the comparison in the test is what
// fails.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// SetUp leaves the stage stopped: tests of the register side run without it, the others call
// StartStage first.
class InputStageTest : public SimBoardTest {
 protected:
  void SetUp() override {
    SimBoardTest::SetUp();
    ASSERT_TRUE(m_Window.Open(m_root + SimBoard::FpgaWindow::kSystemPath));
    m_Switch.reset(new InputSwitch(m_Window, m_root));
    m_Local = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    m_Udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  }
  void TearDown() override {
    // The stage has to stop before the fixture is destroyed. m_Lock, m_Seen and m_Datagrams are
    // declared after m_Stage and so are destroyed before it, and the observer still uses them
    // while the stage runs.
    m_Stage.Stop();
    ::close(m_Local);
    ::close(m_Udp);
    SimBoardTest::TearDown();
  }
  // The output and observer are in place before Start, so no packet is missed. A failed ASSERT in
  // here leaves only this helper, not the test that called it.
  void StartStage() {
    m_Stage.AddOutput(std::make_shared<SimInput::LocalDatagramOutput>(m_root + SimInput::kOnAirSocket));
    m_Stage.SetObserver([this](SimInput::Side_e side, const SimInput::PacketRun* runs, size_t count) {
      std::lock_guard<std::mutex> lock(m_Lock);
      for (size_t i = 0; i < count; ++i) {
        // One run stands for one datagram, however many packets it holds.
        ++m_Datagrams;
        for (size_t p = 0; p < runs[i].count; ++p) {
          const uint8_t* packet = runs[i].packets + p * 188;
          // The mask drops the three flag bits above the 13-bit PID.
          m_Seen.push_back({side, static_cast<uint16_t>(((packet[1] & 0x1F) << 8) | packet[2])});
        }
      }
    });
    std::string error;
    // Port 0 asks for any free port, which lets tests run side by side; the real number comes from
    // AsiPort and must match the port file.
    ASSERT_TRUE(m_Stage.Start(m_root, 0, &error)) << error;
    ASSERT_NE(m_Stage.AsiPort(), 0);
    EXPECT_EQ(Slurp(m_root + SimInput::kAsiPortFile), std::to_string(m_Stage.AsiPort()) + "\n");
  }
  // Each call sends exactly one datagram, so the size of data decides how the stage sees the
  // packets grouped.
  void SendPrimary(const Bytes& data) {
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    const std::string path = m_root + SimInput::kPrimarySocket;
    std::memcpy(to.sun_path, path.c_str(), path.size());
    ASSERT_EQ(::sendto(m_Local, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(data.size()));
  }
  void SendAsi(const Bytes& data) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // AsiPort is only useful once StartStage has run.
    to.sin_port = htons(m_Stage.AsiPort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::sendto(m_Udp, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(data.size()));
  }
  // Counts packets, not datagrams. It takes m_Lock itself, so a caller must not already hold it.
  size_t Seen(SimInput::Side_e side, uint16_t pid) {
    std::lock_guard<std::mutex> lock(m_Lock);
    size_t n = 0;
    for (const auto& s : m_Seen) n += s.first == side && s.second == pid;
    return n;
  }
  // Going back to 0 arms the switch again: the flip comes from the rise, and a second write of 1
  // alone would do nothing.
  void Pulse() {
    m_Switch->Write(InputSwitch::kManualSwitch, 1);
    m_Switch->Write(InputSwitch::kManualSwitch, 0);
  }

  SimBoard::FpgaWindow m_Window;
  std::unique_ptr<InputSwitch> m_Switch;
  InputStage m_Stage;
  int m_Local = -1, m_Udp = -1;
  // Guards m_Seen and m_Datagrams, which the observer fills while the test reads them.
  std::mutex m_Lock;
  std::vector<std::pair<SimInput::Side_e, uint16_t>> m_Seen;
  size_t m_Datagrams = 0;
};

}  // namespace

TEST_F(InputStageTest, RisingEdgesFlipTheSideOnceEachAndAreJournalled) {
  EXPECT_EQ(m_Switch->Read(InputSwitch::kSide), 0u);
  // Rises only: 1 after 1 and 0 after 1 change nothing.
  const struct {
    uint32_t write, side;
  } steps[] = {{1, 1}, {1, 1}, {0, 1}, {0, 1}, {1, 0}, {3, 0}, {0, 0}, {1, 1}};
  // Only the first, fifth and last writes are rises, taking the side 0 to 1, 1 to 0 and 0 to 1.
  // The 3 follows a 1, so it is no rise. These are the three flips expected in the journal below.
  for (const auto& s : steps) {
    m_Switch->Write(InputSwitch::kManualSwitch, s.write);
    EXPECT_EQ(m_Switch->Read(InputSwitch::kSide), s.side) << "after writing " << s.write;
  }
  // Software cannot set the side by hand, nor the monitor's count.
  m_Switch->Write(InputSwitch::kSide, 0);
  m_Switch->Write(InputSwitch::kMonitorRate, 77);
  EXPECT_EQ(m_Switch->Read(InputSwitch::kSide), 1u);
  EXPECT_EQ(m_Switch->Read(InputSwitch::kMonitorRate), 0u);  // no stream side yet: no counts
  std::istringstream journal(Slurp(m_root + InputSwitch::kJournalPath));
  std::vector<std::string> flips;
  // Drops the first word of each journal line, so that only the flip itself is compared.
  for (std::string line; std::getline(journal, line);) flips.push_back(line.substr(line.find(' ') + 1));
  EXPECT_EQ(flips, (std::vector<std::string>{"primary -> backup", "backup -> primary", "primary -> backup"}));
}

TEST_F(InputStageTest, ForwardsOnlyTheSideOnAirAndHoldsDuringAClear) {
  StartStage();
  SimBoard::StreamSource onAir;
  std::mutex lock;
  std::vector<uint16_t> received;
  ASSERT_TRUE(onAir.Start("local " + m_root + SimInput::kOnAirSocket, [&](const uint8_t* p, size_t n) {
    std::lock_guard<std::mutex> guard(lock);
    // Here n counts packets, not bytes, hence the step of 188.
    for (size_t i = 0; i < n; ++i) received.push_back(static_cast<uint16_t>(((p[i * 188 + 1] & 0x1F) << 8) | p[i * 188 + 2]));
  }));

  SendPrimary(Packets(0x100, 7));
  SendAsi(Packets(0x200, 7));
  ASSERT_TRUE(WaitFor([&] { return Seen(SimInput::PRIMARY, 0x100) == 7; }));
  // What does not hold whole packets never goes on air.
  Bytes torn = Packets(0x100, 2);
  // 300 bytes are one whole packet and 112 bytes of the next.
  torn.resize(300);
  SendPrimary(torn);
  Bytes unsynced = Packets(0x100, 3);
  // Byte 188 is the sync byte of the second packet. The whole datagram is refused for it, the good
  // packets around it included.
  unsynced[188] = 0x00;
  SendPrimary(unsynced);
  // This good packet follows the bad datagrams on the same socket, so once it is counted they have
  // been dealt with: 7 + 1 = 8.
  SendPrimary(Packets(0x100, 1));
  // Everything sent so far is taken in before the switch (the torn and unsynced datagrams
  // are not counted).
  ASSERT_TRUE(WaitFor([&] { return m_Stage.Received(SimInput::PRIMARY) == 8 && m_Stage.Received(SimInput::BACKUP) == 7; }));

  Pulse();
  SendAsi(Packets(0x200, 10));  // more than one datagram's worth: two runs
  // The primary is now off air, so these seven must not show up; its total is still expected to be
  // 8 at the end.
  SendPrimary(Packets(0x100, 7));
  ASSERT_TRUE(WaitFor([&] { return Seen(SimInput::BACKUP, 0x200) == 10; }));

  m_Window.Write(InputSwitch::kBufferClear, 1);
  SendAsi(Packets(0x200, 7));
  // Waiting for the held count makes sure that the datagram met the clear before the register goes
  // back to 0.
  ASSERT_TRUE(WaitFor([&] { return m_Stage.Held() == 7; }));
  m_Window.Write(InputSwitch::kBufferClear, 0);
  SendAsi(Packets(0x200, 7));
  // 17 is the 10 from before the clear plus the 7 after it. The 7 that were held are lost, not
  // sent late; otherwise the count would reach 24.
  ASSERT_TRUE(WaitFor([&] { return Seen(SimInput::BACKUP, 0x200) == 17; }));

  EXPECT_EQ(Seen(SimInput::PRIMARY, 0x100), 8u);
  EXPECT_EQ(Seen(SimInput::PRIMARY, 0x200) + Seen(SimInput::BACKUP, 0x100), 0u);
  EXPECT_EQ(m_Stage.Forwarded(SimInput::PRIMARY), 8u);
  EXPECT_EQ(m_Stage.Forwarded(SimInput::BACKUP), 17u);
  {
    std::lock_guard<std::mutex> guard(m_Lock);
    EXPECT_EQ(m_Datagrams, 5u);  // 7 | 1 | 7 + 3 | 7
  }
  // The capture block's socket got the same packets in the same order.
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> guard(lock);
    // 8 primary and 17 backup packets. The order is checked below: the first 8 must all be
    // primary, the rest all backup.
    return received.size() == 25;
  }));
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(std::count(received.begin(), received.begin() + 8, 0x100), 8);
    EXPECT_EQ(std::count(received.begin() + 8, received.end(), 0x200), 17);
  }
  const std::string journal = Slurp(m_root + SimInput::kJournal);
  EXPECT_NE(journal.find(" on-air backup gap "), std::string::npos) << journal;
  // The side on air at the start gets no entry of its own, so a line for the primary would mean an
  // unwanted switch back.
  EXPECT_EQ(journal.find("on-air primary"), std::string::npos) << journal;
}

TEST_F(InputStageTest, MonitorCountsEachInputsPacketsOfTheLastSecond) {
  StartStage();
  // Both inputs are counted, on air or not.
  for (int i = 0; i < 3; ++i) SendAsi(Packets(0x200, 7));
  SendPrimary(Packets(0x100, 5));
  ASSERT_TRUE(WaitFor([&] { return Seen(SimInput::PRIMARY, 0x100) == 5; }));
  m_Switch->Write(InputSwitch::kMonitorStream, InputSwitch::kAsiStream);
  // Three datagrams of seven packets make 21. The rate covers a second, so it has to be polled
  // until that second is published.
  ASSERT_TRUE(WaitFor([&] { return m_Switch->Read(InputSwitch::kMonitorRate) == 21; }, 5000));
  m_Switch->Write(InputSwitch::kMonitorStream, 0);
  // Read without waiting: this relies on the primary's five packets falling in the same counted
  // second as the 21 above.
  EXPECT_EQ(m_Switch->Read(InputSwitch::kMonitorRate), 5u);
  m_Switch->Write(InputSwitch::kMonitorStream, 1);  // port 1 carries nothing here
  EXPECT_EQ(m_Switch->Read(InputSwitch::kMonitorRate), 0u);
  // A silent second later the count is 0 again.
  m_Switch->Write(InputSwitch::kMonitorStream, InputSwitch::kAsiStream);
  EXPECT_TRUE(WaitFor([&] { return m_Switch->Read(InputSwitch::kMonitorRate) == 0; }, 5000));
}

namespace {

// The internal transmit port: nothing until kestreld turns it on, then each run of the side
// on air is one datagram for the programmed group and port on the SoC's interface.
class InternalTxOutputTest : public SimBoardTest {
 protected:
  void SetUp() override {
    SimBoardTest::SetUp();
    ASSERT_TRUE(m_Window.Open(m_root + SimBoard::FpgaWindow::kSystemPath));
    // A group and port of the test's own, so that a run on the same host does not mix in.
    m_Port = static_cast<uint16_t>(20000 + (::getpid() % 20000));
    m_Rx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(m_Rx, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(m_Port);
    // Binding to the group address rather than to any address keeps out datagrams sent to other
    // destinations on this port.
    at.sin_addr.s_addr = htonl(kGroup);
    ASSERT_EQ(::bind(m_Rx, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ip_mreq join{};
    join.imr_multiaddr.s_addr = htonl(kGroup);
    join.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::setsockopt(m_Rx, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join), 0);
    // After 300 ms of silence recv gives up. This ends Receive and is also how long the test waits
    // before it takes nothing as the answer.
    timeval wait{0, 300000};
    ::setsockopt(m_Rx, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  void TearDown() override {
    ::close(m_Rx);
    SimBoardTest::TearDown();
  }
  // Returns one size per datagram in order of arrival and always runs until the timeout, so each
  // call drains the socket for the next check.
  std::vector<size_t> Receive() {
    std::vector<size_t> sizes;
    uint8_t buffer[2048];
    for (;;) {
      const ssize_t n = ::recv(m_Rx, buffer, sizeof buffer, 0);
      if (n < 0) break;
      sizes.push_back(static_cast<size_t>(n));
    }
    return sizes;
  }
  static constexpr uint32_t kGroup = 0xEF0B1621;  // 239.11.22.33
  SimBoard::FpgaWindow m_Window;
  uint16_t m_Port = 0;
  int m_Rx = -1;
};

TEST_F(InternalTxOutputTest, SendsTheRunsToTheProgrammedGroupOnlyWhileOn) {
  SimInput::InternalTxOutput port(m_root, "127.0.0.1");
  ASSERT_TRUE(port.IsOpen());
  const Bytes packets = Packets(0x100, 10);
  // The second run starts 7 * 188 = 1316 bytes into the same buffer, which must outlive the sends
  // since a run holds only a pointer.
  const SimInput::PacketRun runs[] = {{packets.data(), 7}, {packets.data() + 7 * 188, 3}};
  m_Window.Write(SimInput::InternalTxOutput::kRegDestinationIp, kGroup);
  m_Window.Write(SimInput::InternalTxOutput::kRegDestinationPort, m_Port);
  port.Send(runs, 2);
  EXPECT_TRUE(Receive().empty()) << "the port is off until kestreld turns it on";
  m_Window.Write(SimInput::InternalTxOutput::kRegState, 1);
  // The controller's internal address is not the host's: sent from an ephemeral source.
  m_Window.Write(SimInput::InternalTxOutput::kRegSourceIp, 0xC0A8255F);
  m_Window.Write(SimInput::InternalTxOutput::kRegSourcePort, 1234);
  port.Send(runs, 2);
  // Runs are not merged: they arrive as datagrams of 1316 and 564 bytes.
  EXPECT_EQ(Receive(), (std::vector<size_t>{7 * 188, 3 * 188}));
  // Two, not four: runs offered while the port was off are not counted as sent.
  EXPECT_EQ(port.Sent(), 2u);
  m_Window.Write(SimInput::InternalTxOutput::kRegState, 0);
  port.Send(runs, 2);
  EXPECT_TRUE(Receive().empty());
}

}  // namespace

// --- the FPGA's internal receive port (connector 1) on eth1's wire ----------------------

namespace {

using SimInput::InternalRxPort;

const uint8_t kGroupMac[6] = {0x01, 0x00, 0x5E, 0x0B, 0x16, 0x21};
const uint8_t kEth1Mac[6] = {0x02, 0x4B, 0x45, 0x53, 0x01, 0x20};
constexpr uint32_t kInternalGroup = 0xE30B1621;  // 227.11.22.33

// The defaults describe a frame that the programmed filter accepts. A test lists fields only up to
// the one it changes, so the order of the members matters.
struct FrameFields_t {
  const uint8_t* mac = kGroupMac;
  uint32_t address = kInternalGroup;
  uint16_t port = 1234;
  uint16_t fragment = 0;  // flags and offset
  uint8_t protocol = 17;
};

// An Ethernet/IPv4/UDP frame from the all-zero MAC carrying payload.
Bytes Frame(const FrameFields_t& fields, const Bytes& payload) {
  // Sized once and filled in place: GCC 12's optimiser misjudges an insert into a growing
  // vector (a false -Warray-bounds in Release builds).
  Bytes f(14 + 20 + 8 + payload.size(), 0);
  std::memcpy(&f[0], fields.mac, 6);
  f[12] = 0x08;
  // What is not filled in stays zero, including both checksums and the UDP source port. A zero UDP
  // checksum means none was computed.
  uint8_t* ip = &f[14];
  // Seven packets give 1316 + 28 = 1344, or 0x0540, written as 05 40. Including the Ethernet
  // header the frame has 1358 bytes.
  const size_t ipLength = 20 + 8 + payload.size();
  // Version 4 and a header of five 32-bit words, the 20 bytes used for the offsets here.
  ip[0] = 0x45;
  ip[2] = static_cast<uint8_t>(ipLength >> 8);
  ip[3] = static_cast<uint8_t>(ipLength);
  // 0x2000 sets the more-fragments flag; 0x0010 is an offset of 16 units of 8 bytes, so 128 bytes
  // into the datagram.
  ip[6] = static_cast<uint8_t>(fields.fragment >> 8);
  ip[7] = static_cast<uint8_t>(fields.fragment);
  ip[8] = 1;
  ip[9] = fields.protocol;
  const uint8_t source[4] = {192, 168, 37, 1};
  std::memcpy(ip + 12, source, 4);
  // Addresses are held in host order and written with the highest byte first: 0xE30B1621 becomes
  // 227, 11, 22, 33.
  for (int i = 0; i < 4; ++i) ip[16 + i] = static_cast<uint8_t>(fields.address >> (24 - 8 * i));
  uint8_t* udp = ip + 20;
  udp[2] = static_cast<uint8_t>(fields.port >> 8);
  udp[3] = static_cast<uint8_t>(fields.port);
  udp[4] = static_cast<uint8_t>((8 + payload.size()) >> 8);
  udp[5] = static_cast<uint8_t>(8 + payload.size());
  std::copy(payload.begin(), payload.end(), f.begin() + 14 + 20 + 8);
  return f;
}

class InternalRxPortTest : public SimBoardTest {
 protected:
  void SetUp() override {
    SimBoardTest::SetUp();
    ASSERT_TRUE(m_Window.Open(m_root + SimBoard::FpgaWindow::kSystemPath));
  }
  // The registers as kestreld's set-up of the port leaves them.
  void Program() {
    m_Window.Write(InternalRxPort::kRegState, 1);
    // The MAC is split into two registers of three bytes each; together they must spell kEth1Mac,
    // which the filter test compares.
    m_Window.Write(InternalRxPort::kRegFilterMacHigh, 0x024B45);
    m_Window.Write(InternalRxPort::kRegFilterMacLow, 0x530120);
    m_Window.Write(InternalRxPort::kRegPort, 1234);
    m_Window.Write(InternalRxPort::kRegAddress, kInternalGroup);
    m_Window.Write(InternalRxPort::kRegAddressValid, 1);
  }
  SimBoard::FpgaWindow m_Window;
};

TEST_F(InternalRxPortTest, TakesOnlyWhatTheProgrammedFilterLetsThrough) {
  Program();
  const InternalRxPort::Filter_t programmed = InternalRxPort::ReadFilter(m_Window);
  EXPECT_EQ(std::vector<uint8_t>(programmed.mac, programmed.mac + 6), std::vector<uint8_t>(kEth1Mac, kEth1Mac + 6));
  const uint8_t otherMac[6] = {0x02, 0x4B, 0x45, 0x53, 0x01, 0x21};
  const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Each refused case differs from the accepted frame or set-up in a single point, so a failure
  // names the check that is wrong.
  struct Case_t {
    const char* what;
    unsigned reg;  // written 0 first, unless 0
    FrameFields_t frame;
    bool taken;
  } cases[] = {
      {"the group's MAC", 0, {}, true},
      {"eth1's MAC (the filter)", 0, {kEth1Mac}, true},
      {"broadcast (multicast bit)", 0, {broadcast}, true},
      {"another unicast MAC", 0, {otherMac}, false},
      {"another address", 0, {kGroupMac, kInternalGroup + 1}, false},
      {"another port", 0, {kGroupMac, kInternalGroup, 1235}, false},
      {"a first fragment", 0, {kGroupMac, kInternalGroup, 1234, 0x2000}, false},
      {"a later fragment", 0, {kGroupMac, kInternalGroup, 1234, 0x0010}, false},
      {"not UDP", 0, {kGroupMac, kInternalGroup, 1234, 0, 6}, false},
      {"receive channel off (1552)", InternalRxPort::kRegState, {}, false},
      {"address not valid (1568)", InternalRxPort::kRegAddressValid, {}, false},
  };
  const Bytes payload = Packets(0x100, 7);
  for (const Case_t& c : cases) {
    // Programs everything again, because the case before may have cleared a register.
    Program();
    if (c.reg) m_Window.Write(c.reg, 0);
    const Bytes frame = Frame(c.frame, payload);
    size_t size = 0;
    const uint8_t* got = InternalRxPort::Take(InternalRxPort::ReadFilter(m_Window), frame.data(), frame.size(), &size);
    EXPECT_EQ(got != nullptr, c.taken) << c.what;
    if (got && c.taken) {
      EXPECT_TRUE(size == payload.size() && std::memcmp(got, payload.data(), size) == 0) << c.what;
    }
  }
  // A frame cut short of its own lengths is refused, never read past.
  const Bytes frame = Frame({}, payload);
  size_t size = 0;
  // One byte short: the headers still promise the full payload, so the lengths must be checked
  // against the size received.
  EXPECT_EQ(InternalRxPort::Take(programmed, frame.data(), frame.size() - 1, &size), nullptr);
  // 30 bytes end inside the IP header, which runs from byte 14 to byte 34.
  EXPECT_EQ(InternalRxPort::Take(programmed, frame.data(), 30, &size), nullptr);
}

// On a veth pair of the test's own namespace: frames injected at one end reach the primary
// side through the stage's packet socket at the other; a frame for another port does not.
TEST_F(InternalRxPortTest, StageForwardsTheWiresFeedAsThePrimary) {
  Program();
  const std::string root = m_root;
  // The body reports through its return value and stderr instead of gtest assertions; rc carries
  // the number of failures out, or the code for a refused namespace.
  const int rc = SysEnv::Testing::RunInFreshNetNamespace([&] {
    if (SysEnv::Testing::RunCommand({"ip", "link", "add", "eth1", "type", "veth", "peer", "name", "wire1"}) != 0 ||
        !SysEnv::Testing::BringInterfaceUp("eth1") || !SysEnv::Testing::BringInterfaceUp("wire1"))
      return SysEnv::Testing::kNetNamespaceRefused;
    InputStage stage;
    // The stage listens on wire1 while the test sends through eth1, so a frame really crosses the
    // pair.
    stage.SetInternalRx("wire1");
    std::mutex lock;
    std::vector<uint16_t> pids;
    stage.SetObserver([&](SimInput::Side_e side, const SimInput::PacketRun* runs, size_t count) {
      std::lock_guard<std::mutex> hold(lock);
      if (side != SimInput::PRIMARY) return;
      // Only the low byte of the PID is kept, which is enough for the 0x21 and 0x22 used here.
      for (size_t i = 0; i < count; ++i)
        for (size_t p = 0; p < runs[i].count; ++p) pids.push_back(static_cast<uint16_t>(runs[i].packets[p * 188 + 2]));
    });
    std::string error;
    if (!stage.Start(root, 0, &error)) {
      std::fprintf(stderr, "CHECK FAILED: start: %s\n", error.c_str());
      return 1;
    }
    // Protocol 0 makes this socket send only; it gets no copies of incoming frames. With SOCK_RAW
    // the frame brings its own Ethernet header, so the address below mainly picks the interface.
    const int s = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_ifindex = static_cast<int>(::if_nametoindex("eth1"));
    at.sll_halen = 6;
    auto inject = [&](const FrameFields_t& fields, uint16_t pid) {
      const Bytes frame = Frame(fields, Packets(pid, 7));
      return ::sendto(s, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&at), sizeof at) ==
             static_cast<ssize_t>(frame.size());
    };
    int failures = 0;
    // The frame for the wrong port goes first. Once the 0x22 packets have arrived, it has had its
    // chance to get through as well.
    if (!inject({kGroupMac, kInternalGroup, 1235}, 0x21) || !inject({}, 0x22)) {
      std::fprintf(stderr, "CHECK FAILED: inject: %s\n", std::strerror(errno));
      ++failures;
    }
    const bool arrived = WaitFor([&] {
      std::lock_guard<std::mutex> hold(lock);
      return pids.size() >= 7;
    });
    // Leaves time for packets that should not come, since the wait above ends at the seventh.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stage.Stop();
    ::close(s);
    // The stage is stopped, so pids can be read without the lock. Exactly seven packets of 0x22
    // are wanted; one extra or one of 0x21 fails.
    if (!arrived || pids != std::vector<uint16_t>(7, 0x22)) {
      std::fprintf(stderr, "CHECK FAILED: the primary got %zu packets, first PID %d\n", pids.size(),
                   pids.empty() ? -1 : pids[0]);
      ++failures;
    }
    // The refused frame must not be counted as received either.
    if (stage.Received(SimInput::PRIMARY) != 7) ++failures;
    return failures;
  });
  // Where the system does not allow the namespace or the veth pair, the test is skipped rather
  // than failed.
  if (rc == SysEnv::Testing::kNetNamespaceRefused) GTEST_SKIP() << "no network namespace with a veth pair";
  EXPECT_EQ(rc, 0);
}

}  // namespace
