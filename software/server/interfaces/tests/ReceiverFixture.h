// What the receivers' and the transmitter's tests stand on: an in-memory data engine with the
// rows a receiver reads (network adapters, their connectors, the input selection), under a
// temporary root of the test's own.
//   ReceiverRig     the engine and its rows, for tests that build a unit in a child process;
//   ReceiverFixture a GoogleTest fixture: a rig, a temporary root and an unprocessed schedule.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "CSchedule.h"
#include "sysenv/SysPath.h"
#include "sysenv/testing/TempRoot.h"
#include "talon/CServerDataEngine.h"
#include "talon/InternalUsers.h"

// What a receiver asks of its stand-in stream object, one line per call, from any thread.
struct CallRecord {
  std::mutex lock;
  std::vector<std::string> calls;
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(call);
  }
  // The calls since the last Take.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> g(lock);
    std::vector<std::string> out;
    out.swap(calls);
    return out;
  }
};

class ReceiverRig {
 public:
  // own: the instance of the receiver under test (".2" MPEG/IP, ".6" SRT), Get's default.
  explicit ReceiverRig(const std::string& own = ".2") : m_Own(own) {
    m_Engine.CreateList("NetworkAdapter", Talon::COid(0), nullptr, nullptr, Talon::CParam(), Talon::CParam());
    m_Engine.CreateList("NetworkConnector", Talon::COid(0), nullptr, nullptr, Talon::CParam(), Talon::CParam());
  }

  // An adapter row; index < 0 leaves networkadapterIndex unset; with a connector row whose
  // link is up unless connector is false.
  void AddAdapter(const std::string& inst, const std::string& name, const std::string& address, int index = -1,
                  bool connector = true) {
    Talon::CParam row(Talon::PARAM_OBJECT);
    row["networkadapterName"] = name;
    if (index >= 0) row["networkadapterIndex"] = index;
    row["networkadapterIpAddress"] = address;
    m_Engine.InsertRow("NetworkAdapter", Talon::COid(0), Talon::COid(inst), row, Talon::CParam(), Talon::CParam());
    if (!connector) return;
    Talon::CParam link(Talon::PARAM_OBJECT);
    link["networkconnectorLinkStatus"] = "2";
    m_Engine.InsertRow("NetworkConnector", Talon::COid(0), Talon::COid(inst), link, Talon::CParam(), Talon::CParam());
  }
  // The input selection: primary and backup sources (".2"), the side on air ("1").
  void Select(const std::string& primary, const std::string& backup, const std::string& active) {
    Set("inputPrimarySrc", ".0", primary);
    Set("inputBackupSrc", ".0", backup);
    Set("inputInputActive", ".0", active);
  }
  void Set(const std::string& label, const std::string& inst, const std::string& value) {
    m_Engine.UpdateVar(label, Talon::COid(inst), value, false, Talon::CParam(Talon::PARAM_OBJECT), true);
  }
  std::string Get(const std::string& label) { return Get(label, m_Own); }
  std::string Get(const std::string& label, const std::string& inst) {
    return m_Engine.GetVar(Talon::DB_AUTH_USER, label, Talon::COid(inst), true).Val().ToString();
  }

  Talon::CServerDataEngine m_Engine{""};

 private:
  std::string m_Own;
};

// Two adapters on their first setting (eth0 index 0 at 10.1.0.1, eth1 index 1 at 10.2.0.1,
// both up), MPEG/IP primary and on air, None the backup, the system root at a temporary
// folder.
class ReceiverFixture : public ::testing::Test, protected ReceiverRig {
 protected:
  explicit ReceiverFixture(const std::string& own = ".2") : ReceiverRig(own) {}
  void SetUp() override {
    m_Root = m_Folder.Path();
    ASSERT_TRUE(m_Folder.Ok());
    AddAdapter(".1", "eth0", "10.1.0.1", 0);
    if (m_SecondAdapter) AddAdapter(".2", "eth1", "10.2.0.1", 1);
    Select(".2", ".11", "1");
  }
  bool m_SecondAdapter = true;  // set before SetUp runs
  SysEnv::Testing::TempRoot m_Folder{"rcv"};  // the system root while the test lives
  std::string m_Root;
  XP::CSchedule m_Schedule;  // never processed: the tests run the passes themselves
};
