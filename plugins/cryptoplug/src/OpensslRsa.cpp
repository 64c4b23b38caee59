// RSA through EVP_PKEY_CTX: one context per object, configured from a PEM key held in a
// file or a buffer, then initialised for one direction and tuned by control strings.
#include "OpensslRsa.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "CMutexLock.h"
#include "CryptoCleanup.h"
#include "MyPrintf.h"

XP::CMutex OpensslRsa::m_Mutex("OpensslRsa");

namespace {

// An encrypted private key fails at once instead of asking on the terminal.
int NoPassphrase(char*, int, int, void*) { return -1; }

void CleanseSlice(XP::CSlice<unsigned char>& slice) {
  if (slice.GetSize() != 0 && slice.GetBegin() != nullptr) OPENSSL_cleanse(slice.GetBegin(), slice.GetSize());
}

typedef int (*PkeyRun_f)(EVP_PKEY_CTX*, unsigned char*, size_t*, const unsigned char*, size_t);

// EVP_PKEY_encrypt and EVP_PKEY_decrypt are called twice: for the output's size, then into a
// buffer of that size (out, whole; outLen what was written). True when both calls succeeded;
// ret holds the last call's answer. out stays empty when the first call failed or named an
// unusable size.
bool SizeThenRun(PkeyRun_f run, EVP_PKEY_CTX* ctx, const XP::CSlice<unsigned char>& src,
                 XP::CSlice<unsigned char>& out, size_t& outLen, int& ret) {
  ret = 0;
  if (src.GetSize() > INT_MAX) return false;
  ret = run(ctx, nullptr, &outLen, src.GetBegin(), src.GetSize());
  if (ret <= 0 || outLen == 0 || outLen > INT_MAX) return false;
  out = XP::CSlice<unsigned char>(static_cast<unsigned int>(outLen));
  ret = run(ctx, out.GetBegin(), &outLen, src.GetBegin(), src.GetSize());
  return ret > 0;
}

}  // namespace

OpensslRsa::OpensslRsa() {
  OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
}

OpensslRsa::~OpensslRsa() {
  XP::CMutexLock lock(m_Mutex);
  Destory();
  ForgetConfig();
}

bool OpensslRsa::Configure(const RsaConfig_t& config) {
  XP::CMutexLock lock(m_Mutex);
  CryptoErrorScope errors;
  // Only a record that built the context in use counts as already applied.
  if (m_Ctx != nullptr && !(config != m_Config)) return true;
  ForgetConfig();
  m_Config = config;
  // Our own copy: the caller may reuse its buffer, and the comparison reads the bytes.
  if (config.keyBuffer.GetSize() != 0) m_Config.keyBuffer = config.keyBuffer.Clone();
  if (ConfigCtx()) return true;
  Destory();
  ForgetConfig();
  return false;
}

void OpensslRsa::ForgetConfig() {
  CleanseSlice(m_Config.keyBuffer);
  m_Config = RsaConfig_t();
}

bool OpensslRsa::ConfigCtx() {
  Destory();
  EVP_PKEY* key = nullptr;
  if (m_Config.keySource == 0)
    key = GetRsaFromFile();
  else if (m_Config.keySource == 1)
    key = GetRsaFromBuffer();
  if (key == nullptr) return false;

  m_Ctx = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_free(key);  // the context holds its own reference
  if (m_Ctx == nullptr) {
    XP::MyPrintf("%s()-%d: Failed to new key ctx.", __FUNCTION__, __LINE__);
    return false;
  }
  if (m_Config.operation == 0) {
    if (EVP_PKEY_encrypt_init(m_Ctx) <= 0) {
      XP::MyPrintf("%s()-%d: Failed to encrypt init.", __FUNCTION__, __LINE__);
      return false;
    }
  } else if (m_Config.operation == 1) {
    if (EVP_PKEY_decrypt_init(m_Ctx) < 1) {
      XP::MyPrintf("%s()-%d: Failed to decrypt init.", __FUNCTION__, __LINE__);
      return false;
    }
  }
  for (Param_e param : m_Config.params) {
    if (!ConfigParam(param)) return false;
  }
  return true;
}

