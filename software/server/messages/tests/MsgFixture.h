// Shared pieces of the message-builder tests: the variables the builders read, declared as
// the control objects would, an in-memory data engine that records every read, and a way to
// run a builder by its key.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "talon/CServerDataEngine.h"
#include "talon/CTalonFunctorFactory.h"
#include "talon/CVarSpecFactory.h"

namespace MsgTest {

// Lists of the variables the builders read (rows are made by the tests).
inline void DeclareFixtureModel() {
  // An inline function's static is shared by all test files of the program, so the model is loaded
  // once however many engines are made.
  static bool done = Talon::CVarSpecFactory::LoadModel(Talon::CParam(R"({"groups": {
    "FxInputSrc": {"kind": "list", "vars": {"inputsrcId": {"kind": "status"}, "inputsrcLabel": {"kind": "status"}}},
    "FxOutputSrc": {"kind": "list", "vars": {"outputsrcLabel": {"kind": "status"}}},
    "FxSelection": {"kind": "list", "vars": {"inputPrimarySrc": {"kind": "status"}, "inputActiveSrc": {"kind": "status"},
                                           "outputTransmitSrc": {"kind": "status"}}},
    "FxService": {"kind": "list", "vars": {"selectedserviceVideoPid": {"kind": "status"},
                                         "selectedservicePcrPid": {"kind": "status"},
                                         "selectedscte35Pid": {"kind": "status"}}},
    "FxAudio": {"kind": "list", "vars": {"selectedaudioPid": {"kind": "status"}}},
    "FxMpegIp": {"kind": "list", "vars": {"mpegiprcvDestinationIp": {"kind": "status"},
                                        "mpegiprcvPort": {"kind": "status"},
                                        "mpegiprcvStreamMode": {"kind": "status"},
                                        "mpegiprxNic": {"kind": "status"},
                                        "mpegiprxFecUncorrectedIncrease": {"kind": "status"},
                                        "mpegipreceiveNic": {"kind": "status"}}},
    "FxMpegIpNic": {"kind": "list", "vars": {"mpegipnicIpAddr": {"kind": "status"}}}}})",
                                                                     true));
  (void)done;
}

// The data engine as the builders see it, recording each read (user and request) and
// answering from a real in-memory engine.
class RecordingEngine : public Talon::CDataEngine {
 public:
  // The request is the label and instance joined, the full name as given, or the serialized JSON,
  // depending on which method was called.
  struct Read_t {
    std::string user, request;
  };
  // Keeps only a reference, so the engine must outlive this object.
  explicit RecordingEngine(Talon::CServerDataEngine& engine) : m_engine(engine) {}

  // Gives back a copy made under the lock, which stays valid after a later Clear() or further
  // reads.
  std::vector<Read_t> Reads() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_reads;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(m_lock);
    m_reads.clear();
  }

  Talon::CRet GetVar(const std::string& user, const std::string& label, const Talon::COid& inst,
                     bool flag) const override {
    // Recorded before the call is passed on, so a read that fails or finds nothing is listed as
    // well.
    Record(user, label + inst.OidStr());
    return m_engine.GetVar(user, label, inst, flag);
  }
  Talon::CRet GetVarByName(const std::string& user, const std::string& fullName) const override {
    Record(user, fullName);
    return m_engine.GetVarByName(user, fullName);
  }
  Talon::CRet GetVars(const std::string& user, const Talon::CParam& request) const override {
    Record(user, request.Serialize());
    return m_engine.GetVars(user, request);
  }
  Talon::CRet GetVarsByValue(const std::string& user, const Talon::CParam& request,
                             const std::string& value) const override {
    // Only the request is kept. The searched value here, and the row limits and revisions in the
    // methods below, don't appear in the record.
    Record(user, request.Serialize());
    return m_engine.GetVarsByValue(user, request, value);
  }
  Talon::CRet GetBulk(const std::string& user, const Talon::CParam& request, uint32_t maxRows,
                      bool stopAtLabelChange) const override {
    Record(user, request.Serialize());
    return m_engine.GetBulk(user, request, maxRows, stopAtLabelChange);
  }
  Talon::CRet GetGroups(const std::string& user, const Talon::CParam& names, const Talon::COid& firstInst,
                        uint32_t maxRows) const override {
    Record(user, names.Serialize());
    return m_engine.GetGroups(user, names, firstInst, maxRows);
  }
  Talon::CRet GetStores(const std::string& user, const Talon::CParam& names, uint64_t revision,
                        const Talon::COid& firstInst, uint32_t maxRows) const override {
    Record(user, names.Serialize());
    return m_engine.GetStores(user, names, revision, firstInst, maxRows);
  }
  Talon::CRet GetPermissions(const std::string& user, const Talon::CParam& filter) const override {
    Record(user, filter.Serialize());
    return m_engine.GetPermissions(user, filter);
  }
  // These last three calls are passed on without a record, so an empty list of reads doesn't rule
  // them out.
  Talon::CRet GetVarSpecs(const Talon::CParam& filter) const override { return m_engine.GetVarSpecs(filter); }
  Talon::CRet GetGroupSpecs(const Talon::CParam& filter) const override { return m_engine.GetGroupSpecs(filter); }
  Talon::CRet CheckAccess(const std::string& user, const std::string& label, bool write) const override {
    return m_engine.CheckAccess(user, label, write);
  }

 private:
  // Const because the read methods that call it are const; that is why the lock and the list are
  // mutable.
  void Record(const std::string& user, const std::string& request) const {
    std::lock_guard<std::mutex> g(m_lock);
    m_reads.push_back({user, request});
  }

  Talon::CServerDataEngine& m_engine;
  mutable std::mutex m_lock;
  mutable std::vector<Read_t> m_reads;
};

