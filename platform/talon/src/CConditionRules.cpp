// Conditions written from the rules of the data model (see CConditionRules.h).
#include "talon/CConditionRules.h"

#include <algorithm>

#include "EngineSupport.h"
#include "talon/CServerDataEngine.h"
#include "talon/CVarSpecFactory.h"

namespace Talon {

namespace {

// Keeps conditions that have a rule in step with the values the rule lists. Start collects the
// rules from the variable specs, subscribes to the listed labels and evaluates the instances
// already present; after that HandleEvent looks up the rules listing a changed label and evaluates
// them at the changed instance. m_lock guards the rule tables and is released before the engine is
// called. Stop empties the tables and drops the subscriptions.
const char* const kCleared = "1";
const char* const kRaised = "2";

}  // namespace

CConditionRules::CConditionRules(CServerDataEngine& engine) : IManagedEventSink("talon.conditionrules"), m_engine(engine) {}

CConditionRules::~CConditionRules() {
  Stop();
  // A delivery already under way ends before this object goes.
  m_engine.UnsubscribeAllAndWait(this);
}

void CConditionRules::Start() {
  std::map<std::string, Rule_t> rules;
  for (const std::string& label : CVarSpecFactory::GetVarLabels()) {
    CVarSpec spec = CVarSpecFactory::GetVarSpec(label);
    if (spec.GetSchemaType() != SCHEMA_CONDITION || !spec.HasRule()) continue;
    Rule_t& rule = rules[label];
    rule.condition = label;
    rule.raisedWhen = spec.RaisedWhen();
    for (const auto& listed : spec.RaisedWhen()) rule.context.push_back(listed.first);
    // A label that is both listed by the rule and named as context is taken once.
    for (const auto& c : spec.Context())
      if (std::find(rule.context.begin(), rule.context.end(), c) == rule.context.end()) rule.context.push_back(c);
  }
  std::vector<std::string> follow;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_rules = rules;
    m_byListed.clear();
    for (const auto& r : m_rules) {
      for (const auto& listed : r.second.raisedWhen) {
        m_byListed[listed.first].push_back(r.first);
        // The insert succeeds just for a label not followed yet, so one listed by two rules is
        // subscribed once.
        if (m_followed.insert(listed.first).second) follow.push_back(listed.first);
      }
    }
  }
  // Subscribing comes before the first evaluation, so a change made in between still arrives as an
  // event.
  for (const std::string& label : follow) m_engine.SubscribeVar(label, this, ".%");

  // The values already there, under the delivery lock the change events take.
  Engine::ObjectLock delivery(dynamic_cast<const void*>(this));
  for (const auto& r : rules) {
    CParam insts = m_engine.GetVars(DB_AUTH_USER, CParam(r.first)).Val()[r.first];
    for (size_t i = 0; i < insts.Length(); ++i) Evaluate(r.second, COid(insts.GetKey(i)));
  }
}

void CConditionRules::Stop() {
  std::set<std::string> followed;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    followed.swap(m_followed);
    m_rules.clear();
    m_byListed.clear();
  }
  for (const std::string& label : followed) m_engine.UnsubscribeVar(label, this, ".%");
}

void CConditionRules::HandleEvent(const std::string& label, const COid& inst, const std::string&, const std::string&,
                                  const CParam&) {
  std::vector<Rule_t> rules;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_byListed.find(label);
    if (it == m_byListed.end()) return;
    // Copies are taken because Evaluate calls the engine without m_lock, while Stop may clear the
    // tables.
    for (const std::string& condition : it->second) rules.push_back(m_rules[condition]);
  }
  for (const Rule_t& rule : rules) Evaluate(rule, inst);
}

void CConditionRules::Evaluate(const Rule_t& rule, const COid& inst) {
  if (!m_engine.GetVar(DB_AUTH_USER, rule.condition, inst, true).Success()) return;  // never create it
  // Every listed label must hold one of its values: with a in {1, 2} and b in {3}, a=2 and b=3
  // raise the condition, a=2 and b=4 clear it. A value that cannot be read counts as no match.
  bool raised = true;
  for (const auto& listed : rule.raisedWhen) {
    CRet value = m_engine.GetVar(DB_AUTH_USER, listed.first, inst, true);
    const std::vector<std::string>& values = listed.second;
    if (!value.Success() || std::find(values.begin(), values.end(), value.Val().ToString()) == values.end()) {
      raised = false;
      break;
    }
  }
  m_engine.UpdateVar(rule.condition, inst, raised ? kRaised : kCleared, false, Context(rule, inst));
}

CParam CConditionRules::Context(const Rule_t& rule, const COid& inst) const {
  const std::string at = inst.OidStr();
  CParam request(PARAM_LIST);
  for (const std::string& label : rule.context) {
    request.AddParam(label + at);
    request.AddParam(label + at + ".%");  // every instance below
  }
  const CParam found = m_engine.GetVars(DB_AUTH_USER, request).Val();
  CParam extra(PARAM_OBJECT);
  CParam& context = extra["condition"]["context"];
  context.Clear(PARAM_OBJECT);
  // Turns the answer, label then instance then value, into
  // condition.context[label][instance].value.
  for (size_t i = 0; i < found.Length(); ++i) {
    const CParam& byInst = found[i];
    for (size_t k = 0; k < byInst.Length(); ++k) context[found.GetKey(i)][byInst.GetKey(k)]["value"] = byInst[k];
  }
  return extra;
}

}  // namespace Talon
