// CConditionRules: the framework's event configuration. A condition variable may carry a
// rule in the data model (model/README.md):
//
//   "srtinputConnectionErrCond": {"kind": "condition", "type": "int",
//       "raisedWhen": {"srtinputConnectionError": [2, 3, 4, 5]},
//       "context": ["srtinputConnectionState"]}
//
// Whenever a listed variable changes at an instance where the condition exists, and for
// every instance of every ruled condition when Start runs (CTalonServer::StartListening,
// for the values already there), the condition at that instance is written "2" when every
// listed variable there holds one of its values, else "1". An instance where the condition
// does not exist is never created. The write carries, as the extra data the event log
// hands to the message builders ("extData"),
//   {"condition": {"context": {label: {inst: {"value": text}}}}}
// for each listed and each context label, read at the condition's instance and at every
// instance below it. A ruled condition is the framework's alone to write; a condition
// without a rule stays its owner's.
//
// Threads: HandleEvent runs on the writer's thread under this object's delivery lock; Start
// takes that same lock, so evaluations never overlap and the last one written reflects the
// newest values. m_lock guards the rule tables.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "talon/COid.h"
#include "talon/CParam.h"
#include "talon/CVarSpec.h"
#include "talon/IManagedEventSink.h"

namespace Talon {

class CServerDataEngine;

class CConditionRules final : public IManagedEventSink {
 public:
  explicit CConditionRules(CServerDataEngine& engine);
  ~CConditionRules() override;
  CConditionRules(const CConditionRules&) = delete;
  CConditionRules& operator=(const CConditionRules&) = delete;

  // Takes the rules declared so far, follows every variable they list and writes every
  // ruled condition where it exists. May run again after more rules were declared.
  void Start();
  void Stop();

  void HandleEvent(const std::string& label, const COid& inst, const std::string& oldVal, const std::string& newVal,
                   const CParam& extra) override;

 private:
  struct Rule_t {
    std::string condition;
    CVarSpec::RaisedWhen_t raisedWhen;
    std::vector<std::string> context;  // the listed labels first, then the context labels
  };
  void Evaluate(const Rule_t& rule, const COid& inst);
  CParam Context(const Rule_t& rule, const COid& inst) const;

  CServerDataEngine& m_engine;
  std::mutex m_lock;  // guards the three members below
  std::map<std::string, Rule_t> m_rules;                      // by condition
  std::map<std::string, std::vector<std::string>> m_byListed;  // listed label -> conditions
  std::set<std::string> m_followed;
};

}  // namespace Talon
