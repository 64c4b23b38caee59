// Core-dump clean-up at start-up; deletion failures are ignored.
#include "CoreDumps.h"

#include <cstdio>

#include "CDirectory.h"
#include "Str.h"
#include "sysenv/SysPath.h"

unsigned CreationTime(const std::string& fileName) {
  std::string part = fileName;
  const std::string::size_type dash = part.rfind('-');
  if (dash != std::string::npos) part.erase(0, dash + 1);
  // The prefix is already gone, so a dot before the last dash cannot cut the number: core-1.2-100
  // still gives 100.
  const std::string::size_type dot = part.rfind('.');
  if (dot != std::string::npos) part.erase(dot);
  // The parse leaves 0 in place when the text is no number.
  unsigned value = 0;
  XP::Str::ToNum(value, part);
  return value;
}

void RemoveCoreDumps() {
  XP::CDirectory directory;
  if (!directory.Open(SysEnv::Path(kCoreDumpDir))) return;
  const std::string path = directory.GetPath();
  unsigned newest = 0;
  std::string kept;
  for (std::string name = directory.GetNextFile(); !name.empty(); name = directory.GetNextFile()) {
    const unsigned time = CreationTime(name);
    // Since newest starts at 0, the first file is kept even when its time is 0. Times listed as
    // 100, 300, 200 delete 100 on reaching 300, then 200 at once.
    if (time >= newest) {
      if (!kept.empty()) std::remove((path + kept).c_str());
      newest = time;
      kept = name;
    } else {
      std::remove((path + name).c_str());
    }
  }
  directory.Close();
}
