// XcodeValidator: op-dependency validator of the transcoder's GOP structure and size.
// Nothing in the server builds it. Stateless.
#pragma once

#include "talon/ITalonHandler.h"

class XcodeValidator : public Talon::ITalonHandler {
 public:
  // Any stored number is a value: the type is fixed.
  enum VideoGopStruct_e : unsigned int { GOP_IPBB = 1, GOP_IPB = 3, GOP_IPBBB = 4 };

  Talon::CRet ValidateOpDependency(Talon::CDBImage& image, ValidateCondition_e condition,
                                   ActionOnInvalid_e action) override;

  static Talon::CRet ValidateXcodeGopStructAndSize(VideoGopStruct_e structure, unsigned int size);
  static Talon::CRet ValidateXcodeGopStruct(Talon::CParam values, Talon::CParam changes);
  static Talon::CRet ValidateXcodeGopSize(Talon::CParam values, Talon::CParam changes);
};
