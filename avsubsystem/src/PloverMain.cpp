#include "PloverMain.h"

#include <log4cpp/Category.hh>
#include <log4cpp/SimpleConfigurator.hh>

#include <chrono>
#include <cstdio>
#include <vector>

#include "CDaemon.h"
#include "CSharedPtr.h"
#include "HisiAvSubsystem.h"
#include "HisiDecoderChip.h"
#include "HisiReceiveUpgradeFile.h"
#include "decbridge/decbridge.h"
#include "sysenv/SysPath.h"

namespace Plover {
namespace {

const char* const kPidFile = "/data/var/run/plover.pid";
const char* const kLogConfig = "/system/vendor/etc/plover-log4cpp.init";
const char* const kBootProperty = "sys.boot_completed";
const unsigned kBootPollMs = 1000;
const unsigned kSettleMs = 8000;

// Waits ms milliseconds unless SIGINT or SIGTERM arrives first (then false). The quit
// request stays posted for the daemon frame's Block.
bool PauseUnlessQuit(unsigned ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return true;
    if (XP::CDaemon::m_QuitSem.Wait(static_cast<unsigned>(left))) {
      XP::CDaemon::m_QuitSem.Signal();
      return false;
    }
  }
}

// The end of the SoC's boot: its property's first character is no longer '0'.
bool WaitForBoot(log4cpp::Category& log) {
  for (;;) {
    char value[DB_PROPERTY_VALUE_MAX] = "0";
    system_get_property(kBootProperty, value, "0");
    if (value[0] != '0') return true;
    log.debug("boot not completed");
    if (!PauseUnlessQuit(kBootPollMs)) return false;
  }
}

}  // namespace

void InitDebugLog(const std::string& file) {
  try {
    log4cpp::SimpleConfigurator::configure(file);
    std::printf("Found debug-log configuration file: %s\n\n", file.c_str());
  } catch (...) {
    std::printf("ERROR: Failed to initialize the debug logger with config file, %s\n", file.c_str());
  }
  std::fflush(stdout);
}

int Run() {
  XP::CDaemon daemon(true, SysEnv::Path(kPidFile));
  InitDebugLog(SysEnv::Path(kLogConfig));
  log4cpp::Category& log = log4cpp::Category::getInstance("main");
  log.debug("Starting plover...");

  // A stop during the boot wait or the settle ends the program before anything is built.
  if (!WaitForBoot(log) || !PauseUnlessQuit(kSettleMs)) {
    log.info("stopped before start-up");
    return 0;
  }

  // The package receiver listens from now on, before the A/V library is brought up.
  HisiReceiveUpgradeFile receiver;
  HisiDemux demux;
  FfAvProbe probe;
  HisiAudioDecoder audioDecoder(probe);
  HisiVideoDecoder videoDecoder(probe, demux);
  HisiVideoOutput videoOutput;
  HisiAudioOutput audioOutput;
  HisiClosedCaption closedCaption;
  {
    // main keeps the audio decoder; the vectors hold it without owning it.
    XP::CSharedPtr<HisiAudioDecoder> audio(&audioDecoder, false);
    std::vector<XP::CSharedPtr<HisiAudioDecoder> > chipAudio(1, audio);
    std::vector<XP::CSharedPtr<IAudioDecoder> > subsystemAudio(1, XP::CSharedPtr<IAudioDecoder>(audio));
    HisiDecoderChip chip(demux, chipAudio, 1, videoDecoder, videoOutput, audioOutput, closedCaption, probe);
    chip.HisiControlInit();
    HisiAvSubsystem subsystem(chip, demux, subsystemAudio, videoDecoder, videoOutput, audioOutput, closedCaption);
    subsystem.SetStartWait(&PauseUnlessQuit);
    subsystem.StartProcess();

    log.debug("Block Deamon");
    // A wait cut short by another signal is not a quit.
    while (!daemon.Block() && !daemon.CheckQuit()) {
    }
    log.info("exiting");
  }
  return 0;
}

}  // namespace Plover
