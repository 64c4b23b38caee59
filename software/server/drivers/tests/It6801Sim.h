// Test support for the IT6801 driver: a simulated unit with the receiver model, the driver
// over the real I2cCommunicator and GpioControl, its pauses recorded into the model's trace
// ("P 300"), and the trace rendered as text:
//   "R0 0A 01"  read of bank 0 register 0x0A giving 0x01
//   "W1 B0 03"  write of 0x03 to bank 1 register 0xB0
//   "E 7F 41"   write to the EDID RAM, "e 7F 41" a read
//   markers as they were made ("P 100", "L 927 0" for the reset line going low)
#pragma once

#include "DriversSim.h"
#include "I2cCommunicator.h"
#include "It6801Communicator.h"
#include "It6801ControlHal.h"
#include "LogCapture.h"
#include "RecordingMemAdapter.h"
#include "simboard/HdmiCable.h"
#include "simboard/It6801Model.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// The driver with its internals in reach of the tests.
class TestableIt6801 : public It6801ControlHal {
 public:
  using It6801ControlHal::It6801ControlHal;
  using It6801ControlHal::m_Info;
  using It6801ControlHal::HdmiRxRead;
  using It6801ControlHal::HdmiRxSet;
  using It6801ControlHal::UpdateIt6801VideoInfo;
  using It6801ControlHal::It6801HdmiInterruptHandler;
  using It6801ControlHal::It6801SwitchVideoState;
  using It6801ControlHal::It6801SwitchAudioState;
  using It6801ControlHal::It6801SetOutputConfigMode;
  using It6801ControlHal::It6801VideoOutputConfigure;
  using It6801ControlHal::SetColorSpaceConvert;
  using It6801ControlHal::SetDviVideoOutput;
  using It6801ControlHal::GetAviInfoFrame;
  using It6801ControlHal::SetVideoInputFormatWithInfoFrame;
  using It6801ControlHal::SetColorimetryByInfoFrame;
  using It6801ControlHal::FindPhyAddrLocation;
  using It6801ControlHal::UpdateEdidRam;
  using It6801ControlHal::HdmiStartEqDetect;
  using It6801ControlHal::HdmiAdjustEq;
  using It6801ControlHal::HdmiSwitchEqState;
  using It6801ControlHal::JudgeBestEq;
  using It6801ControlHal::OverWriteAmpValue2Eq;
  using It6801ControlHal::HdmiRxInterruptEqFail;
  using It6801ControlHal::It6801ManualEqAdjust;
  using It6801ControlHal::It6801HdmiEventManager;
  using It6801ControlHal::AmpValidCheck;
};

class It6801Sim : public DriversSim {
 protected:
  void SetUp() override {
    DriversSim::SetUp();
    m_chip = SimBoard::I2cBus::Get(0).HdmiReceiver();
    m_i2c.reset(new I2cCommunicator("/dev/i2c-0"));
    m_hal = NewDriver();
  }
  void TearDown() override {
    m_hal.reset();
    m_i2c.reset();
    DriversSim::TearDown();
  }

  std::unique_ptr<TestableIt6801> NewDriver() {
    std::unique_ptr<TestableIt6801> hal(new TestableIt6801(*m_i2c, m_mem));
    hal->SetSleep([this](unsigned ms) {
      if (m_chip) m_chip->Mark("P " + std::to_string(ms));
      m_pauses.push_back(ms);
    });
    return hal;
  }

  void StartUp() {
    m_hal->ResetIt6801();
    m_hal->InitializeIt6801();
  }
  // One monitor step as the SDI output runs it, traced.
  void Step() { m_hal->It6801StateMonitor(); }
  void Steps(int n) {
    for (int i = 0; i < n; ++i) Step();
  }

  void Trace() {
    m_chip->ClearTrace();
    m_chip->StartTrace();
    m_pauses.clear();
  }
  static std::string Render(const SimBoard::ChipAccess& a) {
    char line[32];
    if (a.kind == SimBoard::ChipAccess::MARK) return a.text;
    if (a.address == SimBoard::It6801Model::kEdidAddress)
      std::snprintf(line, sizeof line, "%c %02X %02X", a.kind == SimBoard::ChipAccess::WRITE ? 'E' : 'e', a.reg,
                    a.value);
    else
      std::snprintf(line, sizeof line, "%c%u %02X %02X", a.kind, a.bank, a.reg, a.value);
    return line;
  }
  std::vector<std::string> Traced() {
    std::vector<std::string> out;
    for (const SimBoard::ChipAccess& a : m_chip->Trace()) out.push_back(Render(a));
    return out;
  }
  // Writes and markers only: what the chip sees change.
  std::vector<std::string> TracedWrites() {
    std::vector<std::string> out;
    for (const SimBoard::ChipAccess& a : m_chip->Trace())
      if (a.kind != SimBoard::ChipAccess::READ) out.push_back(Render(a));
    return out;
  }
  static bool Has(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
      if (l == line) return true;
    return false;
  }
  // True when the lines appear in this order (others may come between).
  static bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    size_t at = 0;
    for (const std::string& l : lines)
      if (at < wanted.size() && l == wanted[at]) ++at;
    return at == wanted.size();
  }
  unsigned PausedMs() const {
    unsigned sum = 0;
    for (unsigned ms : m_pauses) sum += ms;
    return sum;
  }

  SimBoard::It6801Model* m_chip = nullptr;
  RecordingMemAdapter m_mem;
  std::unique_ptr<I2cCommunicator> m_i2c;
  std::unique_ptr<TestableIt6801> m_hal;
  std::vector<unsigned> m_pauses;
};
