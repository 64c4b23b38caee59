// Fuzz target: srtbridge's command line. The input is cut at NUL bytes into arguments; the
// vector holds exactly argc pointers (no terminating null), so a read past the arguments is
// a heap overflow the sanitizer reports.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "BridgeOptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kMaxArguments = 64;
  std::vector<std::string> words{"srtbridge"};
  std::string word;
  for (size_t i = 0; i < size && words.size() < kMaxArguments; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  if (!word.empty() && words.size() < kMaxArguments) words.push_back(word);
  std::vector<const char*> argv;
  argv.reserve(words.size());
  for (const std::string& w : words) argv.push_back(w.c_str());
  const std::vector<const char*> exact(argv.begin(), argv.end());  // capacity == argc
  const SrtBridge::ParseResult_t result = SrtBridge::ParseCommandLine(static_cast<int>(exact.size()), exact.data());
  if (result.run != (result.status == 0)) __builtin_trap();
  return 0;
}
