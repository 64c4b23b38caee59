// A named system path of the server framework (see TalonPaths.h).
//
// It converts to the system path text ("/var/config/profiles/"), which the user resolves
// under the path root with SysEnv::Path() when opening, like every other absolute path.
// Tests may replace the text with Override() (and restore it with Reset()).
// Thread-safe: the text is read and replaced under a mutex.
#pragma once

#include <mutex>
#include <string>

namespace Talon {

class CPathConstant {
 public:
  explicit CPathConstant(const char* value) : m_default(value), m_value(value) {}
  CPathConstant(const CPathConstant&) = delete;
  CPathConstant& operator=(const CPathConstant&) = delete;

  std::string Str() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_value;
  }
  operator std::string() const { return Str(); }
  // The path resolved under the current path root.
  std::string Resolved() const;

  // const: the constants are const objects; only their text may be replaced (tests).
  void Override(const std::string& value) const {
    std::lock_guard<std::mutex> guard(m_lock);
    m_value = value;
  }
  void Reset() const { Override(m_default); }

 private:
  const std::string m_default;
  mutable std::mutex m_lock;  // guards m_value
  mutable std::string m_value;
};

inline std::string operator+(const CPathConstant& a, const std::string& b) { return a.Str() + b; }
inline std::string operator+(const CPathConstant& a, const char* b) { return a.Str() + b; }
inline std::string operator+(const std::string& a, const CPathConstant& b) { return a + b.Str(); }
inline bool operator==(const CPathConstant& a, const std::string& b) { return a.Str() == b; }

}  // namespace Talon
