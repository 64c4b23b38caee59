// Shared pieces of the engine tests: a small data model of test groups, a temporary
// directory, and a sink/handler that records what it receives.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "sysenv/testing/TempDir.h"
#include "talon/COid.h"
#include "talon/COpS.h"
#include "talon/CParam.h"
#include "talon/CRowS.h"
#include "talon/CServerDataEngine.h"
#include "talon/CTxnS.h"
#include "talon/CVarSpecFactory.h"
#include "talon/IManagedEventSink.h"
#include "talon/ITalonHandler.h"

namespace TalonTest {

// The test groups, declared once per process (the model is process-wide).
inline void DeclareTestModel() {
  // A function-local static runs its initialiser once, even when threads race for it, and an
  // inline function has one such static for the whole program. Later calls from other tests or
  // test files therefore skip LoadModel.
  static bool done = [] {
    // In a raw string literal the two backslashes of tgRegex reach the JSON text, where they stand
    // for one, so the pattern is ^\d{1,4}$. TIgmp names a rowStatus variable, so its rows are made
    // by writing tiRowStatus; TList names none, so its rows are made by an op on the list's own
    // name.
    Talon::CParam model(R"({"groups": {
      "TGroup": {"kind": "group", "vars": {
        "tgSetting": {"kind": "setting", "type": "int", "min": 0, "max": 100, "default": "5", "storage": "saved"},
        "tgOther": {"kind": "setting", "type": "int", "default": "0", "storage": "saved"},
        "tgText": {"kind": "setting", "max": 8, "validator": "test.noX"},
        "tgRegex": {"kind": "setting", "validator": "talon.regex", "validatorParams": {"talon_regex": "^\\d{1,4}$"}},
        "tgBare": {"kind": "setting", "validator": "test.bare"},
        "tgUnjudged": {"kind": "setting", "validator": "test.notRegistered"},
        "tgStatus": {"kind": "status", "type": "int", "default": "0"},
        "tgAction": {"kind": "action", "type": "int", "min": 0, "max": 1, "default": "0"},
        "tgVolatile": {"kind": "status", "storage": "volatile"},
        "tgSecret": {"kind": "setting", "access": "internal"},
        "tgAdmin": {"kind": "setting", "access": "admin"}}},
      "TList": {"kind": "list", "persistRows": true, "vars": {
        "tlName": {"kind": "setting", "storage": "saved"},
        "tlValue": {"kind": "setting", "type": "int", "default": "7", "storage": "saved"}}},
      "TIgmp": {"kind": "list", "rowStatus": "tiRowStatus", "vars": {
        "tiRowStatus": {"kind": "setting", "type": "int", "validator": "test.maxTwoRows"},
        "tiLabel": {"kind": "setting"}}},
      "TStatusList": {"kind": "list", "vars": {
        "tsIndex": {"kind": "status", "type": "uint"},
        "tsIndexAlt": {"kind": "status", "type": "uint"},
        "tsName": {"kind": "status"}}}}})",
                       true);
    return Talon::CVarSpecFactory::LoadModel(model);
  }();
  (void)done;
}

// A temporary directory, removed with its files at the end.
class TempDir : public SysEnv::Testing::TempDir {
 public:
  TempDir() : SysEnv::Testing::TempDir("tt") {}
  std::string File(const std::string& name) const { return *this / name; }
};

// One delivered event as plain text; inst keeps the leading dot of OidStr(), as in ".1", and user
// comes from the "user" entry of the event's extra data.
struct Event_t {
  std::string label, inst, oldVal, newVal, user;
};

// Records every delivery, in order, as "what:label inst value" texts and events.
class Recorder : public Talon::ITalonHandler, public Talon::IManagedEventSink {
 public:
  Recorder() : IManagedEventSink("<CNotSet>") {}
  ~Recorder() override = default;

  void HandleEvent(const std::string& label, const Talon::COid& inst, const std::string& oldVal,
                   const std::string& newVal, const Talon::CParam& extra) override {
    // One lock covers both vectors, so an event and its text appear together. Log() must not be
    // called from here: it takes the same mutex, which is not recursive.
    std::lock_guard<std::mutex> lock(m_mutex);
    events.push_back(Event_t{label, inst.OidStr(), oldVal, newVal, extra["user"].ToString()});
    // OidStr() brings its own dot, so no separator is needed: tgSetting, .1 and 60 give
    // "event:tgSetting.1=60".
    calls.push_back("event:" + label + inst.OidStr() + "=" + newVal);
  }
  void ExecuteOp(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) override {
    Log("op:" + op.Label() + op.Inst().OidStr() + "=" + op.Value().ToString());
  }
  // The event is logged by its number, so tests compare with texts such as "talon:7".
  void HandleTalonEvent(Talon::TalonEvent_e e) override { Log("talon:" + std::to_string(e)); }
  void RecordRowCreate(Talon::CRowS& row, Talon::CTxnS&, Talon::CServerDataEngine&) override {
    // The mark set here is what lets ExecuteRowCreate append " recorded", which shows a test that
    // the record phase came first and that its mark was kept.
    row.MarkRecorded();
    Log("recordCreate:" + row.List() + row.Inst().OidStr() + " " + row.Values().Serialize());
  }
  void ExecuteRowCreate(Talon::CRowS& row, Talon::CTxnS&, Talon::CServerDataEngine&) override {
    row.MarkExecuted();
    Log("executeCreate:" + row.List() + row.Inst().OidStr() + (row.IsRecorded() ? " recorded" : ""));
  }
  // Unlike RecordRowCreate this sets no mark; a handler that removes the row itself must mark the
  // op on its own.
  void RecordRowDestroy(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) override {
    Log("recordDestroy:" + op.Label() + op.Inst().OidStr());
  }
  void ExecuteRowDestroy(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) override {
    Log("executeDestroy:" + op.Label() + op.Inst().OidStr());
  }
  void InitRow(const std::string& label, const Talon::COid& listInst, const Talon::COid& rowInst,
               Talon::CParam& values) override {
    Log("initRow:" + label + listInst.OidStr() + rowInst.OidStr() + " " + values.Serialize());
  }

  // Takes the mutex itself, so a caller must not hold it.
  void Log(const std::string& s) {
    std::lock_guard<std::mutex> lock(m_mutex);
    calls.push_back(s);
  }
  // Returns a copy made under the lock, so a test can compare it while further deliveries are
  // being appended.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return calls;
  }
  std::vector<Event_t> Events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return events;
  }
  // Deliveries pile up across transactions; a test that compares the whole list clears first, so
  // that earlier entries do not count.
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    calls.clear();
    events.clear();
  }

 private:
  // Guards both vectors below; the methods of this class touch them only while holding it.
  std::mutex m_mutex;
  std::vector<std::string> calls;
  std::vector<Event_t> events;
};

}  // namespace TalonTest
