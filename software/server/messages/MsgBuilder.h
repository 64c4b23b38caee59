// What every message builder shares: reading the framework's parameters, the two-state
// algorithm, the value texts and the two forms of data-engine read.
//
// A builder is a Talon::CTalonFunctor without members, registered by key; the managed event
// log runs it on its own threads with {"newVal", "inst", "extData", "evtlogInst"}. Builders
// only read the data engine (as Talon::DB_AUTH_USER), never write or log, and never fail on
// what they are given: an absent or mistyped parameter or value reads as 0 or empty text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "talon/CDataEngine.h"
#include "talon/CManagedEventLog.h"
#include "talon/COid.h"
#include "talon/CParam.h"
#include "talon/CRet.h"
#include "talon/CTalonFunctor.h"

namespace Msg {

typedef Talon::CManagedEventLog::MsgTransition_e Transition_e;

// An integer parameter or value: from an integer or decimal text; def otherwise.
inline int64_t IntOf(const Talon::CParam& p, int64_t def = 0) {
  if (p.GetType() != Talon::PARAM_INT && !p.IsString()) return def;
  return p.ToInt64(def);
}
inline int32_t Int32Of(const Talon::CParam& p) {
  const int64_t v = IntOf(p);
  return v >= INT32_MIN && v <= INT32_MAX ? static_cast<int32_t>(v) : 0;
}
inline uint32_t UInt32Of(const Talon::CParam& p) {
  const int64_t v = IntOf(p);
  return v >= 0 && v <= static_cast<int64_t>(UINT32_MAX) ? static_cast<uint32_t>(v) : 0;
}
// A text parameter ("inst", "evtlogInst"); empty when absent or not a text.
inline std::string TextOf(const Talon::CParam& p) { return p.IsString() ? p.ToString() : std::string(); }

// "newVal": 1 the condition cleared, 2 raised.
inline int32_t NewVal(const Talon::CParam& params) { return Int32Of(params["newVal"]); }
inline std::string Inst(const Talon::CParam& params) { return TextOf(params["inst"]); }

// "extData" -> "condition" -> "context" -> label: the values the condition's rule sent.
inline const Talon::CParam& Context(const Talon::CParam& params, const std::string& label) {
  return params["extData"]["condition"]["context"][label];
}
// The label's first entry (the condition's own instance).
inline uint32_t FirstContextValue(const Talon::CParam& params, const std::string& label) {
  return UInt32Of(Context(params, label)[0]["value"]);
}
// The label's entry at an instance text (".1.1").
inline int32_t ContextValueAt(const Talon::CParam& params, const std::string& label, const std::string& inst) {
  return Int32Of(Context(params, label)[inst]["value"]);
}

// The entry a builder gives: text and transition.
inline Talon::CRet Entry(const std::string& msg, Transition_e transition) {
  Talon::CRet r;
  r.Val()["msg"] = msg;
  r.Val()["transition"] = transition;
  return r;
}
// No entry: failed, without "msg" or "transition".
inline Talon::CRet NoEntry() {
  Talon::CRet r;
  r.Success(false);
  return r;
}

// The two-state algorithm: "newVal" 1 gives okText (cleared), 2 the text errorText()
// composes (raised), anything else no entry. errorText runs only when it is needed.
template <class ErrorText, typename std::enable_if<std::is_invocable<ErrorText>::value, int>::type = 0>
Talon::CRet TwoState(const Talon::CParam& params, const std::string& okText, ErrorText errorText) {
  switch (NewVal(params)) {
    case 1: return Entry(okText, Talon::CManagedEventLog::MSG_TRANSITION_CLEARED);
    case 2: return Entry(errorText(), Talon::CManagedEventLog::MSG_TRANSITION_RAISED);
    default: return NoEntry();
  }
}
inline Talon::CRet TwoState(const Talon::CParam& params, const std::string& okText, const std::string& errorText) {
  return TwoState(params, okText, [&] { return errorText; });
}

// The text of a value numbered from 1 in texts; "Unknown" for any other value.
template <size_t N>
std::string ValueText(uint32_t value, const char* const (&texts)[N]) {
  return value >= 1 && value <= N ? texts[value - 1] : "Unknown";
}
// Texts of the connection state and of the connection errors of ZLTP and SRT.
constexpr const char* kConnectionStates[] = {"Invalid", "Connecting", "Connected"};
constexpr const char* kConnectionErrors[] = {"None", "The discovery timeout duration has elapsed.",
                                             "The remote stream has disconnected.",
                                             "The remote stream rejected the connection.", "Other"};

// Read of one variable instance: its text, empty when absent.
inline std::string ReadVar(Talon::CDataEngine& engine, const std::string& label, const Talon::COid& inst) {
  return engine.GetVar(Talon::DB_AUTH_USER, label, inst, true).Val().ToString();
}
// Read of a list of specifications ("label.1.2", "label.0", "label.%"): {label: {inst: value}}.
inline Talon::CParam ReadList(Talon::CDataEngine& engine, const Talon::CParam& specs) {
  return engine.GetVars(Talon::DB_AUTH_USER, specs).Val();
}
// One specification read as a list: the value of label at the instance text.
inline std::string ReadOne(Talon::CDataEngine& engine, const std::string& label, const std::string& inst) {
  Talon::CParam specs(Talon::PARAM_LIST);
  specs.AddParam(label + inst);
  return ReadList(engine, specs)[label][inst].ToString();
}

// The PID builders: the error prefix followed by the PID variable at the condition's instance.
inline Talon::CRet PidMsg(const Talon::CParam& params, Talon::CDataEngine& engine, const std::string& okText,
                          const std::string& prefix, const std::string& pidLabel) {
  return TwoState(params, okText, [&] { return prefix + ReadOne(engine, pidLabel, Inst(params)); });
}

// The connection builders: error and state are taken from the rule's data before "newVal"
// is looked at; error 1 ("None") words the state, any other value the error.
template <class ErrorText, class StateText>
Talon::CRet ConnectionMsg(const Talon::CParam& params, const std::string& okText, const std::string& prefix,
                          const std::string& errorLabel, const std::string& stateLabel, ErrorText errorText,
                          StateText stateText) {
  const uint32_t error = FirstContextValue(params, errorLabel);
  const uint32_t state = FirstContextValue(params, stateLabel);
  return TwoState(params, okText, [&] { return prefix + (error == 1 ? stateText(state) : errorText(error)); });
}

}  // namespace Msg

// A builder whose texts are constants: OK text on "newVal" 1, error text on 2.
#define KESTREL_TWO_STATE_MSG_BUILDER(Class, okText, errorText)                         \
  class Class : public Talon::CTalonFunctor {                                           \
   public:                                                                              \
    Talon::CRet Execute(const Talon::CParam& params, Talon::CDataEngine&) override {    \
      return Msg::TwoState(params, okText, errorText);                                  \
    }                                                                                   \
  }

// A PID builder (PidMsg).
#define KESTREL_PID_MSG_BUILDER(Class, okText, prefix, pidLabel)                               \
  class Class : public Talon::CTalonFunctor {                                                  \
   public:                                                                                     \
    Talon::CRet Execute(const Talon::CParam& params, Talon::CDataEngine& engine) override {    \
      return Msg::PidMsg(params, engine, okText, prefix, pidLabel);                            \
    }                                                                                          \
  }

// A builder that composes its texts in its unit.
#define KESTREL_MSG_BUILDER(Class)                                                      \
  class Class : public Talon::CTalonFunctor {                                           \
   public:                                                                              \
    Talon::CRet Execute(const Talon::CParam& params, Talon::CDataEngine& engine) override; \
  }
