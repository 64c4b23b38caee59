// The one rule for secrets in logs and printed output: any value whose name holds
// "passphrase", "key", "password" or "secret" (in any case) is shown as kRedacted.
//
// Threads: pure functions.
#pragma once

#include <string>

namespace XP {

constexpr const char* kRedacted = "********";

// True when name (a variable label, an option or field name) names a secret.
bool IsSecretName(const std::string& name);

// value, or kRedacted when name names a secret.
std::string RedactValue(const std::string& name, const std::string& value);

// url with its user-info and its query (and fragment) shown as kRedacted: tokens and
// passwords travel there.
std::string RedactUrl(const std::string& url);

}  // namespace XP
