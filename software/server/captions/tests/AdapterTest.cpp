// The caption user-data receiver on loopback and the FPGA caption adapter over a recording
// driver: datagram acceptance, time-outs, driver records byte for byte, interrupts and stops.
#include <algorithm>
#include <iterator>

#include "CaptionTestUtil.h"
#include "CcAdpGenerator.h"
#include "FakeCcDevice.h"
#include "FpgaCcAdapter.h"
#include "RecordingMemAdapter.h"
#include "UserDataAdapter.h"
#include "VbiGenerator.h"
#include "talon/CServerDataEngine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include <fcntl.h>

using namespace CaptionTest;

namespace {

bool WaitFor(const std::function<bool()>& done, int seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

Vireo::VideoCodecInfo_t Info(uint32_t num, uint32_t den, uint32_t height) {
  Vireo::VideoCodecInfo_t info;
  info.height = height;
  info.frameRateNumerator = num;
  info.frameRateDenominator = den;
  return info;
}

// The caption parts as the VANC control holds them, none initialised.
class CaptionChain : public ::testing::Test {
 protected:
  CaptionChain()
      : m_engine(""),
        m_group(m_engine.CreateGroup("AncStatus", Talon::COid(0), nullptr).Success()),
        m_cdp(m_engine),
        m_vbi(m_engine),
        m_fpga(m_engine, m_schedule, m_mem, m_cdp, m_vbi),
        m_receiver(m_fpga, m_engine),
        m_driver(std::make_shared<CcDriverState>()) {
    m_fpga.SetDevice(std::unique_ptr<BoardIo::ICcDevice>(new FakeCcDevice(m_driver)));
  }
  // Gives an empty string when the lookup fails, which the tests use to show that a status has not
  // been published.
  std::string Var(const char* label) {
    Talon::CRet r = m_engine.GetVar(Talon::DB_AUTH_USER, label, Talon::COid(0), true);
    return r.Success() ? r.Val().ToString("") : "";
  }

  // Declaration order counts here: the engine and its group are built before the caption parts,
  // since VbiGenerator already publishes its height from its constructor, and the engine is
  // destroyed after them.
  Talon::CServerDataEngine m_engine;
  bool m_group;
  XP::CSchedule m_schedule;
  RecordingMemAdapter m_mem;
  CcAdpGenerator m_cdp;
  VbiGenerator m_vbi;
  FpgaCcAdapter m_fpga;
  UserDataAdapter m_receiver;
  std::shared_ptr<CcDriverState> m_driver;
};

// ---- the receiver ----

class ReceiverTest : public CaptionChain {
 protected:
  // Port 0 makes the kernel pick a free port, which Send reads back with GetLocalPort. The
  // subscription comes before Initialize because the thread may call subscribers as soon as it
  // runs.
  void Start(unsigned int timeoutMs = 200, const char* device = "lo") {
    UserDataAdapter::Config_t config;
    config.device = device;
    config.peer = "127.0.0.1";
    config.port = 0;
    config.timeoutMs = timeoutMs;
    m_receiver.SetConfig(config);
    m_receiver.Subscribe(XP::INTERNAL::GetFunctorFactory(&ReceiverTest::OnPacket).Bind<&ReceiverTest::OnPacket>(this));
    ASSERT_TRUE(m_receiver.Initialize());
  }
  // Runs on the receiver's thread, hence the lock, and copies the payload because the next
  // datagram overwrites the buffer it views.
  void OnPacket(const Vireo::CcPacket_t& packet) {
    std::lock_guard<std::mutex> g(m_lock);
    m_payloads.push_back(FromSlice(packet.data));
    m_stamps.push_back(packet.timestamp.GetValue());
  }
  size_t Delivered() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_payloads.size();
  }
  void Send(const Bytes& datagram, const char* from = "127.0.0.1") {
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    inet_pton(AF_INET, from, &src.sin_addr);
    // The receiver compares the sender's address, so binding the source to another loopback
    // address makes the datagram come from a foreign peer.
    ASSERT_EQ(0, ::bind(s, reinterpret_cast<sockaddr*>(&src), sizeof(src)));
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(m_receiver.GetLocalPort());
    inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
    ASSERT_EQ(ssize_t(datagram.size()), ::sendto(s, datagram.data(), datagram.size(), 0,
                                                  reinterpret_cast<sockaddr*>(&dst), sizeof(dst)));
    ::close(s);
  }
  static Bytes Datagram(const Bytes& payload, uint8_t marker = 0x95) {
    // Sized once: the header, then the payload copied in (no insert into a full vector).
    static const uint8_t kHeader[] = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0, 0};
    // One marker byte and 13 header bytes make the 14 that PAYLOAD_OFFSET skips: the eight-byte
    // time stamp, low byte first, and five zeros.
    Bytes d(1 + sizeof kHeader + payload.size());
    d[0] = marker;
    std::copy(std::begin(kHeader), std::end(kHeader), d.begin() + 1);
    std::copy(payload.begin(), payload.end(), d.begin() + 1 + sizeof kHeader);
    return d;
  }

