// CTalonFunctor: a builder the framework finds by key in the functor-creator map
// (message builders, instance-name functors).
#pragma once

#include "talon/CParam.h"
#include "talon/CRet.h"

namespace Talon {

class CDataEngine;

class CTalonFunctor {
 public:
  virtual CRet Execute(const CParam& params, CDataEngine& engine) = 0;
  virtual CRet operator()(const CParam& params, CDataEngine& engine) { return Execute(params, engine); }
  virtual ~CTalonFunctor() {}
};

}  // namespace Talon
