// %-encoding of texts for URLs, cookie values and request records.
#pragma once

#include <string>

namespace Talon {

// Every byte for which keep is false becomes "%XX" (upper-case hex).
std::string PercentEncode(const std::string& text, bool (*keep)(unsigned char c));
// Letters, digits and "-._~": bytes no URL or record line needs encoded.
bool IsUnreserved(unsigned char c);

}  // namespace Talon
