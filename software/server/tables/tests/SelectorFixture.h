// The service selector in process: a framework server on the shipped data model, the A/V
// interface on a recording link, a register window that records every write and pause,
// and hand-made tables fed into the selector's own demultiplexer, so that the real parser
// writes the status lists. The bitrate thread parks in its first wait until the selector
// goes; tests run its cycle and the probe on their own thread.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HisiAvFixture.h"
#include "RecordingMemAdapter.h"
#include "ServiceSelector.h"
#include "TsTestUtil.h"
#include "talon/CVarSpecFactory.h"

namespace SelectorTest {

using Talon::COid;
using VireoTest::Es;

// A Set of the link decoded as "item=value" (text for 247, the number otherwise); "End" for
// a transaction end; anything else as "?".
inline std::string Describe(const HisiAvTest::Bytes& r) {
  if (r.size() == 5 && r[0] == 6) return "End";
  if (r.size() < 6 || r[0] != 0 || r[3] != 1 || r[4] != 1) return "?";
  const unsigned item = r[1] | r[2] << 8;
  const size_t length = r[5];
  if (r.size() != 6 + length) return "?";
  std::string value;
  if (item == 247) {
    value.assign(r.begin() + 6, r.end());
  } else {
    unsigned n = 0;
    for (size_t i = 6; i < r.size(); ++i) n = n << 8 | r[i];
    value = std::to_string(n);
  }
  return std::to_string(item) + "=" + value;
}

// The input and PCR lookup tables as the recorded register writes leave them: entries are
// taken at each strobe and made active at each swap.
struct Lut {
  struct Entry {
    bool enabled = false;
    unsigned pid = 0, stream = 0, program = 0;
    bool operator==(const Entry& o) const {
      return enabled == o.enabled && pid == o.pid && stream == o.stream && program == o.program;
    }
  };
  std::map<unsigned, Entry> pidShadow, pid, streamShadow, stream, pcrShadow, pcr;
  unsigned inputSwaps = 0, pcrSwaps = 0;
  std::vector<unsigned> smoothingRates;  // bytes per second written to 0xAB7

  explicit Lut(const std::vector<std::string>& writes) {
    std::map<unsigned, unsigned> regs;
    for (const std::string& w : writes) {
      unsigned reg = 0, value = 0;
      if (std::sscanf(w.c_str(), "W %X %X", &reg, &value) != 2) continue;
      regs[reg] = value;
      if (reg == 0xA51 && value == 1) {
        const unsigned address = regs[0xA52], data = regs[0xA53];
        Entry e;
        e.enabled = (regs[0xA54] & 1) != 0;
        if (address & 0x100) {
          e.pid = data & 0x1FFF;
          e.stream = (data >> 13) & 0x3FF;
          pidShadow[address & 0xFF] = e;
        } else {
          streamShadow[address & 0xFF] = e;
        }
      } else if (reg == 0xA50 && value == 1) {
        ++inputSwaps;
        for (auto& e : pidShadow) pid[e.first] = e.second;
        for (auto& e : streamShadow) stream[e.first] = e.second;
      } else if (reg == 0xAE1 && value == 1) {
        Entry e;
        e.enabled = (regs[0xAE3] >> 6 & 1) != 0;
        const unsigned data = regs[0xAE4];
        e.program = data & 0xFF;
        e.pid = (data >> 8) & 0x1FFF;
        e.stream = (data >> 21) & 0x3FF;
        pcrShadow[regs[0xAE2] & 0x3FF] = e;
      } else if (reg == 0xAE0 && value == 1) {
        ++pcrSwaps;
        for (auto& e : pcrShadow) pcr[e.first] = e.second;
      } else if (reg == 0xAB7) {
        smoothingRates.push_back(value);
      }
    }
  }
  // The enabled PID entries, by channel.
  std::vector<unsigned> EnabledPids() const {
    std::vector<unsigned> out;
    for (const auto& e : pid)
      if (e.second.enabled) out.push_back(e.second.pid);
    return out;
  }
  size_t Enabled(const std::map<unsigned, Entry>& table) const {
    size_t n = 0;
    for (const auto& e : table) n += e.second.enabled;
    return n;
  }
};

struct Program {
  uint16_t number, pmtPid, pcrPid;
  std::vector<Es> streams;
  std::string name;
};

class SelectorFixture : public HisiAvTest::HisiAvFixture {
 protected:
  void SetUp() override {
    HisiAvFixture::SetUp();
    if (!Talon::CVarSpecFactory::HasVarSpec("inputPrimarySrc")) {
      Talon::CVarSpecFactory::DeclareGroup("SelectorTestInput", true);
      for (const char* label : {"inputPrimarySrc", "inputBackupSrc", "inputInputActive", "inputActiveSrc"})
        Talon::CVarSpecFactory::DeclareVar("SelectorTestInput", Talon::CVarSpec(label, Talon::SCHEMA_SETTING));
    }
    // The software MPEG-over-IP receiver's adapter setting, at its own instance 2.
    if (!Talon::CVarSpecFactory::HasVarSpec("mpegiprxNic")) {
      Talon::CVarSpecFactory::DeclareGroup("SelectorTestMpegIpRx", true);
      Talon::CVarSpecFactory::DeclareVar("SelectorTestMpegIpRx", Talon::CVarSpec("mpegiprxNic", Talon::SCHEMA_SETTING));
    }
    PrepareLink();
    if (HasFatalFailure() || IsSkipped()) return;
    if (m_ownLink) {
      // The interface's own serial adapter on "/dev/ttyUL2", as in the unit.
      HisiAvInterface::Seams_t seams;
      seams.sleeper = &m_clock;
      m_iface.reset(new HisiAvInterface(Engine(), false, false, false, 1, 1, 0, seams));
    } else {
      Build();
      // The interface's ready check sends its first request at once; it is not the selector's.
      ASSERT_TRUE(m_link.WaitFor(2));
      m_link.Take();
    }
    Engine().CreateGroup("ServiceSelection", COid(1), nullptr);
    Engine().CreateGroup("ServiceLock", COid(1), nullptr);
    Engine().CreateGroup("PidLock", COid(1), nullptr);
    Engine().CreateGroup("AudioPidLock", COid(1, 1), nullptr);
    m_testThread = std::this_thread::get_id();
  }
  void TearDown() override {
    m_selector.reset();
    HisiAvFixture::TearDown();
  }

