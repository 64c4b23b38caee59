// The unit's web certificate (see CSecurity.h).
#include "talon/CSecurity.h"

#include <sys/stat.h>

#include "sysenv/SysPath.h"
#include "talon/CServiceModel.h"
#include "talon/TalonSocketPath.h"

namespace Talon {

CSecurity::CSecurity(CServerDataEngine& engine) : m_engine(engine) { (void)m_engine; }

std::string CSecurity::CertificateFile() { return "/var/config/security/server.crt"; }
std::string CSecurity::KeyFile() { return "/var/config/security/server.key"; }

bool CSecurity::GenerateSelfSignedCertificate(bool onlyWhenMissing, bool replace) {
  std::string crt = ResolvePath(CertificateFile());
  std::string key = ResolvePath(KeyFile());
  struct stat st;
  // Certificate and key count as present only together; if either is missing, both are made again.
  bool exists = stat(crt.c_str(), &st) == 0 && stat(key.c_str(), &st) == 0;
  // An existing pair is kept only when onlyWhenMissing is set and replace is not; any other
  // combination goes on to generate.
  if (exists && onlyWhenMissing && !replace) return true;
  // The directory must exist before openssl writes into it, and mode 0700 limits it to its owner
  // because the key is stored there without a passphrase (-nodes).
  CServiceModel::MakeDirs(ResolvePath("/var/config/security"), 0700);
  int status = CServiceModel::Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                                   "-out", crt, "-days", "3650", "-subj", "/CN=kestrel"});
  return status == 0;
}

}  // namespace Talon
