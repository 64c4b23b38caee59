/*
 * Loads server-framework plug-ins by name and proves that they work together on a fresh RSA key
 * pair. The generator's pair feeds two configurations that share their padding, one with the
 * public key for the encryptor and one with the private key for the decryptor. The encryptor's
 * ciphertext then goes both to the decryptor and through a Base64 round trip, and every result is
 * compared byte for byte with its source. No key is made unless all the objects have loaded, and
 * one failed step fails the check.
 */
#include "ServerPluginCheck.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "talon/Base64Crypto.h"
#include "talon/HttpClient.h"
#include "talon/PluginFactory.h"
#include "talon/RsaCrypto.h"
#include "talon/RsaKeyGenerator.h"

namespace Launcher {

namespace {

template <class T>
std::unique_ptr<T> Load(const char* interface, const char* name) {
  std::unique_ptr<T> object(Talon::PluginFactory<T>::Instance().GetPlugin(name));
  std::string names;
  // The names are collected after GetPlugin has run, so the printed list shows the registry as the
  // load attempt left it, even when no object came back.
  for (const std::string& n : Talon::PluginFactory<T>::Instance().GetNames()) names += " " + n;
  std::printf("  %-24s%s%s\n", interface, names.empty() ? " (none)" : names.c_str(),
              object ? "" : "  <- failed to load");
  return object;
}

// A seed of 128 random bits: keys are a function of the seed.
std::string RandomSeed() {
  std::ifstream random("/dev/urandom", std::ios::binary);
  char bytes[16] = {0};
  random.read(bytes, sizeof bytes);
  static const char hex[] = "0123456789abcdef";
  std::string seed;
  for (char b : bytes) {
    // Each byte becomes two digits, high half first, so 0xA7 adds "a7" and 16 bytes make 32
    // characters. The cast keeps bytes above 0x7F from turning into negative numbers where char is
    // signed.
    seed += hex[(static_cast<unsigned char>(b) >> 4) & 15];
    seed += hex[static_cast<unsigned char>(b) & 15];
  }
  return seed;
}

bool Same(const XP::CSlice<unsigned char>& a, const XP::CSlice<unsigned char>& b) {
  // Two empty slices are equal without calling memcmp, which must not be given null pointers even
  // for a length of 0.
  return a.GetSize() == b.GetSize() && (a.GetSize() == 0 || std::memcmp(a.GetBegin(), b.GetBegin(), a.GetSize()) == 0);
}

}  // namespace

bool CheckServerPlugins() {
  std::printf("kestrel-sim: server-framework plug-ins\n");
  std::unique_ptr<Talon::RsaCrypto> encryptor = Load<Talon::RsaCrypto>("Talon::RsaCrypto", "openssl");
  std::unique_ptr<Talon::Base64Crypto> base64 = Load<Talon::Base64Crypto>("Talon::Base64Crypto", "openssl");
  std::unique_ptr<Talon::RsaKeyGenerator> generator = Load<Talon::RsaKeyGenerator>("Talon::RsaKeyGenerator", "bracken");
  std::unique_ptr<Talon::HttpClient> http = Load<Talon::HttpClient>("Talon::HttpClient", "curl");
  // A second object of the same plug-in lets one hold the public configuration and the other the
  // private one, with neither overwriting the other.
  std::unique_ptr<Talon::RsaCrypto> decryptor(Talon::PluginFactory<Talon::RsaCrypto>::Instance().GetPlugin("openssl"));
  if (!encryptor || !base64 || !generator || !http || !decryptor) {
    std::printf("kestrel-sim: a server-framework plug-in did not load\n");
    return false;
  }

  Talon::RsaKeyGenerator::RsaKeyPair_t pair;
  if (!generator->GenerateKeyToBuffer(RandomSeed(), pair)) {
    std::printf("kestrel-sim: \"bracken\" made no key pair\n");
    return false;
  }
  const std::vector<Talon::RsaCrypto::Param_e> oaep = {Talon::RsaCrypto::PARAM_PADDING_OAEP,
                                                       Talon::RsaCrypto::PARAM_OAEP_MD_SHA256,
                                                       Talon::RsaCrypto::PARAM_MGF1_MD_SHA256};
  Talon::RsaCrypto::RsaConfig_t pub;
  pub.keyType = 1;
  pub.keySource = 1;
  pub.operation = 0;
  pub.keyBuffer = pair.pub;
  pub.params = oaep;
  // Copying pub carries over the key source and the OAEP settings; both sides need the same
  // padding and digests or decryption fails.
  Talon::RsaCrypto::RsaConfig_t priv = pub;
  priv.keyType = 0;
  priv.operation = 1;
  priv.keyBuffer = pair.priv;

  const char message[] = "kestrel-sim key pair check";
  XP::CSlice<unsigned char> plain =
      XP::CSlice<unsigned char>::Clone<char>(message, static_cast<unsigned int>(sizeof message - 1));
  XP::CSlice<unsigned char> cipher, back, derived, text, decoded;
  const bool encrypted = encryptor->Configure(pub) && encryptor->Encrypt(plain, cipher);
  const bool decrypted = encrypted && decryptor->Configure(priv) && decryptor->Decrypt(cipher, back) && Same(back, plain);
  // The public key is derived from the private key given to this object by Configure on the line
  // above, so the two lines must stay in this order.
  const bool publicOk = decryptor->GetPublickeyFromPrivateKey(derived) && Same(derived, pair.pub);
  const bool base64Ok = base64->Encode(cipher, text) && base64->Decode(text, decoded) && Same(decoded, cipher);
  std::printf("  key pair from \"bracken\" (%u-byte private PEM) through \"openssl\": encrypt %s (%u bytes), "
              "decrypt %s, public key %s, Base64 %s\n",
              pair.priv.GetSize(), encrypted ? "ok" : "FAILED", cipher.GetSize(), decrypted ? "ok" : "FAILED",
              publicOk ? "ok" : "FAILED", base64Ok ? "ok" : "FAILED");
  return encrypted && decrypted && publicOk && base64Ok;
}

}  // namespace Launcher
