// The VANC control over a recording caption driver and a loopback receiver: settings act
// at once, followed raster and rate changes clear and re-rate, packets are routed by state.
#include "CaptionTestUtil.h"
#include "FakeCcDevice.h"
#include "RecordingMemAdapter.h"
#include "VancControl.h"
#include "talon/COpS.h"
#include "talon/CServerDataEngine.h"
#include "talon/CTxnS.h"

#include <gtest/gtest.h>

#include <memory>

using namespace CaptionTest;

namespace {

// Drives the control along its two input paths and reads back what it did. Write hands an
// operation straight to ExecuteOp, as for the control's own settings; Follow changes a variable in
// the engine, which the control must notice by itself. Results come from the driver's request list
// through Requests, from the register writes in m_mem, and from the variables the control
// publishes through Var.
class VancControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_engine.reset(new Talon::CServerDataEngine(""));
    Build();
  }
  void Build() {
    // The old control is destroyed before its driver state is replaced and before a new control is
    // built on the same engine.
    m_vanc.reset();
    // Shared with the fake device. The device moves into the control, and the test keeps this
    // handle to read the requests.
    m_driver = std::make_shared<CcDriverState>();
    VancControl::Seams_t seams;
    seams.receiver.reset(new UserDataAdapter::Config_t);
    seams.receiver->device = "lo";
    seams.receiver->peer = "127.0.0.1";
    // Port 0 lets the system choose a free port, so tests running side by side do not collide.
    seams.receiver->port = 0;
    seams.device.reset(new FakeCcDevice(m_driver));
    m_vanc.reset(new VancControl(*m_engine, m_schedule, m_mem, std::move(seams)));
  }
  void TearDown() override {
    // The control holds on to the engine it was built with, so it must go before the engine does.
    m_vanc.reset();
    m_engine.reset();
  }
  void Write(const char* label, const std::string& value) {
    Talon::COpS op(label, Talon::COid(0), Talon::CParam(value));
    Talon::CTxnS txn("talon.server");
    m_vanc->ExecuteOp(op, txn, *m_engine);
  }
  void Follow(const char* label, const std::string& inst, const std::string& value) {
    // Does not touch the control directly; any effect shows that the control follows this
    // variable.
    m_engine->UpdateVar(label, Talon::COid(inst), value);
  }
  // The driver's requests by kind, in order: "C0" clear buffer 0, "N" null packet, "K" counts.
  std::vector<std::string> Requests() {
    std::vector<std::string> out;
    std::lock_guard<std::mutex> g(m_driver->lock);
    for (const CcDriverState::Call& c : m_driver->calls) {
      // The first payload byte is the buffer number. Requests of other kinds are left out of the
      // list, so a test won't notice them.
      if (c.request == FpgaCcAdapter::CC_API_CLEAR_BUF) out.push_back("C" + std::to_string(c.payload[0]));
      if (c.request == FpgaCcAdapter::CC_API_SET_NULL_CC) out.push_back("N");
      if (c.request == FpgaCcAdapter::CC_API_SET_CC_COUNT) out.push_back("K");
    }
    return out;
  }
  std::string Var(const char* label) {
    Talon::CRet r = m_engine->GetVar(Talon::DB_AUTH_USER, label, Talon::COid(0), true);
    // A variable that was never published reads "<absent>", which keeps it apart from an empty
    // value or "0".
    return r.Success() ? r.Val().ToString("") : "<absent>";
  }

  RecordingMemAdapter m_mem;
  XP::CSchedule m_schedule;
  std::unique_ptr<Talon::CServerDataEngine> m_engine;
  std::shared_ptr<CcDriverState> m_driver;
  std::unique_ptr<VancControl> m_vanc;
};

TEST_F(VancControlTest, StartUpClearsDisabledKindsAndSendsNoNullPacketForLine9) {
  // Both kinds start disabled, so both buffers are cleared. Buffer 0 belongs to 708 and buffer 1
  // to 608, as the steps in the next test show.
  EXPECT_EQ((std::vector<std::string>{"C0", "C1"}), Requests());
  EXPECT_EQ((std::vector<std::string>{"W CD0 1", "W CD1 1"}), m_mem.Writes());
  EXPECT_EQ("0", Var("CcAdpOutFrameRate"));
  EXPECT_EQ("0", Var("VbiFrameHeight"));
  EXPECT_EQ(std::to_string(m_vanc->Receiver().GetSocket()), Var("userDataSocketFd"));
  EXPECT_EQ("42", Var("FpgaCcIntrFd"));
}

TEST_F(VancControlTest, WritesActAtOnce) {
  m_driver->Clear();
  struct Step {
    const char* label;
    const char* value;
    std::vector<std::string> requests;
  } steps[] = {
      {"cc708State", "1", {"C1"}},             // 708 on: only the disabled 608 kind is cleared
      {"cc708State", "2", {"C0", "C1"}},
      {"cc708LineNum", "9", {"C0", "C1"}},     // same line: no null packet
      {"cc708LineNum", "12", {"N", "C0", "C1"}},
      {"cc608State", "1", {"C0"}},
      {"cc608State", "1", {"C0"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.label) + "=" + s.value);
    m_driver->Clear();
    Write(s.label, s.value);
    EXPECT_EQ(s.requests, Requests());
  }
  EXPECT_EQ(12u, m_vanc->Fpga().GetPlacement().line);
}