  std::mutex m_lock;
  std::vector<Bytes> m_payloads;
  std::vector<uint64_t> m_stamps;
};

// Nine bytes are refused and ten accepted, though a datagram of up to 14 bytes has no payload. One
// of 1025 bytes is cut to the 1024-byte buffer and still delivered, with 1010 bytes of payload.
TEST_F(ReceiverTest, AcceptsOnlyLongEnoughMarkedDatagramsFromThePeer) {
  Start(60000);
  EXPECT_EQ(std::to_string(m_receiver.GetSocket()), Var("userDataSocketFd"));
  struct Case {
    Bytes datagram;
    const char* from;
    bool delivered;
    size_t payload;
  } cases[] = {
      {Bytes(9, 0x95), "127.0.0.1", false, 0},
      {Bytes(10, 0x95), "127.0.0.1", true, 0},
      {Bytes(13, 0x95), "127.0.0.1", true, 0},
      {Datagram(Payload({0xFC, 0x94, 0x2C}), 0x94), "127.0.0.1", false, 0},
      {Datagram(Payload({0xFC, 0x94, 0x2C})), "127.0.0.2", false, 0},
      {Datagram(Payload({0xFC, 0x94, 0x2C})), "127.0.0.1", true, 10},
      {Datagram(Bytes(1025 - 14, 0x33)), "127.0.0.1", true, 1024 - 14},
  };
  size_t wrong = 0, delivered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.datagram.size());
    Send(c.datagram, c.from);
    if (c.delivered) {
      // Waiting for each outcome before the next send makes m_payloads.back() belong to this case.
      ASSERT_TRUE(WaitFor([&] { return Delivered() == delivered + 1; }));
      ++delivered;
      std::lock_guard<std::mutex> g(m_lock);
      EXPECT_EQ(c.payload, m_payloads.back().size());
    } else {
      ++wrong;
      ASSERT_TRUE(WaitFor([&] { return Var("userDataRecvWrongData") == std::to_string(wrong); }));
    }
  }
  std::lock_guard<std::mutex> g(m_lock);
  // Four cases are delivered: index 2 is the ten-byte payload, index 3 the cut datagram. The
  // expected stamp is taken modulo Pcr::RANGE, as the packet holds it.
  EXPECT_EQ(0x0102030405060708u % Vireo::Pcr::RANGE, m_stamps[3]);
  EXPECT_EQ(Payload({0xFC, 0x94, 0x2C}), m_payloads[2]);
}

TEST_F(ReceiverTest, TimeOutsCountUntilDataFlowsAgainWhichShowsZeroOnce) {
  // The "0" shows for one time-out period: long enough to be seen on a loaded machine.
  Start(700);
  ASSERT_TRUE(WaitFor([&] { return Var("userDataRecvTimeout") == "2"; }));
  // An empty construct list still makes an acceptable datagram, so it clears the count; the next
  // time-out then shows 1, not 3.
  Send(Datagram(Payload({})));
  ASSERT_TRUE(WaitFor([&] { return Var("userDataRecvTimeout") == "0"; }));
  ASSERT_TRUE(WaitFor([&] { return Var("userDataRecvTimeout") == "1"; }));
}

TEST_F(ReceiverTest, StopEndsABlockedReceiveAtOnceWithoutCountingATimeOut) {
  Start(60000);
  // Gives the thread time to enter its wait; with a 60 s time-out, returning within 10 s shows
  // that Stop woke it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto begin = std::chrono::steady_clock::now();
  m_receiver.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
  EXPECT_EQ("", Var("userDataRecvTimeout"));
  // The socket stays open until the destructor, so there is still a port to send to, but no thread
  // is left to read.
  Send(Datagram(Payload({0xFC, 0x94, 0x2C})));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(0u, Delivered());
}

