// CRet: accessors over the result's CParam members.
#include "talon/CRet.h"

namespace Talon {

namespace {
const char* const kSuccess = "success";
const char* const kMsg = "msg";
const char* const kCode = "code";
const char* const kVal = "val";
}  // namespace

CRet::CRet(bool success) {
  // Success is stored only when false, because a result without that key already reads as
  // successful.
  if (!success) Success(false);
}

CRet::CRet(const std::string& msg, bool success, int code) {
  Success(success);
  Msg(msg);
  Code(code);
}

bool CRet::Success() const {
  // The const reference selects the const lookup, which leaves the result unchanged when the key
  // is missing. The non-const one would insert an empty member on a mere read.
  const CParam& self = *this;
  return self[kSuccess].ToBool(true);
}

CRet& CRet::Success(bool success) {
  CParam& self = *this;
  self[kSuccess] = success;
  return *this;
}

std::string CRet::Msg() const {
  const CParam& self = *this;
  return self[kMsg].ToString();
}

CRet& CRet::Msg(const std::string& msg) {
  CParam& self = *this;
  self[kMsg] = msg;
  return *this;
}

int CRet::Code() const {
  const CParam& self = *this;
  return self[kCode].ToInt32(0);
}

CRet& CRet::Code(int code) {
  CParam& self = *this;
  self[kCode] = code;
  return *this;
}

const CParam& CRet::Val() const {
  const CParam& self = *this;
  return self[kVal];
}

// The writable form creates "val" when it is missing, so callers can fill it in place.
CParam& CRet::Val() {
  CParam& self = *this;
  return self[kVal];
}

CRet& CRet::Val(const CParam& value) {
  CParam& self = *this;
  self[kVal] = value;
  return *this;
}

// Message, value and code are all overwritten, so nothing of an earlier outcome remains in those
// fields.
CRet& CRet::Fail(const std::string& msg, const CParam& value, int code) {
  Success(false);
  Msg(msg);
  Val(value);
  return Code(code);
}

CRet& CRet::Succeed(const std::string& msg, const CParam& value, int code) {
  Success(true);
  Msg(msg);
  Val(value);
  return Code(code);
}

}  // namespace Talon
