// Local (AF_UNIX) socket address: the first 107 characters of the path, NUL-terminated.
#pragma once

#include <sys/un.h>

#include <string>

#include "CSocketAddressBase.h"

namespace XP {

class CLocalSocketAddress : public CSocketAddressBase<sockaddr_un> {
 public:
  static const unsigned int MAX_PATH_LENGTH = 107;

  explicit CLocalSocketAddress(const std::string& path);

  std::string GetSocketFile() const;
};

}  // namespace XP
