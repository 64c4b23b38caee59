// The recording double of libit6663, for tests of code that calls the library: it records
// every call with its arguments in order and answers IT6663_CheckChange with a scripted
// record (zeros after Reset). Link it6663_double instead of it6663.
//
//   It6663Double::Reset();
//   It6663Double::SetStatus(status);
//   ... code under test ...
//   EXPECT_EQ(It6663Double::Names(), (std::vector<std::string>{"IT6663_CheckChange"}));
// Thread-safe.
#pragma once

#include <string>
#include <vector>

#include "it6663/it6663.h"

namespace It6663Double {

struct Call {
  std::string name;
  std::vector<int> args;  // the 8-bit arguments in order
  std::string text;       // the device text of it6663I2cInterfaceInit
};

void Reset();
std::vector<Call> Calls();
std::vector<std::string> Names();
// Clears the record of calls only.
void ClearCalls();
void SetStatus(const It6663Status_t& status);

}  // namespace It6663Double
