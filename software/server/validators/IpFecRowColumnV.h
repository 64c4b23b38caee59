// IpFecRowColumnV: op-dependency validator of the FPGA MPEG-over-IP output's FEC: columns
// times rows at most 100, and more than 3 columns in Columns/Rows mode (state 3). Every
// output's FEC settings are judged whenever a transaction writes any of them. Stateless.
#pragma once

#include "talon/ITalonHandler.h"

namespace Talon {
class CServerDataEngine;
}

class IpFecRowColumnV : public Talon::ITalonHandler {
 public:
  explicit IpFecRowColumnV(Talon::CServerDataEngine&) {}
  Talon::CRet ValidateOpDependency(Talon::CDBImage& image, ValidateCondition_e condition,
                                   ActionOnInvalid_e action) override;
};

// The server's transaction validators: builds the FEC validator and registers it.
class TxnValidators {
 public:
  explicit TxnValidators(Talon::CServerDataEngine& engine);

 private:
  IpFecRowColumnV m_fec;
};
