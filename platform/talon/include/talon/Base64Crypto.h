// Plug-in interface: Base64 coding (implemented by a plug-in, e.g. "openssl").
// Objects come from PluginFactory<Base64Crypto>; the caller deletes them.
#pragma once

#include "CSlice.h"

namespace Talon {

class Base64Crypto {
 public:
  virtual ~Base64Crypto() = default;
  // Base64 text in src -> bytes in dst; false on failure or empty input.
  virtual bool Decode(const XP::CSlice<unsigned char>& src, XP::CSlice<unsigned char>& dst) = 0;
  // Bytes in src -> Base64 text in dst; false on failure or empty input.
  virtual bool Encode(const XP::CSlice<unsigned char>& src, XP::CSlice<unsigned char>& dst) = 0;
};

}  // namespace Talon
