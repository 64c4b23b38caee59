// Plug-in interface: RSA key-pair generation from a seed (implemented by a plug-in, e.g.
// "bracken"). Objects come from PluginFactory<RsaKeyGenerator>; the caller deletes them.
// The key pair is a function of the seed alone: whoever knows the seed has the private key.
// The seed must be a per-unit secret of at least 128 bits, never a serial number or a MAC
// address.
#pragma once

#include <cstdint>
#include <string>

#include "CSlice.h"

namespace Talon {

class RsaKeyGenerator {
 public:
  struct RsaKeyPair_t {
    XP::CSlice<unsigned char> priv;  // PEM private key
    XP::CSlice<unsigned char> pub;   // PEM public key
  };

  virtual ~RsaKeyGenerator() = default;
  virtual void Configure(uint32_t bits) = 0;
  virtual bool GenerateKeyToBuffer(const std::string& seed, RsaKeyPair_t& pair) = 0;
  virtual bool GenerateKeyToFile(const std::string& seed, const std::string& privateKeyFile,
                                 const std::string& publicKeyFile) = 0;
};

}  // namespace Talon
