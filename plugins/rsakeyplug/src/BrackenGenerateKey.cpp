// Seed material for b bits: the seed repeated until b / 8 bytes are filled. The keys are a
// function of the seed alone, so the seed must be a secret of the unit.
#include "BrackenGenerateKey.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "MyPrintf.h"
#include "bracken/bracken.h"

namespace {

// Sizes beyond any key the library makes are refused before the material is built.
const uint32_t kMaxBits = 16384;

// Leaves libcrypto's error queue empty when an operation ends.
struct ErrorScope {
  ~ErrorScope() { ERR_clear_error(); }
};

// The bytes a memory BIO holds, in a new slice; negative when it cannot be read back.
int ReadBack(BIO* bio, XP::CSlice<unsigned char>& out) {
  const size_t pending = BIO_ctrl_pending(bio);
  if (pending == 0 || pending > 0x7fffffff) return -1;
  out = XP::CSlice<unsigned char>(static_cast<unsigned int>(pending));
  const int n = BIO_read(bio, out.GetBegin(), static_cast<int>(pending));
  if (n >= 0) out = out.Subslice(0, static_cast<unsigned int>(n));
  return n;
}

// A temporary file beside target: created exclusively (never through a link), mode 0600.
int OpenBeside(const std::string& target, std::string& temporary) {
  const std::string::size_type slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  temporary = dir + "." + name + ".XXXXXX";
  const int fd = mkostemp(&temporary[0], O_CLOEXEC);
  if (fd < 0) temporary.clear();
  return fd;
}

// Writes one key with write() into a new temporary file; its result, or 0 when the file
// could not be made or completed.
int WriteKeyFile(const std::string& target, std::string& temporary, int (*write)(BIO*, EVP_PKEY*), EVP_PKEY* key) {
  const int fd = OpenBeside(target, temporary);
  if (fd < 0) return 0;
  BIO* bio = BIO_new_fd(fd, BIO_NOCLOSE);
  int ret = bio != nullptr ? write(bio, key) : 0;
  if (bio != nullptr && BIO_flush(bio) <= 0) ret = 0;
  BIO_free(bio);
  if (fsync(fd) != 0) ret = 0;
  if (close(fd) != 0) ret = 0;
  if (ret <= 0) {
    unlink(temporary.c_str());
    temporary.clear();
  }
  return ret;
}

int WritePrivate(BIO* bio, EVP_PKEY* key) {
  return PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
}
int WritePublic(BIO* bio, EVP_PKEY* key) { return PEM_write_bio_PUBKEY(bio, key); }

}  // namespace

BrackenGenerateKey::BrackenGenerateKey() { bRAND_init(); }

BrackenGenerateKey::~BrackenGenerateKey() { bRAND_clean(); }

void BrackenGenerateKey::Configure(uint32_t bits) { m_bits = bits; }

bool BrackenGenerateKey::GenerateKeyToBuffer(const std::string& seed, RsaKeyPair_t& pair) {
  if (seed.empty()) return false;
  EVP_PKEY* key = nullptr;
  GenerateKey(key, seed);
  if (key == nullptr) return false;
  const bool ok = SaveRsaToBuffer(key, pair);
  FreeRSA(key);
  return ok;
}

bool BrackenGenerateKey::GenerateKeyToFile(const std::string& seed, const std::string& privateKeyFile,
                                           const std::string& publicKeyFile) {
  if (seed.empty()) return false;
  EVP_PKEY* key = nullptr;
  GenerateKey(key, seed);
  if (key == nullptr) return false;
  const bool ok = SaveRsaToFile(key, privateKeyFile, publicKeyFile);
  FreeRSA(key);
  return ok;
}

void BrackenGenerateKey::GenerateKey(EVP_PKEY*& key, const std::string& seed) {
  ErrorScope errors;
  key = nullptr;
  const size_t length = m_bits / 8;
  if (m_bits <= kMaxBits && length > 0) {
    std::vector<unsigned char> material;
    material.reserve(length);
    while (material.size() < length) {
      for (size_t i = 0; i < seed.size() && material.size() < length; ++i)
        material.push_back(static_cast<unsigned char>(seed[i]));
    }
    key = bRSA_deduce_privatekey(static_cast<int>(m_bits), material.data(), length);
    OPENSSL_cleanse(material.data(), material.size());
  }
  if (key == nullptr) XP::MyPrintf("%s()-%d: Failed to generate the RSA key pair.", __FUNCTION__, __LINE__);
}