TEST_F(ReceiverTest, SocketFailurePublishesMinusOne) {
  UserDataAdapter::Config_t config;
  config.device = "nosuchnic0";
  config.port = 0;
  m_receiver.SetConfig(config);
  EXPECT_FALSE(m_receiver.Initialize());
  EXPECT_EQ("-1", Var("userDataSocketFd"));
}

// ---- the FPGA adapter ----

class FpgaTest : public CaptionChain {
 protected:
  Bytes Record(const CcDriverState::Call& call) { return call.payload; }
  // Takes the first n bytes, not words; the payload must hold at least that many.
  static Bytes Words(const Bytes& payload, size_t n) { return Bytes(payload.begin(), payload.begin() + n); }
};

TEST_F(FpgaTest, FormatSetsCountsAndANullPacketWithItsPlacement) {
  ASSERT_TRUE(m_fpga.Initialize());
  EXPECT_EQ((std::vector<std::string>{"W CD0 1", "W CD1 1"}), m_mem.Writes());
  m_fpga.SetVideoFormat(SDI_VIDEO_FORMAT_720P_5994);
  auto counts = m_driver->Calls(FpgaCcAdapter::CC_API_SET_CC_COUNT);
  ASSERT_EQ(1u, counts.size());
  ASSERT_EQ(264u, counts[0].payload.size());
  // After the first word come the total, 608 and 708 counts as 32-bit values, low byte first: 10 =
  // 1 + 9.
  EXPECT_EQ((Bytes{0, 0, 0, 0, 10, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0}), Words(counts[0].payload, 20));
  auto nulls = m_driver->Calls(FpgaCcAdapter::CC_API_SET_NULL_CC);
  ASSERT_EQ(1u, nulls.size());
  // The null CDP is 12 + 27 + 4 = 43 bytes (0x2B): 0xEA carries the count of ten, one 608 null
  // pair and nine empty 708 constructs follow, and the last byte brings the sum of all bytes to 0
  // modulo 256.
  const Bytes cdp = Cat({{0x96, 0x69, 0x2B, 0x7F, 0x43, 0x00, 0x00, 0x72, 0xEA, 0xFA, 0x80, 0x80},
                         Repeat({0xFA, 0x00, 0x00}, 9),
                         {0x74, 0x00, 0x00, 0x80}});
  // Length 50 is the 43 CDP bytes plus seven: four placement bytes, then 0x61, 0x01 and the data
  // count. The fourth placement byte is the line, 9.
  const Bytes record = Cat({{0, 0, 0, 0, 50, 0, 0, 0, 0x11, 0x73, 0x08, 0x09, 0x61, 0x01, 0x2B}, cdp});
  EXPECT_EQ(record, Words(nulls[0].payload, record.size()));

  m_driver->Clear();
  m_fpga.SetVideoFormat(SDI_VIDEO_FORMAT_480I_2997_A);
  const Bytes null0 = m_driver->Calls(FpgaCcAdapter::CC_API_SET_NULL_CC).at(0).payload;
  EXPECT_EQ((Bytes{0x30, 0x8B, 0x08, 0x09}), Bytes(&null0[8], &null0[12]));
}

TEST_F(FpgaTest, LineChangeSendsTheNullPacketOnceAndBeforeAFormatItIsBare) {
  ASSERT_TRUE(m_fpga.Initialize());
  m_fpga.SetEmbedLineNum(9);  // the initial line: nothing
  EXPECT_TRUE(m_driver->calls.empty() || m_driver->Calls(FpgaCcAdapter::CC_API_SET_NULL_CC).empty());
  m_fpga.SetEmbedLineNum(10);
  m_fpga.SetEmbedLineNum(10);
  auto nulls = m_driver->Calls(FpgaCcAdapter::CC_API_SET_NULL_CC);
  ASSERT_EQ(1u, nulls.size());
  // Without a format the counts are zero, so the CDP shrinks to 13 bytes (0x0D) with count byte
  // 0xE0, and the record length is 13 + 7 = 20. The horizontal value is 0 and the line is 0x0A.
  const Bytes expected = {0, 0, 0, 0, 20, 0, 0, 0, 0x30, 0x00, 0x08, 0x0A, 0x61, 0x01, 0x0D,
                          0x96, 0x69, 0x0D, 0x0F, 0x43, 0x00, 0x00, 0x72, 0xE0, 0x74, 0x00, 0x00, 0xDC};
  EXPECT_EQ(expected, Words(nulls[0].payload, expected.size()));
  EXPECT_TRUE(m_driver->Calls(FpgaCcAdapter::CC_API_SET_CC_COUNT).empty());
}

