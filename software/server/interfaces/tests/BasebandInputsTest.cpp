// The ASI, 8VSB and HDMI inputs on the simulated board: their selection follow-up, writes,
// status steps, and the mends (status steps that measure, 64-bit error counts, a status step
// that never waits for a start-up, periodic events withdrawn before the object goes).
#include "AsiInterface.h"
#include "FpgaMemAdapter.h"
#include "HdmiInterface.h"
#include "I2cCommunicator.h"
#include "LogCapture.h"
#include "ReceiverFixture.h"
#include "RecordingMemAdapter.h"
#include "TunerInterface.h"
#include "simboard/FpgaWindow.h"
#include "simboard/HdmiCable.h"
#include "simboard/I2cBus.h"
#include "simboard/InputSwitch.h"
#include "simboard/Mxl692Model.h"
#include "simboard/RfSignal.h"
#include "simboard/SimBoardTest.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

// Drives the ASI, 8VSB and HDMI input objects against simulated hardware and checks both ends of
// each: the rows they publish in the data engine and the register writes or I2C accesses they
// cause. A common fixture holds the engine rows, the schedule and the FPGA adapter, and one
// derived fixture per input builds its object on top and drops it before the base is torn down.
// Stimuli come as engine writes, which reach the objects as change events, or as direct calls of
// HandleVars, UpdateTuner and the status steps. Pauses inside the objects are replaced by hooks,
// so that start-ups run without delay, are recorded, or are held at a chosen point.
typedef std::vector<std::string> Lines_t;

bool Has(const Lines_t& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Counts the journal entries of I2C bus 0 for one device address. The journal keeps growing, so
// tests call ClearJournal() just before the step they measure; otherwise accesses from
// construction or an earlier start-up would count too.
size_t ChipAccesses(uint16_t address) {
  size_t n = 0;
  for (const SimBoard::I2cJournalEntry& e : SimBoard::I2cBus::Get(0).Journal()) n += e.address == address;
  return n;
}

}  // namespace

// A simulated board in its own root with the input selection's rows.
class BasebandInputTest : public SimBoardTest, protected ReceiverRig {
 protected:
  BasebandInputTest() : ReceiverRig(".1") {}
  void SetUp() override {
    SimBoardTest::SetUp();
    // None of the inputs tested here (.1, .3, .4) is primary or backup at first, so an object
    // built in a derived SetUp starts unselected and each test picks its own selection.
    Select(".2", ".11", "1");
    // A fixed clock value lets the error-reset test compare the published reset time as exact
    // text.
    Set("datetimeNow", ".0", "2026-12-17 09:00:00");
    m_Fpga.reset(new FpgaMemAdapter);
  }
  // Derived fixtures reset their input object before they call this, because that object was built
  // on *m_Fpga and on the engine and schedule of this fixture.
  void TearDown() override {
    m_Fpga.reset();
    SimBoardTest::TearDown();
  }
  XP::CSchedule m_Schedule;  // processed only where a test says so
  std::unique_ptr<FpgaMemAdapter> m_Fpga;
};

// --- ASI -----------------------------------------------------------------------------------------

class AsiInputTest : public BasebandInputTest {
 protected:
  void SetUp() override {
    BasebandInputTest::SetUp();
    m_Asi.reset(new AsiInterface(m_Engine, m_Schedule, m_Mem));
    // Pauses go into the same record as the register writes, so a test can check where in the
    // sequence a pause falls and how long it is.
    m_Asi->Receiver().SetSleep([this](unsigned ms) { m_Mem.Pause(ms); });
  }
  void TearDown() override {
    m_Asi.reset();
    BasebandInputTest::TearDown();
  }
  RecordingMemAdapter m_Mem;
  std::unique_ptr<AsiInterface> m_Asi;
};

