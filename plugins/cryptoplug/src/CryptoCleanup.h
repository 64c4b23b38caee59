// Small helpers shared by the "openssl" plug-in's classes.
#pragma once

#include <openssl/err.h>

// Leaves libcrypto's error queue empty when an operation ends, whatever its road: the
// caller's next libcrypto call must not see our failures.
class CryptoErrorScope {
 public:
  CryptoErrorScope() = default;
  CryptoErrorScope(const CryptoErrorScope&) = delete;
  CryptoErrorScope& operator=(const CryptoErrorScope&) = delete;
  ~CryptoErrorScope() { ERR_clear_error(); }
};
