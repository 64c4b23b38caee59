// Test helper: a short temporary path root, removed afterwards; the simulated board is on
// so host commands are recorded, never run.
#pragma once

#include "sysenv/CommandRunner.h"
#include "sysenv/SysPath.h"
#include "sysenv/testing/TempRoot.h"

class TempRoot : public SysEnv::Testing::TempRoot {
 public:
  TempRoot() : SysEnv::Testing::TempRoot("tsr") {
    SysEnv::SetSimulated(true);
    SysEnv::CommandRunner::Instance().ClearRecorded();
  }
};
