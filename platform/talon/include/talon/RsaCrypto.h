// Plug-in interface: RSA encryption and decryption (implemented by a plug-in, e.g.
// "openssl"). Objects come from PluginFactory<RsaCrypto>; the caller deletes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CSlice.h"

namespace Talon {

class RsaCrypto {
 public:
  // Options applied to the key context in order.
  enum Param_e {
    PARAM_PADDING_OAEP = 0,      // "rsa_padding_mode" = "oaep"
    PARAM_OAEP_MD_SHA256 = 1,    // "rsa_oaep_md" = "sha256"
    PARAM_MGF1_MD_SHA256 = 2,    // "rsa_mgf1_md" = "sha256"
  };

  struct RsaConfig_t {
    int32_t keyType = 0;       // 0 private key, 1 public key
    int32_t keySource = 0;     // 0 file, 1 buffer
    int32_t operation = 0;     // 0 encrypt, 1 decrypt
    XP::CSlice<unsigned char> keyBuffer;  // PEM text when the source is the buffer
    std::string keyFile;       // PEM file when the source is a file
    std::vector<Param_e> params;

    // Records differ when any field differs; the key buffers are compared by content.
    bool operator!=(const RsaConfig_t& other) const;
    bool operator==(const RsaConfig_t& other) const { return !(*this != other); }
  };

  virtual ~RsaCrypto() = default;
  virtual bool Configure(const RsaConfig_t& config) = 0;
  virtual bool Decrypt(const XP::CSlice<unsigned char>& src, XP::CSlice<unsigned char>& dst) = 0;
  virtual bool Encrypt(const XP::CSlice<unsigned char>& src, XP::CSlice<unsigned char>& dst) = 0;
  virtual bool GetPublickeyFromPrivateKey(XP::CSlice<unsigned char>& dst) = 0;
};

}  // namespace Talon
