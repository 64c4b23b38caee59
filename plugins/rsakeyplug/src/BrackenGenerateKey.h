// RSA key pairs deduced from a seed by the key library libbracken, written as PEM ("bracken"
// plug-in, Talon::RsaKeyGenerator). One object is used by one thread at a time; each holds
// the key library for its lifetime.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>

#include "talon/RsaKeyGenerator.h"

class BrackenGenerateKey : public Talon::RsaKeyGenerator {
 public:
  BrackenGenerateKey();
  ~BrackenGenerateKey() override;

  void Configure(uint32_t bits) override;
  bool GenerateKeyToBuffer(const std::string& seed, RsaKeyPair_t& pair) override;
  // Both files are written beside their targets and moved into place only once both are
  // complete; each is readable by its owner only.
  bool GenerateKeyToFile(const std::string& seed, const std::string& privateKeyFile,
                         const std::string& publicKeyFile) override;

 private:
  BrackenGenerateKey(const BrackenGenerateKey&) = delete;
  BrackenGenerateKey& operator=(const BrackenGenerateKey&) = delete;

  void GenerateKey(EVP_PKEY*& key, const std::string& seed);
  bool SaveRsaToBuffer(EVP_PKEY* key, RsaKeyPair_t& pair);
  bool SaveRsaToFile(EVP_PKEY* key, const std::string& privateKeyFile, const std::string& publicKeyFile);
  void FreeRSA(EVP_PKEY*& key);

  uint32_t m_bits = 2048;
};
