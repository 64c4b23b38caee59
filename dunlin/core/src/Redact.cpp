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

}  // namespace XP