TEST_F(AsiInputTest, DeclaresItsRowAndRestartsOnlyWhenSelected) {
  EXPECT_EQ(Get("inputsrcLabel"), "ASI");
  EXPECT_EQ(Get("inputsrcId"), "1");
  EXPECT_EQ(Get("asiinputLockStatus"), "2");
  // "W 1A 1" is a write of 1 to address 1A (hex) and "P 100" a pause of 100 ms. The list is
  // compared as a whole, so a changed order, value or pause fails the test.
  const Lines_t restart = {"W 1A 1",  "P 100",   "W 1A 0",  "P 100",   "W 1A 1",  "P 300",   "W 100 1",
                           "W 101 0", "W 103 1", "W 104 1", "W 107 0", "W 108 1", "W 109 0", "W 102 1",
                           "W 106 1", "W B05 1"};
  // Only a primary or backup source that becomes .1 restarts the receiver. In inputInputActive the
  // same text .1 names the primary side, not the ASI input, and must cause no write.
  struct {
    const char* label;
    const char* value;
    bool restarts;
  } cases[] = {{"inputPrimarySrc", ".1", true}, {"inputPrimarySrc", ".2", false}, {"inputBackupSrc", ".1", true},
               {"inputBackupSrc", ".4", false}, {"inputInputActive", ".1", false}};
  for (const auto& c : cases) {
    Set(c.label, ".0", ".9");  // a change each time
    // Drops whatever the change to .9 recorded, so that only the effect of the tested value is
    // compared.
    m_Mem.Clear();
    Set(c.label, ".0", c.value);
    EXPECT_EQ(m_Mem.Writes(), c.restarts ? restart : Lines_t()) << c.label << " " << c.value;
  }
}

// Only "2" switches the input off; "1", "0" and even "x" switch it on. The "2" between these cases
// puts the register back to 0, so that each expected 1 must come from a new write. The last case
// has no handler: the register keeps its 0 although the value is "1", and an error is logged.
TEST_F(AsiInputTest, StateWritesDriveTheEnableRegister) {
  Capture log("vmx7400.asiinterface");
  struct {
    const char* label;
    const char* value;
    unsigned enable;
  } cases[] = {{"inputsrcState", "2", 0}, {"inputsrcState", "1", 1}, {"inputsrcState", "2", 0},
               {"inputsrcState", "0", 1}, {"inputsrcState", "2", 0}, {"inputsrcState", "x", 1},
               {"inputsrcState", "2", 0}, {"asiinputLockStatus", "1", 0}};
  for (const auto& c : cases) {
    m_Asi->HandleVars(c.label, Talon::COid(1), Talon::CParam(std::string(c.value)));
    EXPECT_EQ(m_Mem.Value(Gs2971ControlHal::kAsiEnable), c.enable) << c.label << " " << c.value;
  }
  EXPECT_TRUE(Has(log.Lines(), "ERROR HandleVars() No handler registered for asiinputLockStatus"));
}

// The cases build on one another, so their order matters. In the last two the register holds 1,
// which would publish "1" if it were used; the "2" left by the second case shows that the step
// published nothing.
TEST_F(AsiInputTest, StatusFollowsTheSideOnAir) {
  struct {
    const char *primary, *backup, *active;
    unsigned reg;
    const char* published;
  } cases[] = {
      {".2", ".1", ".2", 1, "1"},  // ASI the backup and on air
      {".1", ".2", ".1", 3, "2"},  // only exactly 1 counts as locked
      {".2", ".1", ".1", 1, "2"},  // MPEG/IP on air: nothing read, the last value stays
      {".1", ".2", "", 1, "2"},    // no side on air
  };
  for (const auto& c : cases) {
    Select(c.primary, c.backup, c.active);
    m_Mem.Preset(Gs2971ControlHal::kAsiLock, c.reg);
    m_Asi->AsiStatusMonitor();
    EXPECT_EQ(Get("asiinputLockStatus"), c.published) << c.primary << c.backup << c.active;
  }
}

