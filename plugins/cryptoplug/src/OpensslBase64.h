// Base64 coding over libcrypto's BIO filter chain ("openssl" plug-in, Talon::Base64Crypto).
// Stateless: any thread may use an object.
#pragma once

#include "talon/Base64Crypto.h"

class OpensslBase64 : public Talon::Base64Crypto {
 public:
  ~OpensslBase64() override = default;
  // Default (line) mode: 64-character lines separated by newlines. True only when every
  // Base64 character of src was decoded; a partial result is a failure.
  bool Decode(const XP::CSlice<unsigned char>& src, XP::CSlice<unsigned char>& dst) override;
  // Standard Base64 with a newline after every 64 characters and at the end.
  bool Encode(const XP::CSlice<unsigned char>& src, XP::CSlice<unsigned char>& dst) override;
};
