// The SRT transport of a plug-in ("haivision"): creating the module starts the SRT library,
// destroying it ends its use, so a module outlives every input and output it made. The
// caller owns what the Create operations return.
#pragma once

#include "vireo/SrtTsInput.h"
#include "vireo/SrtTsOutput.h"

namespace Vireo {

class SrtModule {
 public:
  virtual ~SrtModule() {}
  virtual SrtTsInput* CreateSrtTsInput() = 0;
  virtual SrtTsOutput* CreateSrtTsOutput() = 0;
};

}  // namespace Vireo
