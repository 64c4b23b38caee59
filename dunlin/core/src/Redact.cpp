#include "Redact.h"

#include <algorithm>
#include <cctype>

namespace XP {

bool IsSecretName(const std::string& name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* word : {"passphrase", "key", "password", "secret"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

std::string RedactValue(const std::string& name, const std::string& value) {
  return IsSecretName(name) ? std::string(kRedacted) : value;
}

std::string RedactUrl(const std::string& url) {
  std::string out = url;
  const size_t scheme = out.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t end = out.find_first_of("/?#", start);
  const size_t at = out.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at != std::string::npos && at >= start) out.replace(start, at - start, kRedacted);
  const size_t query = out.find('?');
  if (query != std::string::npos) out.replace(query + 1, std::string::npos, kRedacted);
  return out;
}

}  // namespace XP
