// SrtOutputV: op-dependency validator of the SRT output: a unicast remote address always,
// and, while the output is on (outputState 1), the SRT call-mode rules. Registered by the
// SRT output object. Stateless.
#pragma once

#include "talon/ITalonHandler.h"

class SrtOutputV : public Talon::ITalonHandler {
 public:
  Talon::CRet ValidateOpDependency(Talon::CDBImage& image, ValidateCondition_e condition,
                                   ActionOnInvalid_e action) override;
};
