// Running the loaders (see CSSProgrammer.h).
#include "CSSProgrammer.h"

#include <cstdio>
#include <map>

// Drives the loaders in two passes over one list. Initialize erases entries that have no loader or
// refuse to start, and Program then goes round the rest until the list is empty. Both consume the
// list they are given, while the single-subsystem overloads work on a one-entry copy and leave the
// caller's entry in place.
void CSSProgrammer::Initialize(std::list<Subsystem_t>& list) {
  for (auto it = list.begin(); it != list.end();) {
    if (it->subsystem.GetRawPtr() && it->subsystem->Initialize()) {
      ++it;
      continue;
    }
    std::fprintf(stderr, "Initialization failure for subsystem at slot %s\n",
                 VmxSysConfigTypes::GetLocationString(it->location).c_str());
    it = list.erase(it);
  }
}

void CSSProgrammer::Initialize(Subsystem_t& subsystem) {
  if (!subsystem.subsystem.GetRawPtr()) return;
  std::list<Subsystem_t> one{subsystem};
  Initialize(one);
}

void CSSProgrammer::Program(std::list<Subsystem_t>& list) {
  // Failed rounds per loader. Each round starts a loader's image over, so a piece that
  // failed part-way is not continued from where it stopped.
  std::map<const ISubsystem*, int> failures;
  while (!list.empty()) {
    for (auto it = list.begin(); it != list.end();) {
      ISubsystem* loader = it->subsystem.GetRawPtr();
      bool done = false;
      if (!loader) {
        it = list.erase(it);
        continue;
      }
      loader->ResetData();
      // The last loader retries within WriteTillDone, so it counts as done whatever the outcome.
      // With A and B listed, if A fails round 1 and B succeeds, A is alone in round 2 and takes
      // this branch.
      if (list.size() == 1) {
        loader->WriteTillDone(m_Verbose);
        done = true;
      } else {
        loader->WriteMaxDataChunk(done, m_Verbose);
      }
      if (done) {
        // A failed verification is only reported; the entry leaves the list either way.
        if (!loader->IsDone())
          std::fprintf(stderr, "Data written, but program verification failed at slot %s\n",
                       VmxSysConfigTypes::GetLocationString(it->location).c_str());
        it = list.erase(it);
      } else if (++failures[loader] >= kRounds) {
        std::fprintf(stderr, "Subsystem at slot %s (%s) failed to load in %d rounds and is left out\n",
                     VmxSysConfigTypes::GetLocationString(it->location).c_str(), it->description.c_str(), kRounds);
        it = list.erase(it);
      } else {
        ++it;
      }
    }
  }
}

void CSSProgrammer::Program(Subsystem_t& subsystem) {
  if (!subsystem.subsystem.GetRawPtr()) return;
  std::list<Subsystem_t> one{subsystem};
  Program(one);
}
