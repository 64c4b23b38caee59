// Comparison of RSA plug-in configurations (see RsaCrypto.h).
#include "talon/RsaCrypto.h"

#include <cstring>

namespace Talon {

bool RsaCrypto::RsaConfig_t::operator!=(const RsaConfig_t& other) const {
  if (keyType != other.keyType || keySource != other.keySource || operation != other.operation ||
      keyFile != other.keyFile || params != other.params) {
    return true;
  }
  unsigned int n = keyBuffer.GetSize();
  if (n != other.keyBuffer.GetSize()) return true;
  // The sizes are equal here, so one n serves both buffers. Two empty buffers count as equal
  // without their begin pointers being handed to memcmp.
  return n != 0 && std::memcmp(keyBuffer.GetBegin(), other.keyBuffer.GetBegin(), n) != 0;
}

}  // namespace Talon
