// Small helpers shared by the validators: read requests, the PID rule and canonical
// numbers. Stateless.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "talon/CParam.h"
#include "talon/CRet.h"

namespace ValidatorSupport {

// A read request listing each spec as a plain text value.
Talon::CParam Request(std::initializer_list<std::string> specs);
// Appends one spec as a plain text value.
void AddSpec(Talon::CParam& request, const std::string& spec);

// The refusals of a PID already known to be 1 to 4 digits: " is a reserved PID" (1 to
// 15) and " is too high for PID range" (above 8190), each after the value's text.
Talon::CRet CheckPidRange(const std::string& text);

// True for the canonical decimal text of an unsigned 32-bit number ("0", "17"; not "017",
// "+1", "1 " or "4294967296").
bool IsCanonicalUInt32(const std::string& text);

constexpr const char* kQueryFailed = "Could not query database in validator.";

}  // namespace ValidatorSupport
