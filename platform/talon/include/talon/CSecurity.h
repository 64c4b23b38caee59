// CSecurity: the unit's web certificate. GenerateSelfSignedCertificate makes a key and a
// self-signed certificate in "/var/config/security/" (under the path root) with the
// openssl program, through the command runner (recorded, not run, on the simulated
// board). The key file is made by openssl with owner-only rights; its content is never
// read or logged here.
// Threads: called on the main thread at start-up.
#pragma once

#include <string>

namespace Talon {

class CServerDataEngine;

class CSecurity {
 public:
  explicit CSecurity(CServerDataEngine& engine);

  // onlyWhenMissing: keep an existing certificate; replace: make a new one in any case
  // (wins over onlyWhenMissing). True when a certificate exists (or was asked for on the
  // simulated board) afterwards.
  bool GenerateSelfSignedCertificate(bool onlyWhenMissing, bool replace);

  static std::string CertificateFile();  // system path of the certificate
  static std::string KeyFile();          // system path of the key

 private:
  CServerDataEngine& m_engine;
};

}  // namespace Talon
