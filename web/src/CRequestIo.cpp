// One request's parameters and streams (see CRequestIo.h).
#include "CRequestIo.h"

#include <errno.h>
#include <unistd.h>

namespace Talon {

CRequestIo::CRequestIo(const char* const* envp) {
  // A null list gives a request without parameters.
  for (const char* const* e = envp; e && *e; ++e) Add(*e);
}

CRequestIo::CRequestIo(const Env_t& env) {
  for (const auto& e : env)
    if (!e.first.empty() && !HasEnv(e.first)) m_env.push_back(e);
}

CRequestIo::~CRequestIo() = default;

// An entry without "=" becomes a name with an empty value; "A=b=c" gives "A" the value "b=c".
void CRequestIo::Add(const std::string& entry) {
  size_t eq = entry.find('=');
  std::string name = entry.substr(0, eq);
  if (name.empty() || HasEnv(name)) return;
  m_env.emplace_back(name, eq == std::string::npos ? std::string() : entry.substr(eq + 1));
}

std::string CRequestIo::GetEnv(const std::string& name, const std::string& def) const {
  for (const auto& e : m_env)
    if (e.first == name) return e.second;
  return def;
}

bool CRequestIo::HasEnv(const std::string& name) const {
  for (const auto& e : m_env)
    if (e.first == name) return true;
  return false;
}

size_t CStdioRequestIo::Read(char* buf, size_t n) {
  for (;;) {
    ssize_t r = ::read(0, buf, n);
    // May be fewer than n bytes; a caller that wants more has to read again until it gets 0.
    if (r >= 0) return static_cast<size_t>(r);
    // A read broken off by a signal is repeated, or it would look like the end of the body.
    if (errno != EINTR) return 0;
  }
}

void CStdioRequestIo::Write(const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(1, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;  // the reader went away
    // write may take only a part: of 10 bytes with 4 taken, the loop goes on with the other 6.
    data += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace Talon
