// The A/V interface in process: a framework server on an in-memory (or temporary) settings
// database with the shipped data model, a recording link in place of the serial port, and
// a virtual clock for its looping threads.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HisiAvInterface.h"
#include "sysenv/SysPath.h"
#include "sysenv/testing/TempRoot.h"
#include "talon/CServerDataEngine.h"
#include "talon/CServerOpts.h"
#include "talon/CTalonServer.h"
#include "talon/CTxn.h"
#include "talon/CVarSpecFactory.h"

namespace HisiAvTest {

using Bytes = std::vector<unsigned char>;
const Bytes kEnd{6, 0, 0, 0, 0};

// Time that passes only when the test says so. Threads sleep on it; AdvanceTo wakes them
// in time order and waits, after each wake-up, until the expected number of sleepers sleep
// again, so every step is complete before the next one.
class VirtualClock : public HisiAvInterface::ISleeper {
 public:
  bool Sleep(unsigned ms) override {
    std::unique_lock<std::mutex> l(m_lock);
    if (m_interrupted) return false;
    const uint64_t wake = m_now + ms;
    m_wakes.insert(wake);
    m_cv.notify_all();
    m_cv.wait(l, [&] { return m_now >= wake || m_interrupted; });
    m_wakes.erase(m_wakes.find(wake));
    m_cv.notify_all();
    return !m_interrupted;
  }
  void Interrupt() override {
    std::lock_guard<std::mutex> l(m_lock);
    m_interrupted = true;
    m_cv.notify_all();
  }
  // Runs time forward to t ms; false when the sleepers did not settle.
  bool AdvanceTo(uint64_t t, size_t sleepers) {
    std::unique_lock<std::mutex> l(m_lock);
    auto settled = [&] { return m_wakes.size() == sleepers && (m_wakes.empty() || *m_wakes.begin() > m_now); };
    if (!m_cv.wait_for(l, std::chrono::seconds(20), settled)) return false;
    while (!m_wakes.empty() && *m_wakes.begin() <= t) {
      m_now = *m_wakes.begin();
      m_cv.notify_all();
      if (!m_cv.wait_for(l, std::chrono::seconds(20), settled)) return false;
    }
    if (t > m_now) m_now = t;
    return true;
  }
  bool Advance(uint64_t ms, size_t sleepers) { return AdvanceTo(Now() + ms, sleepers); }
  // A fresh clock at 0 for the next interface (the last one's threads have ended).
  void Reset() {
    std::lock_guard<std::mutex> l(m_lock);
    m_now = 0;
    m_interrupted = false;
  }
  uint64_t Now() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_now;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  uint64_t m_now = 0;
  std::multiset<uint64_t> m_wakes;
  bool m_interrupted = false;
};

// The link as a recorder of whole records, each with the virtual time it was sent at.
class RecordingLink : public CommBus {
 public:
  struct Sent_t {
    Bytes record;
    uint64_t atMs;
  };
  explicit RecordingLink(VirtualClock* clock = nullptr) : m_clock(clock) {}
  bool SendOperation(SsOp& op) override {
    Bytes record;
    op.GetSerializedOp(record);
    const uint64_t at = m_clock ? m_clock->Now() : 0;
    std::lock_guard<std::mutex> g(m_lock);
    ++m_attempts;
    if (m_fail) return false;
    m_sent.push_back({record, at});
    m_cv.notify_all();
    return true;
  }
  std::vector<Sent_t> Take() {
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<Sent_t> out;
    out.swap(m_sent);
    return out;
  }
  std::vector<Bytes> TakeRecords() {
    std::vector<Bytes> out;
    for (Sent_t& s : Take()) out.push_back(s.record);
    return out;
  }
  // Waits until at least n records are kept.
  bool WaitFor(size_t n, int ms = 10000) {
    std::unique_lock<std::mutex> g(m_lock);
    return m_cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return m_sent.size() >= n; });
  }
  void SetFail(bool fail) {
    std::lock_guard<std::mutex> g(m_lock);
    m_fail = fail;
  }
  // A line that is not open also fails every send.
  void SetClosed(bool closed) {
    std::lock_guard<std::mutex> g(m_lock);
    m_closed = closed;
    m_fail = closed;
  }
  bool IsOpen() const override {
    std::lock_guard<std::mutex> g(m_lock);
    return !m_closed;
  }
  unsigned Attempts() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_attempts;
  }

 private:
  VirtualClock* m_clock;
  mutable std::mutex m_lock;
  std::condition_variable m_cv;
  std::vector<Sent_t> m_sent;
  bool m_fail = false;
  bool m_closed = false;
  unsigned m_attempts = 0;
};

