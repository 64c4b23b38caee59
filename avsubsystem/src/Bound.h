// A functor bound to a member function of an object it does not own.
#pragma once

#include "CFunctor.h"

template <auto M, class C>
auto Bound(C* object) {
  return XP::INTERNAL::GetFunctorFactory(M).template Bind<M>(object);
}
