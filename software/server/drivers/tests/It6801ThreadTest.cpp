// Two threads on one chip: a restart (reset and set-up) against monitor steps and getters,
// through one driver object and through two. No access of another thread may fall inside a
// bank-switched sequence or a read-modify-write.
#include "It6801Sim.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

typedef std::vector<SimBoard::ChipAccess> Trace_t;

bool IsBankWrite(const SimBoard::ChipAccess& a) {
  return a.kind == SimBoard::ChipAccess::WRITE && a.address == SimBoard::It6801Model::kReceiverAddress &&
         a.reg == 0x0F;
}

// Descriptions of every access of another thread found inside one thread's sequence.
std::vector<std::string> Interleavings(const Trace_t& t) {
  std::vector<std::string> faults;
  for (size_t i = 0; i < t.size(); ++i) {
    const SimBoard::ChipAccess& a = t[i];
    // From a switch away from bank 0 to the switch back.
    if (IsBankWrite(a) && (a.value & 3) != 0) {
      for (size_t j = i + 1; j < t.size(); ++j) {
        if (t[j].thread != a.thread) {
          faults.push_back("bank " + std::to_string(a.value & 3) + " sequence at " + std::to_string(i));
          break;
        }
        if (IsBankWrite(t[j]) && (t[j].value & 3) == 0) break;
      }
    }
    // A read whose thread next writes the same register.
    if (a.kind == SimBoard::ChipAccess::READ) {
      size_t k = i + 1;
      while (k < t.size() && t[k].thread != a.thread) ++k;
      if (k < t.size() && k > i + 1 && t[k].kind == SimBoard::ChipAccess::WRITE && t[k].address == a.address &&
          t[k].bank == a.bank && t[k].reg == a.reg)
        faults.push_back("read-modify-write at " + std::to_string(i));
    }
  }
  return faults;
}

}  // namespace

class It6801ThreadTest : public It6801Sim, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    It6801Sim::SetUp();
    SimBoard::HdmiCable cable(0);
    cable.IgnoreHotPlug(true);
    cable.Plug();
    cable.Send(*SimBoard::HdmiCable::FindFormat("1920x1080p60"));
    cable.SetAudio(48000);
    SimBoard::HdmiCable one(1);
    one.Plug();
    one.Send(*SimBoard::HdmiCable::FindFormat("1280x720p60"));
    StartUp();
  }
};

TEST_P(It6801ThreadTest, RestartAgainstMonitorStepsNeverInterleaves) {
  std::unique_ptr<TestableIt6801> second;
  if (GetParam()) second = NewDriver();  // the second owner of the same chip
  It6801ControlHal& monitor = second ? *second : *m_hal;
  Trace();
  std::atomic<bool> stepping(true);
  std::thread restarts([&] {
    // Spread over the steps; a tight loop would hold the chip lock against them.
    for (int i = 0; i < 3 || (stepping && i < 40); ++i) {
      m_hal->ResetIt6801();
      m_hal->InitializeIt6801();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::thread steps([&] {
    for (int i = 0; i < 200; ++i) {
      monitor.It6801StateMonitor();
      monitor.GetIt6801InputLock();
      monitor.GetIt6801InputMode();
      std::map<std::string, std::string> report;
      monitor.It6801ReportStatus(report);
      monitor.It6801OutputVideoModeConfig(monitor.GetIt6801InputVideoFormat());
    }
    stepping = false;
  });
  restarts.join();
  steps.join();
  m_chip->StopTrace();
  Trace_t t = m_chip->Trace();
  std::vector<std::string> faults = Interleavings(t);
  EXPECT_TRUE(faults.empty()) << faults.size() << " interleavings, first: " << faults.front();
  EXPECT_GT(t.size(), 5000u);
}

INSTANTIATE_TEST_SUITE_P(OneAndTwoDrivers, It6801ThreadTest, ::testing::Bool());