// Set operation of an op id at index [1] with one data byte, as the direct senders build it.
inline Bytes Direct(unsigned char opId, unsigned char value) { return Bytes{0, opId, 0, 1, 1, 1, value}; }

inline XP::CSharedPtr<SsOp> Op(unsigned opId, Bytes index, Bytes data, OpType_e type = Set) {
  XP::CSharedPtr<SsOp> op(new SsOp(type, opId));
  op->SetIndexList(index);
  op->SetDataU8(data.data(), static_cast<unsigned>(data.size()));
  return op;
}
inline XP::CSharedPtr<SsOp> Text(unsigned opId, const std::string& text) {
  return Op(opId, {0}, Bytes(text.begin(), text.end()));
}

// What the unit has: the feature flags and audio counts the interface is built with.
struct Unit_t {
  bool uhd = false, playback = false, ac3 = false;
  unsigned analog = 1, decode = 1, sdiGroups = 0;
};

// A temporary path root (no serial port in it) and a framework server on the shipped model.
class HisiAvFixture : public ::testing::Test {
 protected:
  SysEnv::Testing::TempRoot m_tmp{"hisiav"};  // the path root while the fixture lives

  void SetUp() override {
    ASSERT_TRUE(m_tmp.Ok());
    m_root = m_tmp.Path();
    // Variables of neighbours that the interface reads and writes.
    Talon::CVarSpecFactory::GetVarSpec("unitStatus");
    if (!Talon::CVarSpecFactory::HasVarSpec("hisiUpgradeStatus")) {
      Talon::CVarSpecFactory::DeclareGroup("HisiUpgradeTest", false);
      Talon::CVarSpecFactory::DeclareVar("HisiUpgradeTest", Talon::CVarSpec("hisiUpgradeStatus", Talon::SCHEMA_STATUS));
      Talon::CVarSpecFactory::DeclareVar("HisiUpgradeTest", Talon::CVarSpec("sdcardHisiVersion", Talon::SCHEMA_STATUS));
    }
    if (!Talon::CVarSpecFactory::HasVarSpec("inputClearBufferState")) {
      Talon::CVarSpecFactory::DeclareGroup("InputTest", false);
      Talon::CVarSpecFactory::DeclareVar("InputTest",
                                         Talon::CVarSpec("inputClearBufferState", Talon::SCHEMA_STATUS));
    }
    StartServer("");
  }

  void TearDown() override {
    m_iface.reset();
    m_server.reset();
  }

  void StartServer(const std::string& db) {
    m_iface.reset();
    m_server.reset();
    char arg0[] = "kestreld";
    char* argv[] = {arg0, nullptr};
    m_opts.reset(new Talon::CServerOpts(1, argv, "kestreld", ""));
    m_server.reset(new Talon::CTalonServer(*m_opts, db));
  }

  // Builds the interface on the recording link and the virtual clock.
  void Build(const Unit_t& unit = Unit_t()) {
    HisiAvInterface::Seams_t seams;
    seams.sleeper = &m_clock;
    seams.link = &m_link;
    m_clock.Reset();
    m_iface.reset(new HisiAvInterface(Engine(), unit.uhd, unit.playback, unit.ac3, unit.analog, unit.decode,
                                      unit.sdiGroups, seams));
  }

  Talon::CServerDataEngine& Engine() { return m_server->GetDataEngine(); }
  std::string Read(const std::string& label, const Talon::COid& inst) {
    return Engine().GetVar(Talon::DB_AUTH_USER, label, inst).Val().ToString();
  }
  void Publish(const std::string& label, const Talon::COid& inst, const std::string& value) {
    Engine().UpdateVar(label, inst, value, false, Talon::CParam(Talon::PARAM_OBJECT), true);
  }
  Talon::CRet Write(const std::string& label, const Talon::COid& inst, const std::string& value) {
    Talon::CTxn txn;
    txn.AddOp(Talon::COp(label, inst, Talon::CParam(value)));
    return Engine().ExecuteTxn("talon.uigate", txn);
  }
  // Hands an operation to the interface as the link's thread does, and runs one pass of the
  // receive thread on this thread (the interface is not initialised, so nothing else runs it).
  void Receive(const XP::CSharedPtr<SsOp>& op) {
    m_iface->HandleCommOp(op);
    m_iface->ReceiveThread();
  }

  std::string m_root;
  VirtualClock m_clock;
  RecordingLink m_link{&m_clock};
  std::unique_ptr<Talon::CServerOpts> m_opts;
  std::unique_ptr<Talon::CTalonServer> m_server;
  std::unique_ptr<HisiAvInterface> m_iface;
};

}  // namespace HisiAvTest