// In each row the 608 and 708 counts add up to the total, which falls as the frame rate rises:
// 29.97 x 20 and 59.94 x 10 both give about 600 constructs a second. Formats 8, 12 and 20 give
// zeros.
TEST_F(FpgaTest, FormatTableRows) {
  struct Case {
    int format;
    uint32_t rate, total, cea608, cea708, horizontal;
    bool hd;
  } cases[] = {{0, 4, 20, 2, 18, 139, false}, {3, 3, 24, 0, 24, 145, false}, {4, 6, 12, 0, 12, 701, true},
               {7, 1, 25, 3, 22, 831, true},  {8, 0, 0, 0, 0, 0, false},      {12, 0, 0, 0, 0, 0, false},
               {13, 2, 25, 3, 22, 831, true}, {18, 7, 10, 1, 9, 281, true},   {20, 0, 0, 0, 0, 0, false}};
  for (const Case& c : cases) {
    const FpgaCcAdapter::Placement_t p = FpgaCcAdapter::FormatPlacement(c.format);
    EXPECT_EQ(c.rate, p.rateCode) << c.format;
    EXPECT_EQ(c.total, p.counts.total) << c.format;
    EXPECT_EQ(c.cea608, p.counts.cea608) << c.format;
    EXPECT_EQ(c.cea708, p.counts.cea708) << c.format;
    EXPECT_EQ(c.horizontal, p.horizontal) << c.format;
    EXPECT_EQ(c.hd, p.hd) << c.format;
  }
}

TEST_F(FpgaTest, EachInterruptSendsTheFramesCdpAndLine21Records) {
  ASSERT_TRUE(m_fpga.Initialize());
  // The event is set up on the adapter's thread, not in Initialize, so a tick sent before this
  // status appears could come too early.
  ASSERT_TRUE(WaitFor([&] { return Var("FpgaCcSetCaptureEvent") == "1"; }));
  // VbiGenerator accepts packets only at 480 lines; without this height no line-21 record would
  // follow.
  const auto k2997 = Info(30000, 1001, 480);
  m_cdp.SetVideoInputCodecInfo(k2997);
  m_cdp.SetVideoOutputCodecInfo(k2997);
  m_vbi.SetVideoOutputCodecInfo(k2997);
  m_fpga.SetVideoFormat(SDI_VIDEO_FORMAT_480I_2997_A);
  m_driver->Clear();

  m_driver->Tick();  // nothing queued: no request
  ASSERT_TRUE(WaitFor([&] { return m_fpga.GetInterruptCount() == 1; }));
  EXPECT_TRUE(m_driver->Calls(FpgaCcAdapter::CC_API_SET_CC).empty());

  const Vireo::CcPacket_t packet = Packet(Payload({0xFC, 0x94, 0x2C}));
  m_cdp.ReceiveCcPacket(packet);
  m_vbi.ReceiveCcPacket(packet);
  m_driver->Tick();
  ASSERT_TRUE(WaitFor([&] { return m_driver->Calls(FpgaCcAdapter::CC_API_SET_CC).size() == 2; }));
  auto sets = m_driver->Calls(FpgaCcAdapter::CC_API_SET_CC);
  const Bytes& cdpRecord = sets[0].payload;
  // Twenty constructs make a CDP of 9 + 60 + 4 = 73 bytes, and the seven bytes before it bring the
  // length to 80.
  EXPECT_EQ((Bytes{0, 0, 0, 0, 80, 0, 0, 0, 0x30, 0x8B, 0x08, 0x09, 0x61, 0x01, 73, 0x96, 0x69, 73, 0x4F}),
            Words(cdpRecord, 19));
  // The CDP starts at byte 15 of the record and its constructs nine bytes later, at 24; the second
  // one is the null pair for field 2.
  EXPECT_EQ((Bytes{0xFC, 0x94, 0x2C, 0xFD, 0x80, 0x80}), Bytes(&cdpRecord[24], &cdpRecord[30]));
  const Bytes line21 = {0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x94, 0x2C,
                        0x15, 0x00, 0x00, 0x00, 0x01, 0x00, 0x80, 0x80, 0x1C, 0x01, 0x00, 0x00};
  EXPECT_EQ(line21, Words(sets[1].payload, line21.size()));
}