// Uses the base fixture, so that the interface reads lock through the simulated FPGA and not from
// the recorder. The lock follows the packet count of the ASI stream in the counts window: 12894
// gives "1", and 0 gives "2".
TEST_F(BasebandInputTest, AsiLocksWhileTheAsiPortCarriesPackets) {
  AsiInterface asi(m_Engine, m_Schedule, *m_Fpga);
  asi.Receiver().SetSleep([](unsigned) {});
  Select(".1", ".2", ".1");
  asi.Initialize();
  ASSERT_TRUE(SimBoard::FpgaWindow::Create(m_root + SimBoard::InputSwitch::kCountsPath, 256));
  SimBoard::FpgaWindow counts;
  ASSERT_TRUE(counts.Open(m_root + SimBoard::InputSwitch::kCountsPath));
  counts.Write(SimBoard::InputSwitch::kAsiStream, 12894);
  asi.AsiStatusMonitor();
  EXPECT_EQ(Get("asiinputLockStatus"), "1");
  counts.Write(SimBoard::InputSwitch::kAsiStream, 0);
  asi.AsiStatusMonitor();
  EXPECT_EQ(Get("asiinputLockStatus"), "2");
}

// --- 8VSB ------------------------------------------------------------------------------------------

class TunerInputTest : public BasebandInputTest {
 protected:
  // State and channel are written before the object exists, so that a later Initialize() finds the
  // input on and channel 2 set.
  void SetUp() override {
    BasebandInputTest::SetUp();
    Set("inputsrcState", ".3", "1");
    Set("vsbinputRfChannel", ".3", "2");
    m_Tuner.reset(new TunerInterface(m_Engine, m_Schedule, *m_Fpga));
    m_Tuner->SetSleep([](unsigned) {});
    m_Tuner->Demodulator().SetSleep([](unsigned) {});
    // The model belongs to the simulated bus; the fixture only borrows the pointer and never
    // deletes it.
    m_Chip = SimBoard::I2cBus::Get(0).Demodulator();
    ASSERT_NE(m_Chip, nullptr);
  }
  void TearDown() override {
    m_Tuner.reset();
    BasebandInputTest::TearDown();
  }
  // Puts a carrier with the given frequency and packet error rate on the simulated antenna. The
  // ASSERT leaves only this helper: if saving fails, the test is marked failed but runs on.
  void Play(uint32_t hz, double per) {
    SimBoard::RfSignal signal;
    signal.carrier = true;
    signal.frequencyHz = hz;
    signal.errorRate = per;
    ASSERT_TRUE(signal.Save());
  }
  // Hands the value straight to the handler for instance 3, without the engine. A channel or state
  // written this way reaches the chip only with the next UpdateTuner().
  void Write(const char* label, const char* value) {
    m_Tuner->HandleVars(label, Talon::COid(3), Talon::CParam(std::string(value)));
  }
  // Status steps until the lock shows (the chip locks within 300 ms of acquisition).
  bool StepUntilLocked() {
    // 100 rounds of 20 ms give at least 2 s, well above the 300 ms the chip may take. The wait
    // must be real time, as the hooks set in SetUp shorten only the objects' own pauses.
    for (int i = 0; i < 100; ++i) {
      m_Tuner->UpdateVsbStatus();
      if (Get("vsbinputRfLock", ".3") == "1") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::unique_ptr<TunerInterface> m_Tuner;
  SimBoard::Mxl692Model* m_Chip = nullptr;
};

// Broadcast channels are 6 MHz wide and the tuner is set to their centre: channel 2 spans 54 to 60
// MHz, so 57 MHz, and channel 15 spans 476 to 482 MHz, so 479 MHz. The input is the backup here
// and not on air, yet it is tuned and monitored.
TEST_F(TunerInputTest, ChannelFifteenReachesTheChipAtTheEndOfTheTransaction) {
  Play(479000000, 0);
  Select(".2", ".3", ".1");
  m_Tuner->Initialize();
  EXPECT_EQ(m_Chip->TunedHz(), 57000000u);  // channel 2
  Write("vsbinputRfChannel", "15");
  // The handler only notes the new channel; retuning waits for the end of the transaction, so
  // several writes in one transaction need one start-up.
  EXPECT_EQ(m_Chip->TunedHz(), 57000000u);
  m_Tuner->UpdateTuner(false);  // DoApplySettings
  EXPECT_EQ(m_Chip->TunedHz(), 479000000u);
  ASSERT_TRUE(StepUntilLocked());
  EXPECT_EQ(Get("vsbinputSelectedFrequency", ".3"), "479000000");
  EXPECT_EQ(Get("vsbinputRfLevel", ".3"), "18");
  EXPECT_EQ(Get("vsbinputMer", ".3"), "30");
  EXPECT_EQ(Get("vsbinputDemodAgc", ".3"), "93");
  EXPECT_EQ(Get("vsbinputMonitored", ".3"), "1");
  // Nothing changed since: an unforced update leaves the chip alone.
  SimBoard::I2cBus::Get(0).ClearJournal();
  m_Tuner->UpdateTuner(false);
  EXPECT_EQ(ChipAccesses(0x60), 0u);
}

TEST_F(TunerInputTest, ErrorsAccumulateInSixtyFourBitsAndRestartAfterResetOrLoss) {
  Play(479000000, 0.5);
  // Set before Initialize(), so the first start-up already tunes channel 15 and no separate update
  // is needed.
  Set("vsbinputRfChannel", ".3", "15");
  Select(".2", ".3", ".1");
  m_Tuner->Initialize();
  ASSERT_TRUE(StepUntilLocked());
  // Near the 32-bit limit, the sum goes on past it.
  Set("vsbinputErrorsPackets", ".3", "4294967290");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The preset sum is 5 below the 32-bit maximum of 4294967295, so six more errors pass it. 8VSB
  // carries about 12,900 packets a second: 50 ms bring some 645, about half of them bad at a rate
  // of 0.5.
  m_Tuner->UpdateVsbStatus();
  const uint64_t grown = std::stoull(Get("vsbinputErrorsPackets", ".3"));
  EXPECT_GT(grown, 4294967295ull);
  Write("vsbinputErrorsReset", "1");
  EXPECT_EQ(Get("vsbinputLastCounterReset", ".3"), "2026-12-17 09:00:00");
  m_Tuner->UpdateVsbStatus();
  // The bound is 1000 and not 0 because bad packets keep arriving between the reset and this step.
  EXPECT_LT(std::stoull(Get("vsbinputErrorsPackets", ".3")), 1000ull);
  ASSERT_TRUE(SimBoard::RfSignal().Save());  // carrier lost
  // Loss of lock also clears the sum, so a later lock starts counting from 0.
  m_Tuner->UpdateVsbStatus();
  EXPECT_EQ(Get("vsbinputRfLock", ".3"), "2");
  EXPECT_EQ(Get("vsbinputErrorsPackets", ".3"), "0");
}

TEST_F(TunerInputTest, SelectionDecidesStartUpsAndChipAccess) {
  Capture log("vmx7400.tunerinterface");
  m_Tuner->Initialize();
  EXPECT_EQ(Get("vsbinputMonitored", ".3"), "2");
  // Neither primary nor backup: no chip access, nothing published.
  Set("vsbinputRfLock", ".3", "7");
  SimBoard::I2cBus::Get(0).ClearJournal();
  m_Tuner->UpdateVsbStatus();
  EXPECT_EQ(ChipAccesses(0x60), 0u);
  // 7 is a marker: a status step publishes 1 or 2 here, so an unchanged 7 proves that it wrote
  // nothing.
  EXPECT_EQ(Get("vsbinputRfLock", ".3"), "7");
  Set("inputPrimarySrc", ".0", ".3");  // a forced start-up
  // More than 100 accesses tell a full start-up from a few status reads. They are counted right
  // after Set() returns, so the start-up must run within the change event.
  EXPECT_GT(ChipAccesses(0x60), 100u);
  EXPECT_EQ(Get("vsbinputMonitored", ".3"), "1");
  SimBoard::I2cBus::Get(0).ClearJournal();
  Set("inputPrimarySrc", ".0", ".2");
  EXPECT_EQ(ChipAccesses(0x60), 0u);
  EXPECT_EQ(Get("vsbinputMonitored", ".3"), "2");
  // Only "1" is handled as a reset; "0" ends in the same log line as an unknown label. The
  // threshold write after it must pass without that error.
  Write("vsbinputErrorsReset", "0");
  Write("vsbinputLowMerThreshold", "10");
  const Lines_t lines = log.Lines();
  EXPECT_TRUE(Has(lines, "ERROR HandleVars() No handler registered for vsbinputErrorsReset"));
  EXPECT_FALSE(Has(lines, "ERROR HandleVars() No handler registered for vsbinputLowMerThreshold"));
}

TEST_F(TunerInputTest, InputOffStartsTheChipWithoutTuningAndShowsNoLock) {
  Play(479000000, 0);
  Select(".3", ".2", ".1");
  m_Tuner->Initialize();
  Write("inputsrcState", "2");
  m_Tuner->UpdateTuner(false);
  EXPECT_TRUE(m_Tuner->Demodulator().IsConfigured());
  // No tuned frequency is left, although channel 2 was set and the input was on at Initialize():
  // switching off starts the chip again and skips the tuning.
  EXPECT_EQ(m_Chip->TunedHz(), 0u);
  // A value other than 0, so that the "0" expected below must have been written by the status
  // step.
  Set("vsbinputMer", ".3", "5");
  m_Tuner->UpdateVsbStatus();
  for (const char* label : {"vsbinputRfLock", "vsbinputRfLevel", "vsbinputMer", "vsbinputErrorsPackets"})
    EXPECT_EQ(Get(label, ".3"), std::string(label) == "vsbinputRfLock" ? "2" : "0") << label;
}

TEST_F(TunerInputTest, StatusStepNeverWaitsForAStartUp) {
  Select(".3", ".2", ".1");
  std::promise<void> inside, release;
  std::shared_future<void> released(release.get_future());
  // Holds the start-up inside its pause until the test releases it. A promise can be set only
  // once, so a second pause in the same start-up would throw on that thread.
  m_Tuner->SetSleep([&](unsigned) {
    inside.set_value();
    released.wait();
  });
  std::thread startUp([this] { m_Tuner->UpdateTuner(true); });
  // From here the start-up is known to be halfway through, and the journal cleared next records
  // only the status step.
  inside.get_future().wait();
  SimBoard::I2cBus::Get(0).ClearJournal();
  Set("vsbinputRfLock", ".3", "7");
  // If this step waited for the start-up, the test would hang, since the release comes only after
  // it returns.
  m_Tuner->UpdateVsbStatus();  // returns at once, chip untouched
  EXPECT_EQ(ChipAccesses(0x60), 0u);
  EXPECT_EQ(Get("vsbinputRfLock", ".3"), "7");
  release.set_value();
  startUp.join();
  // The old hook refers to local promises, so it must be replaced before they go out of scope.
  m_Tuner->SetSleep([](unsigned) {});
  m_Tuner->UpdateVsbStatus();  // the input is off (state not read yet): the not-locked values
  EXPECT_EQ(Get("vsbinputRfLock", ".3"), "2");
}

// --- HDMI ------------------------------------------------------------------------------------------

class HdmiInputTest : public BasebandInputTest {
 protected:
  void SetUp() override {
    BasebandInputTest::SetUp();
    // Created before the HDMI object, which is given a reference to it, and released after it in
    // TearDown().
    m_I2c.reset(new I2cCommunicator("/dev/i2c-0"));
    m_Hdmi.reset(new HdmiInterface(m_Engine, m_Schedule, *m_Fpga, *m_I2c));
    m_Hdmi->Receiver().SetSleep([](unsigned) {});
  }
  void TearDown() override {
    m_Hdmi.reset();
    m_I2c.reset();
    BasebandInputTest::TearDown();
  }
  std::unique_ptr<I2cCommunicator> m_I2c;
  std::unique_ptr<HdmiInterface> m_Hdmi;
};

TEST_F(HdmiInputTest, AGoodSourceShowsLockAndFormat) {
  SimBoard::HdmiCable cable(0);
  ASSERT_TRUE(cable.Ok());
  cable.Plug();
  cable.Send(*SimBoard::HdmiCable::FindFormat("1920x1080p60"));
  Select(".2", ".4", ".1");
  m_Hdmi->Initialize();
  // The format may need several status steps to appear. The loop ends as soon as it does and gives
  // up after 20, leaving the failure to the checks below.
  for (int i = 0; i < 20 && Get("hdmiinputVideoFormat", ".4") != "31"; ++i) m_Hdmi->HdmiStatusMonitor();
  EXPECT_EQ(Get("hdmiinputVideoFormat", ".4"), "31");
  EXPECT_EQ(Get("hdmiinputLockStatus", ".4"), "1");
  EXPECT_EQ(Get("inputsrcSync", ".4"), "1");
}

TEST_F(HdmiInputTest, RestartsOnSelectionAndStaysQuietOtherwise) {
  EXPECT_EQ(Get("inputsrcLabel", ".4"), "HDMI");
  EXPECT_EQ(Get("hdmiinputAudioGroupPairBitrate", ".1.1"), "0");
  EXPECT_EQ(Get("hdmiinputAudioGroupPairBitrate", ".1.2"), "0");
  struct {
    const char* label;
    const char* value;
    bool restarts;
  } cases[] = {{"inputPrimarySrc", ".4", true}, {"inputPrimarySrc", ".1", false}, {"inputBackupSrc", ".4", true},
               {"inputInputActive", ".2", false}};
  for (const auto& c : cases) {
    Set(c.label, ".0", ".9");
    SimBoard::I2cBus::Get(0).ClearJournal();
    Set(c.label, ".0", c.value);
    // Checks only whether the receiver chip was accessed at all, not the exact sequence as in the
    // ASI test.
    EXPECT_EQ(ChipAccesses(0x48) > 0, c.restarts) << c.label << " " << c.value;
  }
  Select(".1", ".2", ".1");
  SimBoard::I2cBus::Get(0).ClearJournal();
  m_Hdmi->HdmiStatusMonitor();
  EXPECT_EQ(ChipAccesses(0x48), 0u);
  EXPECT_EQ(Get("hdmiinputLockStatus", ".4"), "0");
}

// --- lifetime --------------------------------------------------------------------------------------

TEST_F(BasebandInputTest, ObjectsDroppedOnARunningScheduleAreNeverCalledAgain) {
  // Read by the runner thread while this thread sets it, hence atomic.
  std::atomic<bool> stop{false};
  std::thread runner([this, &stop] {
    while (!stop) m_Schedule.ProcessSchedule();
  });
  Select(".1", ".3", ".1");
  I2cCommunicator i2c("/dev/i2c-0");
  {
    // The block's end destroys the three objects while the runner is still processing the
    // schedule, which is the situation under test. The I2C communicator is declared outside, so it
    // outlives the HDMI object.
    AsiInterface asi(m_Engine, m_Schedule, *m_Fpga);
    HdmiInterface hdmi(m_Engine, m_Schedule, *m_Fpga, i2c);
    TunerInterface tuner(m_Engine, m_Schedule, *m_Fpga);
    tuner.Demodulator().SetSleep([](unsigned) {});
    tuner.SetSleep([](unsigned) {});
    tuner.Initialize();
  }
  // Their first periodic runs fall due here; under the sanitizers a run would be a use
  // after free.
  std::this_thread::sleep_for(std::chrono::milliseconds(2300));
  stop = true;
  // An empty event due at once gets the runner out of a wait inside ProcessSchedule(). It is added
  // after stop is set, so that the runner then sees the flag and join() returns.
  m_Schedule.AddEvent(XP::CFunctor<void()>([](const void*) {}, static_cast<const void*>(nullptr)), 0, false);
  runner.join();
}
