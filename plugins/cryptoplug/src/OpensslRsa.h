// RSA encryption and decryption over libcrypto's EVP public-key interface ("openssl"
// plug-in, Talon::RsaCrypto). Configure builds one key context; every RSA operation of the
// process runs under the one static m_Mutex, so objects may be used from any thread.
#pragma once

#include <openssl/evp.h>

#include "CMutex.h"
#include "talon/RsaCrypto.h"

class OpensslRsa : public Talon::RsaCrypto {
 public:
  OpensslRsa();
  ~OpensslRsa() override;

  // True when the key context is ready; a record equal to the one in use changes nothing.
  bool Configure(const RsaConfig_t& config) override;
  bool Decrypt(const XP::CSlice<unsigned char>& src, XP::CSlice<unsigned char>& dst) override;
  bool Encrypt(const XP::CSlice<unsigned char>& src, XP::CSlice<unsigned char>& dst) override;
  // The configured key's public half as SubjectPublicKeyInfo PEM.
  bool GetPublickeyFromPrivateKey(XP::CSlice<unsigned char>& dst) override;

 private:
  OpensslRsa(const OpensslRsa&) = delete;
  OpensslRsa& operator=(const OpensslRsa&) = delete;

  bool ConfigCtx();
  bool ConfigParam(Param_e param);
  EVP_PKEY* GetRsaFromFile();
  EVP_PKEY* GetRsaFromBuffer();
  EVP_PKEY* ReadKey(BIO* bio);
  void Destory();
  void ForgetConfig();

  static XP::CMutex m_Mutex;  // serialises all RSA work of the process

  RsaConfig_t m_Config;            // the record in use; its key buffer is our own copy
  EVP_PKEY_CTX* m_Ctx = nullptr;   // guarded by m_Mutex
};
