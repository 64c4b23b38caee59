// CProfileActions: configuration profiles as the web API sends them.
// Stateless; one request, one thread.
#pragma once

#include <log4cpp/Category.hh>

#include <string>

namespace Talon {

class CCgi;

class CProfileActions {
 public:
  static log4cpp::Category& m_Log;  // "talon.uigate"

  // Writes the text of the profile called name: the file's lines, each ending in "\n"
  // (its exact bytes, a line end added when the last line has none), read in blocks; a
  // profile that does not exist (a name holding "/", "\" or ".." included) gives
  // "Profile not found: " and the name; a file that does not open, nothing.
  static void GetProfile(const std::string& name, CCgi& cgi);
};

}  // namespace Talon
