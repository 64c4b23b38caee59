// What the receivers' tests and benchmarks stand on without GoogleTest: an in-memory data
// engine with the rows a receiver reads (network adapters, their connectors, the input
// selection).
//   CallRecord  what a receiver asks of its stand-in stream object;
//   ReceiverRig the engine and its rows, for tests that build a unit in a child process and
//               for benchmarks and fuzz targets.
#pragma once

#include <mutex>
#include <string>
#include <vector>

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
