// State and overflow reporting of raw frame outputs (see NetOutputIf.h).
#include "vireo/NetOutputIf.h"

namespace Vireo {

// Keeps the latest configuration state and passes each new one to its subscribers. A new
// subscriber gets the current state at once, under the recursive lock that RaiseConfigState also
// holds, so no change from another thread falls in between.
void NetOutputIf::SubscribeConfigState(const ConfigStateFunctor_t& functor) {
  std::lock_guard<std::recursive_mutex> guard(m_StateLock);
  m_ConfigStateSubscribers.Subscribe(functor);
  functor(m_ConfigState);
}

void NetOutputIf::UnsubscribeConfigState(const ConfigStateFunctor_t& functor) {
  m_ConfigStateSubscribers.Unsubscribe(functor);
}

NetOutputIf::ConfigState_e NetOutputIf::GetConfigState() const {
  std::lock_guard<std::recursive_mutex> guard(m_StateLock);
  return m_ConfigState;
}

void NetOutputIf::RaiseConfigState(ConfigState_e state) {
  std::lock_guard<std::recursive_mutex> guard(m_StateLock);
  // Stored before the calls, so a subscriber that asks GetConfigState sees the new state.
  m_ConfigState = state;
  m_ConfigStateSubscribers(state);
}

}  // namespace Vireo
