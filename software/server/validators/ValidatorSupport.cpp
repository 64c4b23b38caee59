/*
 * Implements the helpers that build read requests and judge numbers given as text. Both number
 * checks look at the text first, so the conversion that follows cannot overflow.
 */
#include "ValidatorSupport.h"

#include <cstdlib>

namespace ValidatorSupport {

Talon::CParam Request(std::initializer_list<std::string> specs) {
  Talon::CParam request(Talon::PARAM_LIST);
  for (const auto& s : specs) AddSpec(request, s);
  return request;
}

void AddSpec(Talon::CParam& request, const std::string& spec) { request.AddParam(Talon::CParam(spec, false)); }

Talon::CRet CheckPidRange(const std::string& text) {
  Talon::CRet ret(true);
  // The caller matched 1 to 4 digits, so the text converts exactly (leading zeros too).
  long value = std::strtol(text.c_str(), nullptr, 10);
  // Zero falls outside both refusals; "0015" converts to 15 and is reserved.
  if (value >= 1 && value <= 15) {
    ret.Success(false);
    ret.Msg(text + " is a reserved PID");
  } else if (value > 8190) {
    ret.Success(false);
    ret.Msg(text + " is too high for PID range");
  }
  return ret;
}

bool IsCanonicalUInt32(const std::string& text) {
  // 4294967295 has ten digits, so longer texts are out of range; ten-digit ones still need the
  // comparison below.
  if (text.empty() || text.size() > 10) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  if (text.size() > 1 && text[0] == '0') return false;
  return std::strtoull(text.c_str(), nullptr, 10) <= 0xFFFFFFFFull;
}

}  // namespace ValidatorSupport