  // Runs before the interface is built; sets m_ownLink for the interface's own adapter.
  virtual void PrepareLink() {}

  ServiceSelector::Seams_t Seams(bool bypass = true) {
    ServiceSelector::Seams_t seams;
    const std::thread::id test = m_testThread;
    std::vector<unsigned>* waits = &m_waits;
    // The test thread's waits are recorded and pass at once; the selector's own thread parks
    // in its first wait until the destructor cuts it short.
    seams.sleep = [test, waits](unsigned ms) {
      if (std::this_thread::get_id() == test) {
        waits->push_back(ms);
        return true;
      }
      return XP::CThread::Sleep(3600 * 1000);
    };
    RecordingMemAdapter* mem = &m_mem;
    seams.fpgaPause = [mem](unsigned ms) { mem->Pause(ms); };
    seams.inputOutputBypass = bypass;
    seams.tableSelectionSettleMs = m_tableSelectionSettleMs;
    return seams;
  }
  void MakeSelector(bool bypass = true) {
    m_selector.reset(new ServiceSelector(COid(1), Engine(), m_schedule, 2, m_mem,
                                         XP::CSharedPtr<HisiAvInterface>(m_iface.get(), false), Seams(bypass)));
  }
  ServiceSelector& S() { return *m_selector; }

  // The items sent since the last call, each checked to be closed by its own end.
  std::vector<std::string> Items() {
    std::vector<std::string> items;
    const std::vector<HisiAvTest::Bytes> sent = m_link.TakeRecords();
    for (size_t i = 0; i < sent.size(); i += 2) {
      items.push_back(Describe(sent[i]));
      EXPECT_TRUE(i + 1 < sent.size() && Describe(sent[i + 1]) == "End") << "item " << items.back() << " not closed";
    }
    return items;
  }

  void Feed(const std::vector<Vireo::TsPacket>& packets) {
    XP::CFunctor<void(const Vireo::TsPacket&)> in = S().GetSubscriber();
    for (const Vireo::TsPacket& p : packets) in(p);
  }
  // One complete set of tables: PAT (with the network entry when asked), each PMT, the SDT.
  void FeedTables(const std::vector<Program>& programs, uint8_t version = 1, bool networkEntry = false) {
    std::vector<std::pair<uint16_t, uint16_t>> pat;
    if (networkEntry) pat.push_back({0, 0x10});
    std::vector<VireoTest::Service> services;
    for (const Program& p : programs) {
      pat.push_back({p.number, p.pmtPid});
      if (!p.name.empty()) services.push_back({p.number, 1, {}, VireoTest::Bytes(p.name.begin(), p.name.end())});
    }
    Feed(VireoTest::Packets(0, {VireoTest::PatSection(0x51, version, pat)}, m_counter++));
    for (const Program& p : programs)
      Feed(VireoTest::Packets(p.pmtPid, {VireoTest::PmtSection(p.number, version, p.pcrPid, p.streams)}, m_counter++));
    if (!services.empty()) Feed(VireoTest::Packets(17, {VireoTest::SdtSection(0x51, version, services)}, m_counter++));
  }

  std::string Var(const std::string& label, const COid& inst = COid(1)) { return Read(label, inst); }
  // The values written to one register, in order.
  std::vector<unsigned> WritesOf(unsigned reg) {
    std::vector<unsigned> values;
    for (const std::string& w : m_mem.Writes()) {
      unsigned r = 0, v = 0;
      if (std::sscanf(w.c_str(), "W %X %X", &r, &v) == 2 && r == reg) values.push_back(v);
    }
    return values;
  }
  // A change as a client's write makes it: the data engine hands it to the selector.
  void Change(const std::string& label, const COid& inst, const std::string& value) {
    Engine().UpdateVar(label, inst, value, true, Talon::CParam(Talon::PARAM_OBJECT), true);
  }
  // A value stored without any change reaching the selector.
  void Store(const std::string& label, const COid& inst, const std::string& value) {
    Engine().UpdateVar(label, inst, value, false, Talon::CParam(Talon::PARAM_OBJECT), false);
  }

  RecordingMemAdapter m_mem;
  XP::CSchedule m_schedule;
  std::unique_ptr<ServiceSelector> m_selector;
  std::vector<unsigned> m_waits;
  std::thread::id m_testThread;
  uint8_t m_counter = 0;
  bool m_ownLink = false;
  unsigned m_tableSelectionSettleMs = ServiceSelector::kTableSelectionSettleMs;
};

// Programs 1 (H.264 + AAC), 2 (MPEG-2 + MPEG-1 audio) and 3 (MPEG-2 + AC-3) with names.
inline std::vector<Program> ThreePrograms() {
  return {{1, 0x1000, 0x100, {{0x1B, 0x100, {}}, {0x0F, 0x101, {}}}, "One"},
          {2, 0x1001, 0x200, {{0x02, 0x200, {}}, {0x03, 0x201, {}}}, "Two"},
          {3, 0x1002, 0x300, {{0x02, 0x300, {}}, {0x81, 0x301, {}}}, "Three"}};
}

}  // namespace SelectorTest