TEST_F(FpgaTest, InterruptCountIsPublishedAtEvery600th) {
  ASSERT_TRUE(m_fpga.Initialize());
  ASSERT_TRUE(WaitFor([&] { return Var("FpgaCcSetCaptureEvent") == "1"; }));
  m_driver->Tick(599);
  ASSERT_TRUE(WaitFor([&] { return m_fpga.GetInterruptCount() == 599; }));
  EXPECT_EQ("", Var("FpgaCcIntrCnt"));
  m_driver->Tick();
  ASSERT_TRUE(WaitFor([&] { return Var("FpgaCcIntrCnt") == "600"; }));
}

TEST_F(FpgaTest, StopEndsABlockedEventWaitAndClosesEventAndDevice) {
  ASSERT_TRUE(m_fpga.Initialize());
  ASSERT_TRUE(WaitFor([&] { return Var("FpgaCcSetCaptureEvent") == "1"; }));
  // Noted before Stop, because the check below asks the kernel about this number: fcntl gives -1
  // once it is closed.
  const int event = m_driver->event;
  const auto begin = std::chrono::steady_clock::now();
  m_fpga.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
  EXPECT_TRUE(m_driver->closed);
  EXPECT_EQ(-1, ::fcntl(event, F_GETFD));
  EXPECT_EQ("", Var("FpgaCcReadEventError"));
}

TEST_F(FpgaTest, MissingDeviceOrRefusedEventStopsTheWork) {
  m_driver->openFails = true;
  EXPECT_FALSE(m_fpga.Initialize());
  EXPECT_EQ("-1", Var("FpgaCcIntrFd"));
  m_fpga.ClearBuf(0);
  EXPECT_TRUE(m_driver->calls.empty());

  auto driver = std::make_shared<CcDriverState>();
  driver->refuseEvent = true;
  FpgaCcAdapter other(m_engine, m_schedule, m_mem, m_cdp, m_vbi);
  other.SetDevice(std::unique_ptr<BoardIo::ICcDevice>(new FakeCcDevice(driver)));
  // Refusing the event does not fail Initialize, since the event is requested later on the thread;
  // the outcome shows in the status.
  EXPECT_TRUE(other.Initialize());
  ASSERT_TRUE(WaitFor([&] { return Var("FpgaCcSetCaptureEvent") == "0"; }));
}

TEST_F(FpgaTest, PlacementOfEveryRecordComesFromOneFormatWhileFormatsChange) {
  ASSERT_TRUE(m_fpga.Initialize());
  ASSERT_TRUE(WaitFor([&] { return Var("FpgaCcSetCaptureEvent") == "1"; }));
  const auto k2997 = Info(30000, 1001, 480);
  m_cdp.SetVideoInputCodecInfo(k2997);
  m_cdp.SetVideoOutputCodecInfo(k2997);
  m_driver->only = FpgaCcAdapter::CC_API_SET_CC;
  std::atomic<bool> done{false};
  std::thread formats([&] {
    for (int i = 0; !done; ++i) {
      m_fpga.SetVideoFormat(i % 2 ? SDI_VIDEO_FORMAT_480I_2997_A : SDI_VIDEO_FORMAT_720P_60);
      std::this_thread::yield();
    }
  });
  for (int frame = 0; frame < 100; ++frame) {
    // A 708 construct (type 2) goes to the CDP generator alone, so no line-21 record, whose bytes
    // 8 to 11 mean something else, mixes into the calls checked below.
    m_cdp.ReceiveCcPacket(Packet(Payload({0xFE, 0x41, 0x42})));
    m_driver->Tick();
    const uint64_t want = frame + 1;
    ASSERT_TRUE(WaitFor([&] { return m_fpga.GetInterruptCount() == want; }));
  }
  done = true;
  formats.join();
  for (const auto& call : m_driver->Calls(FpgaCcAdapter::CC_API_SET_CC)) {
    // These four bytes are the placement, and each accepted value belongs to one format: 0x30
    // followed by 0x73 would mean a record built from the settings of both.
    const Bytes word(&call.payload[8], &call.payload[12]);
    EXPECT_TRUE(word == (Bytes{0x30, 0x8B, 0x08, 0x09}) || word == (Bytes{0x11, 0x73, 0x08, 0x09}));
  }
}

}  // namespace
