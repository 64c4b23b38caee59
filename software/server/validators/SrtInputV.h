// SrtInputV: op-dependency validator of the SRT input (call mode against local port
// settings). Registered by the SRT input object. Stateless.
#pragma once

#include "talon/ITalonHandler.h"

class SrtInputV : public Talon::ITalonHandler {
 public:
  Talon::CRet ValidateOpDependency(Talon::CDBImage& image, ValidateCondition_e condition,
                                   ActionOnInvalid_e action) override;
};