bool OpensslRsa::ConfigParam(Param_e param) {
  const char* name = nullptr;
  const char* value = nullptr;
  switch (param) {
    case PARAM_PADDING_OAEP:
      name = "rsa_padding_mode";
      value = "oaep";
      break;
    case PARAM_OAEP_MD_SHA256:
      name = "rsa_oaep_md";
      value = "sha256";
      break;
    case PARAM_MGF1_MD_SHA256:
      name = "rsa_mgf1_md";
      value = "sha256";
      break;
    default:
      XP::MyPrintf("%s()-%d: param(%d) is wrong.", __FUNCTION__, __LINE__, static_cast<int>(param));
      return false;
  }
  if (EVP_PKEY_CTX_ctrl_str(m_Ctx, name, value) <= 0) {
    XP::MyPrintf("%s()-%d: Failed to config param(%s:%s).", __FUNCTION__, __LINE__, name, value);
    return false;
  }
  return true;
}

EVP_PKEY* OpensslRsa::GetRsaFromFile() {
  if (m_Config.keyFile.empty()) {
    XP::MyPrintf("%s()-%d: Key file is empty.", __FUNCTION__, __LINE__);
    return nullptr;
  }
  FILE* file = std::fopen(m_Config.keyFile.c_str(), "re");
  if (file == nullptr) {
    XP::MyPrintf("%s()-%d: Failed to open file(%s). errno(%d)", __FUNCTION__, __LINE__, m_Config.keyFile.c_str(),
                 errno);
    return nullptr;
  }
  EVP_PKEY* key = nullptr;
  struct stat st;
  if (fstat(fileno(file), &st) == 0 && st.st_size > INT_MAX) {
    XP::MyPrintf("%s()-%d: Key file is too large, size(%lld).", __FUNCTION__, __LINE__,
                 static_cast<long long>(st.st_size));
  } else if (BIO* bio = BIO_new_fp(file, BIO_NOCLOSE)) {
    key = ReadKey(bio);
    BIO_free(bio);
  }
  std::fclose(file);
  return key;
}

EVP_PKEY* OpensslRsa::GetRsaFromBuffer() {
  if (m_Config.keyBuffer.GetSize() == 0) {
    XP::MyPrintf("%s()-%d: Key buffer is empty.", __FUNCTION__, __LINE__);
    return nullptr;
  }
  if (m_Config.keyBuffer.GetSize() > INT_MAX) {
    XP::MyPrintf("%s()-%d: Key buffer is too large, size(%u).", __FUNCTION__, __LINE__, m_Config.keyBuffer.GetSize());
    return nullptr;
  }
  BIO* bio = BIO_new_mem_buf(m_Config.keyBuffer.GetBegin(), static_cast<int>(m_Config.keyBuffer.GetSize()));
  if (bio == nullptr) {
    XP::MyPrintf("%s()-%d: Failed to new mem buf.", __FUNCTION__, __LINE__);
    return nullptr;
  }
  EVP_PKEY* key = ReadKey(bio);
  BIO_free(bio);
  return key;
}

// The key of the configured type from PEM: a private key of any PEM form, or a public key
// strictly as SubjectPublicKeyInfo (libcrypto would also take PKCS #1 "RSA PUBLIC KEY").
// Only RSA keys are taken.
EVP_PKEY* OpensslRsa::ReadKey(BIO* bio) {
  EVP_PKEY* key = nullptr;
  if (m_Config.keyType == 0) {
    key = PEM_read_bio_PrivateKey(bio, nullptr, NoPassphrase, nullptr);
  } else if (m_Config.keyType == 1) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    while (key == nullptr && PEM_read_bio(bio, &name, &header, &data, &length) == 1) {
      if (std::strcmp(name, PEM_STRING_PUBLIC) == 0) {
        const unsigned char* p = data;
        key = d2i_PUBKEY(nullptr, &p, length);
      }
      OPENSSL_free(name);
      OPENSSL_free(header);
      OPENSSL_free(data);
    }
  }
  if (key == nullptr) {
    XP::MyPrintf("%s()-%d: Failed to read key. type(%d)", __FUNCTION__, __LINE__, m_Config.keyType);
    return nullptr;
  }
  if (!EVP_PKEY_is_a(key, "RSA")) {
    XP::MyPrintf("%s()-%d: Key is not an RSA key. type(%d)", __FUNCTION__, __LINE__, m_Config.keyType);
    EVP_PKEY_free(key);
    return nullptr;
  }
  return key;
}

