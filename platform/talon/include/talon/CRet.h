// CRet: the framework's result: success flag, message, code and value.
//
// A CRet is a CParam (an object with the members "success", "msg", "code" and "val"), so
// it copies, assigns and serializes like one; members not set read as their defaults: a
// default-constructed CRet is a success with an empty message, code 0 and an empty value.
//
// Threads: a plain value.
#pragma once

#include <string>

#include "talon/CParam.h"

namespace Talon {

class CRet : public CParam {
 public:
  CRet() = default;
  explicit CRet(bool success);
  CRet(const std::string& msg, bool success, int code = 0);
  CRet(const char* msg, bool success, int code = 0) : CRet(std::string(msg), success, code) {}
  // Reads a result back from its CParam form (e.g. after Deserialize).
  explicit CRet(const CParam& p) : CParam(p) {}
  CRet& operator=(const CParam& p) {
    CParam::operator=(p);
    return *this;
  }

  bool Success() const;
  CRet& Success(bool success);
  std::string Msg() const;
  CRet& Msg(const std::string& msg);
  int Code() const;
  CRet& Code(int code);
  const CParam& Val() const;
  CParam& Val();
  CRet& Val(const CParam& value);

  // Sets all four: a failure with this message, value and code.
  CRet& Fail(const std::string& msg, const CParam& value = CParam(), int code = 0);
  // Sets all four: a success.
  CRet& Succeed(const std::string& msg = std::string(), const CParam& value = CParam(), int code = 0);
};

}  // namespace Talon
