// Test double of libbracken: records every call of the key library and hands it on to the
// real library (or answers none when told to).
#pragma once

#include <string>
#include <vector>

namespace BrackenRecorder {

struct Call_t {
  int bits;
  std::string material;
};

std::vector<Call_t> Calls();
int Users();  // bRAND_init calls minus bRAND_clean calls
void Clear();
void SetForward(bool forward);  // false: answer none without asking the library

}  // namespace BrackenRecorder
