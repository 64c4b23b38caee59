/*
 * Decides by name whether a value may be shown, and masks it if not. RedactValue asks IsSecretName
 * and masks the whole value; RedactUrl needs no name and masks by position within the URL.
 */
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
  const size_t authority = out.find("://");
  if (authority != std::string::npos) {
    const size_t start = authority + 3;
    size_t end = out.find_first_of("/?#", start);
    if (end == std::string::npos) end = out.size();
    const size_t at = out.rfind('@', end - 1);
    if (end > start && at != std::string::npos && at >= start) out.replace(start, at - start, kRedacted);
  }
  const size_t query = out.find_first_of("?#");
  // The '?' or '#' itself stays, showing that something followed.
  if (query != std::string::npos) out = out.substr(0, query + 1) + kRedacted;
  return out;
}

}  // namespace XP
