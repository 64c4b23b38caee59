// The walk of the op-dependency validators over a transaction's changes: every changed
// label in order, every changed instance of it in order; the first refusal within a label
// ends that label's walk, the walk goes on with the next label, and the result carries
// the message of the last refusal found.
#pragma once

#include <functional>
#include <string>

#include "talon/CParam.h"
#include "talon/CRet.h"

namespace ChangeWalk {

// judge(instance) answers "" to accept or the refusal message.
inline Talon::CRet Walk(const Talon::CParam& changes, const std::function<std::string(const std::string&)>& judge) {
  Talon::CRet ret(true);
  for (size_t i = 0; i < changes.Length(); ++i) {
    const Talon::CParam& insts = changes[changes.GetKey(i)];
    for (size_t j = 0; j < insts.Length(); ++j) {
      std::string message = judge(insts.GetKey(j));
      if (!message.empty()) {
        ret.Msg(message);
        ret.Success(false);
        break;
      }
    }
  }
  return ret;
}

}  // namespace ChangeWalk
