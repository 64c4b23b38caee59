// HaivisionSrtModule: the "haivision" SRT module. Its life brackets libsrt's use in the
// process (srt_startup / srt_cleanup) and the routing of libsrt's log lines into the
// plug-in's log: the module outlives every input and output it made.
// Threads: any; libsrt counts its start-ups.
#pragma once

#include "vireo/SrtModule.h"

class HaivisionSrtModule : public Vireo::SrtModule {
 public:
  HaivisionSrtModule();
  ~HaivisionSrtModule() override;
  Vireo::SrtTsInput* CreateSrtTsInput() override;
  Vireo::SrtTsOutput* CreateSrtTsOutput() override;
};