// A fresh in-memory engine with the fixture lists created (no rows).
class Engine {
 public:
  // The recorder takes a reference to m_engine, so m_engine has to stay declared first: members
  // are built in the order of their declaration. The model must be loaded before the lists below
  // are created from it.
  Engine() : m_engine(""), m_recording(m_engine) {
    DeclareFixtureModel();
    for (const char* list : {"FxInputSrc", "FxOutputSrc", "FxSelection", "FxService", "FxAudio", "FxMpegIp",
                             "FxMpegIpNic", "NetworkAdapter"})
      m_engine.CreateList(list, Talon::COid(0), nullptr);
  }
  // One value: the row of its list is made when missing.
  void Set(const std::string& list, const std::string& label, const std::string& inst, const std::string& value) {
    Talon::CParam values;
    values[label] = value;
    // The same call also overwrites: tests set one variable of a row several times and expect the
    // last value, and they fill a row's other variables by further calls.
    m_engine.InsertRow(list, Talon::COid(0), Talon::COid(inst), values);
  }
  // Both accessors lead to the same data. Pass Real() when only the text matters and Recording()
  // when the reads are to be checked.
  Talon::CServerDataEngine& Real() { return m_engine; }
  RecordingEngine& Recording() { return m_recording; }

 private:
  Talon::CServerDataEngine m_engine;
  RecordingEngine m_recording;
};

// Runs the functor registered under key; a failed result with msg "(no functor)" when none.
inline Talon::CRet RunKey(const std::string& key, const Talon::CParam& params, Talon::CDataEngine& engine) {
  // Create hands over a new object, or null for an unknown key, and the unique_ptr frees it after
  // the single run.
  std::unique_ptr<Talon::CTalonFunctor> f(Talon::CTalonFunctorFactory::Create(key));
  if (!f) return Talon::CRet("(no functor)", false);
  return (*f)(params, engine);
}

// {"newVal": v, "inst": inst, "extData": extData (JSON text)}; v absent when "".
inline Talon::CParam Params(const std::string& newVal, const std::string& inst = "", const std::string& extData = "") {
  // Starts as an object so that a builder gets {} and not null when all three texts are empty.
  Talon::CParam p(Talon::PARAM_OBJECT);
  // The flag makes the text be parsed as JSON, so "2" becomes the number 2.
  if (!newVal.empty()) p["newVal"] = Talon::CParam(newVal, true);
  // The instance stays a string; the name functors read a numeric one as empty.
  if (!inst.empty()) p["inst"] = inst;
  // Parsed like newVal, so the text must be valid JSON: a plain string needs its own quotes
  // inside.
  if (!extData.empty()) p["extData"] = Talon::CParam(extData, true);
  return p;
}

}  // namespace MsgTest
