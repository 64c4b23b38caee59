// Calls a functor when it goes out of scope: the exit action of a block, on every path out
// of it. Not copyable; the functor runs on the destroying thread.
#pragma once

#include "CFunctor.h"
#include "CUncopyable.h"

namespace Vireo {

class ScopeExit : private XP::CUncopyable {
 public:
  explicit ScopeExit(const XP::CFunctor<void()>& functor) : m_Functor(functor) {}
  ~ScopeExit() { m_Functor(); }

 private:
  XP::CFunctor<void()> m_Functor;
};

}  // namespace Vireo