bool BrackenGenerateKey::SaveRsaToBuffer(EVP_PKEY* key, RsaKeyPair_t& pair) {
  ErrorScope errors;
  // A secure memory BIO: its buffer is cleared when freed.
  BIO* privBio = BIO_new(BIO_s_secmem());
  int ret = privBio != nullptr ? WritePrivate(privBio, key) : 0;
  if (ret < 1) {
    XP::MyPrintf("%s()-%d: Failed to write private key, ret(%d).", __FUNCTION__, __LINE__, ret);
    BIO_free(privBio);
    return false;
  }
  XP::CSlice<unsigned char> priv;
  ret = ReadBack(privBio, priv);
  BIO_free(privBio);
  if (ret < 0) {
    XP::MyPrintf("%s()-%d: Failed to read private key, ret(%d).", __FUNCTION__, __LINE__, ret);
    return false;
  }

  BIO* pubBio = BIO_new(BIO_s_mem());
  ret = pubBio != nullptr ? WritePublic(pubBio, key) : 0;
  XP::CSlice<unsigned char> pub;
  if (ret <= 0) {
    XP::MyPrintf("%s()-%d: Failed to write public key, ret(%d).", __FUNCTION__, __LINE__, ret);
  } else if ((ret = ReadBack(pubBio, pub)) < 0) {
    XP::MyPrintf("%s()-%d: Failed to read public key, ret(%d).", __FUNCTION__, __LINE__, ret);
  }
  BIO_free(pubBio);
  if (ret <= 0) {
    OPENSSL_cleanse(priv.GetBegin(), priv.GetSize());
    return false;
  }
  pair.priv = priv;
  pair.pub = pub;
  return true;
}

bool BrackenGenerateKey::SaveRsaToFile(EVP_PKEY* key, const std::string& privateKeyFile,
                                       const std::string& publicKeyFile) {
  ErrorScope errors;
  std::string privTemp, pubTemp;
  int ret = WriteKeyFile(privateKeyFile, privTemp, WritePrivate, key);
  if (ret < 1) {
    XP::MyPrintf("%s()-%d: Failed to write private key, ret(%d).", __FUNCTION__, __LINE__, ret);
    return false;
  }
  ret = WriteKeyFile(publicKeyFile, pubTemp, WritePublic, key);
  if (ret <= 0) {
    XP::MyPrintf("%s()-%d: Failed to write public key, ret(%d).", __FUNCTION__, __LINE__, ret);
    unlink(privTemp.c_str());
    return false;
  }
  // Both keys are complete: only now do they replace what the paths held (a link there is
  // replaced, not followed). The private key is swapped in, so that a public key that
  // cannot take its place puts the old private key back: the pair never mismatches.
  bool hadPrivate = renameat2(AT_FDCWD, privTemp.c_str(), AT_FDCWD, privateKeyFile.c_str(), RENAME_EXCHANGE) == 0;
  if (!hadPrivate && std::rename(privTemp.c_str(), privateKeyFile.c_str()) != 0) {
    XP::MyPrintf("%s()-%d: Failed to write private key, ret(%d).", __FUNCTION__, __LINE__, 0);
    unlink(privTemp.c_str());
    unlink(pubTemp.c_str());
    return false;
  }
  if (std::rename(pubTemp.c_str(), publicKeyFile.c_str()) != 0) {
    XP::MyPrintf("%s()-%d: Failed to write public key, ret(%d).", __FUNCTION__, __LINE__, 0);
    unlink(pubTemp.c_str());
    if (hadPrivate) {
      renameat2(AT_FDCWD, privTemp.c_str(), AT_FDCWD, privateKeyFile.c_str(), RENAME_EXCHANGE);
      unlink(privTemp.c_str());
    } else {
      unlink(privateKeyFile.c_str());
    }
    return false;
  }
  if (hadPrivate) unlink(privTemp.c_str());  // the old private key
  return true;
}

void BrackenGenerateKey::FreeRSA(EVP_PKEY*& key) {
  EVP_PKEY_free(key);
  key = nullptr;
}
