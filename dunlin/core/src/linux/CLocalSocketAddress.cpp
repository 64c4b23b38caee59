// Local socket address.
#include "CLocalSocketAddress.h"

#include <algorithm>
#include <cstring>

namespace XP {

CLocalSocketAddress::CLocalSocketAddress(const std::string& path) {
  static_assert(sizeof(sockaddr_un::sun_path) > MAX_PATH_LENGTH, "room for the path and its NUL");
  Get().sun_family = AF_UNIX;
  // A path longer than MAX_PATH_LENGTH is cut to that length, and GetSocketFile then returns the
  // cut text, reading up to the NUL written at index n.
  const size_t n = std::min<size_t>(path.size(), MAX_PATH_LENGTH);
  std::memcpy(Get().sun_path, path.data(), n);
  Get().sun_path[n] = '\0';
}

std::string CLocalSocketAddress::GetSocketFile() const { return std::string(Get().sun_path); }

}  // namespace XP