bool OpensslRsa::Encrypt(const XP::CSlice<unsigned char>& src, XP::CSlice<unsigned char>& dst) {
  XP::CMutexLock lock(m_Mutex);
  if (m_Ctx == nullptr) return false;
  CryptoErrorScope errors;
  XP::CSlice<unsigned char> out;
  size_t outLen = 0;
  int ret = 0;
  const bool done = SizeThenRun(&EVP_PKEY_encrypt, m_Ctx, src, out, outLen, ret);
  if (done) {
    dst = out.Subslice(0, static_cast<unsigned int>(outLen));
    return true;
  }
  XP::MyPrintf("%s()-%d: Failed to encrypt rsa, ret(%d), srcSize(%d), outLen(%d).", __FUNCTION__, __LINE__, ret,
               static_cast<int>(src.GetSize()), static_cast<int>(outLen));
  return false;
}

bool OpensslRsa::Decrypt(const XP::CSlice<unsigned char>& src, XP::CSlice<unsigned char>& dst) {
  XP::CMutexLock lock(m_Mutex);
  if (m_Ctx == nullptr) return false;
  CryptoErrorScope errors;
  XP::CSlice<unsigned char> out;
  size_t outLen = 0;
  int ret = 0;
  const bool done = SizeThenRun(&EVP_PKEY_decrypt, m_Ctx, src, out, outLen, ret);
  // The working buffer may hold more than the message: hand out an exact copy.
  if (done) dst = XP::CSlice<unsigned char>::Clone(out.GetBegin(), static_cast<unsigned int>(outLen));
  CleanseSlice(out);
  if (done) return true;
  XP::MyPrintf("%s()-%d: Failed to decrypt rsa, ret(%d), srcSize(%d), outLen(%d).", __FUNCTION__, __LINE__, ret,
               static_cast<int>(src.GetSize()), static_cast<int>(outLen));
  return false;
}

bool OpensslRsa::GetPublickeyFromPrivateKey(XP::CSlice<unsigned char>& dst) {
  XP::CMutexLock lock(m_Mutex);
  if (m_Ctx == nullptr) return false;
  CryptoErrorScope errors;
  EVP_PKEY* key = EVP_PKEY_CTX_get0_pkey(m_Ctx);
  BIO* bio = BIO_new(BIO_s_mem());
  int ret = (key != nullptr && bio != nullptr) ? PEM_write_bio_PUBKEY(bio, key) : 0;
  if (ret <= 0) {
    XP::MyPrintf("%s()-%d: Failed to write public key, ret(%d).", __FUNCTION__, __LINE__, ret);
    BIO_free(bio);
    return false;
  }
  const size_t pending = BIO_ctrl_pending(bio);
  XP::CSlice<unsigned char> out(static_cast<unsigned int>(pending));
  ret = pending <= INT_MAX ? BIO_read(bio, out.GetBegin(), static_cast<int>(pending)) : -1;
  BIO_free(bio);
  if (ret < 0) {
    XP::MyPrintf("%s()-%d: Failed to read public key, ret(%d).", __FUNCTION__, __LINE__, ret);
    return false;
  }
  dst = out.Subslice(0, static_cast<unsigned int>(ret));
  return true;
}

void OpensslRsa::Destory() {
  EVP_PKEY_CTX_free(m_Ctx);
  m_Ctx = nullptr;
}