TEST_F(VancControlTest, FollowedChangesClearBothKindsThenRerateTheGenerators) {
  // With 708 on and 608 off, the trailing "C1" in the lists below is the repeated clear of the
  // disabled kind.
  Write("cc708State", "1");
  m_driver->Clear();
  Follow("sdioutputVideoFormat", ".5", "10");
  // In order: both buffers are cleared, the new counts and the null packet go out, then the
  // disabled 608 buffer is cleared once more. Clearing first keeps captions queued for the old
  // raster from going out in the new one.
  EXPECT_EQ((std::vector<std::string>{"C0", "C1", "K", "N", "C1"}), Requests());
  EXPECT_EQ("4", Var("CcAdpOutFrameRate"));
  EXPECT_EQ("1080", Var("VbiFrameHeight"));
  m_driver->Clear();
  Follow("videoFrameRate", ".1", "1");
  // Only the input rate changed, so neither counts nor a null packet are sent again.
  EXPECT_EQ((std::vector<std::string>{"C0", "C1", "C1"}), Requests());
  EXPECT_EQ("1", Var("CcAdpInFrameRate"));
  // A value that is no format code counts as an unknown raster: the output rate goes back to 0 and
  // the caption counts to zero.
  Follow("sdioutputVideoFormat", ".5", "Unknow");
  EXPECT_EQ("0", Var("CcAdpOutFrameRate"));
  EXPECT_EQ(0u, m_vanc->Fpga().GetPlacement().counts.total);
}

TEST_F(VancControlTest, PacketsReachOnlyTheEnabledGenerators) {
  Follow("sdioutputVideoFormat", ".5", "0");
  Follow("videoFrameRate", ".1", "4");
  const Vireo::CcPacket_t packet = Packet(Payload({0xFC, 0x94, 0x2C, 0xFE, 0x41, 0x42}));
  struct Case {
    const char* cc708;
    const char* cc608;
    // Expected queue depths after one packet: it adds 18 to the 708 queue and one entry to the
    // field 1 queue, each only if that kind's state is 1.
    unsigned cdp708, vbiField1;
  } cases[] = {{"2", "2", 0, 0}, {"1", "2", 18, 0}, {"2", "1", 0, 1}, {"1", "1", 18, 1}};
  for (const Case& c : cases) {
    // Switching the format away and back makes every case start from empty queues. Otherwise the
    // 18 from the second case could still be there in the last one.
    Follow("sdioutputVideoFormat", ".5", "1");  // empties the queues
    Follow("sdioutputVideoFormat", ".5", "0");
    Write("cc708State", c.cc708);
    Write("cc608State", c.cc608);
    m_vanc->GetCcPacket(packet);
    unsigned f1, f2, c708, v1, v2;
    // The depths come back through reference arguments; only the two named in the table are
    // checked.
    m_vanc->Cdp().QueueDepths(f1, f2, c708);
    m_vanc->Vbi().QueueDepths(v1, v2);
    EXPECT_EQ(c.cdp708, c708) << c.cc708 << c.cc608;
    EXPECT_EQ(c.vbiField1, v1) << c.cc708 << c.cc608;
  }
}

TEST(VancTranslate, FormatsAndRates) {
  struct Case {
    int code;
    // The rate is a fraction: 30000/1001 is about 29.97 and 24000/1001 about 23.98. The unknown
    // codes 20 and -1 give 0/1, a rate of zero whose denominator can still be divided by.
    uint32_t height, num, den;
  } formats[] = {{1, 480, 30000, 1001}, {3, 576, 25, 1}, {5, 720, 60000, 1001}, {12, 1080, 24000, 1001},
                 {8, 1080, 24, 1},      {19, 1080, 60, 1}, {20, 0, 0, 1},       {-1, 0, 0, 1}};
  for (const Case& c : formats) {
    Vireo::VideoCodecInfo_t info;
    VancControl::Translate(static_cast<SdiVideoFormat_e>(c.code), info);
    EXPECT_EQ(c.height, info.height) << c.code;
    EXPECT_EQ(c.num, info.frameRateNumerator) << c.code;
    EXPECT_EQ(c.den, info.frameRateDenominator) << c.code;
  }
  Vireo::VideoCodecInfo_t info;
  VancControl::Translate(VIDEO_FRAME_RATE_59_94, info);
  EXPECT_EQ(60000u, info.frameRateNumerator);
  // The rate overload knows nothing of the raster, so the height stays zero.
  EXPECT_EQ(0u, info.height);
  // Uses the same record again: an unknown rate must overwrite the 60000 left by the call before,
  // not keep it.
  VancControl::Translate(static_cast<VideoFrameRate_e>(9), info);
  EXPECT_EQ(0u, info.frameRateNumerator);
}

}  // namespace
