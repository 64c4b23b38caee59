// Test support for the table road: a simulated board in a temporary root (its stream input
// fed by the test), the real register adapter behind a recorder of writes, the framework
// variables of other subsystems that the road reads, and packet helpers.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "FpgaMemAdapter.h"
#include "TsTestUtil.h"
#include "simboard/SimBoardTest.h"
#include "simboard/TsInput.h"
#include "talon/CServerDataEngine.h"
#include "talon/CVarSpecFactory.h"
#include "vireo/TsPacket.h"

namespace TableRoadTest {

// The real register adapter of the simulated board, recording every write in order.
class RecordingMem : public IMemAdapter {
 public:
  typedef std::pair<unsigned int, unsigned int> Write_t;

  unsigned int Read(unsigned int reg) override {
    {
      std::lock_guard<std::mutex> lock(m_Lock);
      m_Reads.push_back(reg);
    }
    return m_Fpga.Read(reg);
  }
  void Write(unsigned int reg, unsigned int value) override {
    {
      std::lock_guard<std::mutex> lock(m_Lock);
      m_Writes.push_back(Write_t(reg, value));
    }
    m_Fpga.Write(reg, value);
  }
  bool IsValid() const override { return m_Fpga.IsValid(); }

  std::vector<Write_t> Writes() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Writes;
  }
  std::vector<unsigned int> Reads() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Reads;
  }
  // Writes and reads from now on only.
  void Clear() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Writes.clear();
    m_Reads.clear();
  }
  // The writes of one register, in order.
  std::vector<unsigned int> WritesOf(unsigned int reg) {
    std::vector<unsigned int> values;
    for (const Write_t& w : Writes())
      if (w.first == reg) values.push_back(w.second);
    return values;
  }

 private:
  FpgaMemAdapter m_Fpga;
  std::mutex m_Lock;
  std::vector<Write_t> m_Writes;
  std::vector<unsigned int> m_Reads;
};

// The input selection's and output selection's variables the road reads and subscribes to;
// their own subsystems declare them.
// Each is declared here only where its subsystem's model is not linked in (the input
// selection's is; the output selection's is not yet).
inline void DeclareNeighbourVariables() {
  for (const char* label : {"inputPrimarySrc", "inputBackupSrc", "inputInputActive", "outputTransmitSrc"}) {
    if (Talon::CVarSpecFactory::HasVarSpec(label)) continue;
    Talon::CVarSpecFactory::DeclareGroup("TestInput", true);
    Talon::CVarSpecFactory::DeclareVar("TestInput", Talon::CVarSpec(label, Talon::SCHEMA_SETTING));
  }
}

// Packets into the board's primary input.
inline void Push(const std::vector<Vireo::TsPacket>& packets) {
  std::shared_ptr<SimBoard::TsInput> input = SimBoard::TsInput::ForRoot();
  for (const Vireo::TsPacket& p : packets) input->Push(p.GetBytes(), 1);
}

inline std::vector<uint8_t> Bytes(const Vireo::TsPacket& p) {
  return std::vector<uint8_t>(p.GetBytes(), p.GetBytes() + Vireo::TsPacket::SIZE);
}

}  // namespace TableRoadTest
