// The request records of debug runs: the values and cookies of the last request, one
// "name=value" line each with both %-encoded (so no value can forge a line), in
// "cgi.txt" and "cgi-cookies.txt" of a private directory under the path root (0700, files
// 0600, no link followed). "pass", "sid" and "params" are written blank.
// Written only while "talon.uigate" logs at debug level (CCgi). Threads: one request.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Talon {

class DebugRecords {
 public:
  using Pairs_t = std::vector<std::pair<std::string, std::string>>;
  static constexpr const char* kDir = "/var/run/uigate/";
  static void Write(const Pairs_t& values, const Pairs_t& cookies);
  // Every byte but letters, digits and "-._~" as %XX.
  static std::string Encode(const std::string& text);
};

}  // namespace Talon
