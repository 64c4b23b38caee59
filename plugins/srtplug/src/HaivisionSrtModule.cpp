// The "haivision" SRT module (see HaivisionSrtModule.h).
#include "HaivisionSrtModule.h"

#include <srt/srt.h>

#include "HaivisionSrtLog.h"
#include "HaivisionSrtTsInput.h"
#include "HaivisionSrtTsOutput.h"

HaivisionSrtModule::HaivisionSrtModule() {
  srt_startup();
  HaivisionSrtLog::RouteLibsrtLogs();
}

HaivisionSrtModule::~HaivisionSrtModule() {
  HaivisionSrtLog::RestoreLibsrtLogs();
  srt_cleanup();
}

Vireo::SrtTsInput* HaivisionSrtModule::CreateSrtTsInput() { return new HaivisionSrtTsInput(); }

Vireo::SrtTsOutput* HaivisionSrtModule::CreateSrtTsOutput() { return new HaivisionSrtTsOutput(); }
