// The one hook of the simulated board into kestreld. The simulated board (device models,
// the answers to host commands, stand-ins of parts not built yet) lives in sim/ and is no
// part of the program: on the simulated board only (SysEnv::IsSimulated()), kestreld loads
// its module by the plug-in name "simboard" through the framework's plug-in loader
// (Talon::Plugin: "simboard.so" in the plug-in directory under the path root, where the
// simulated board's layout links it), first thing at start-up. The module registers one
// ISimulatedBoard; loading it installs the board's device mapping in the hardware library
// (BoardIo) and its command answers (ifconfig) in the command runner.
// Threads: Load on the main thread before the server is built; the rest on the caller's.
#pragma once

#include <memory>

class IMemAdapter;
namespace BoardIo {
class IDeviceMapping;
}
namespace Talon {
class CServerDataEngine;
}
namespace Vireo {
class TsRtTimestamper;
}
namespace XP {
class CSchedule;
}

// What the server hands the simulated board once its control objects exist.
struct SimServerParts {
  Talon::CServerDataEngine& engine;
  XP::CSchedule& schedule;  // the status thread's
  IMemAdapter& fpga;
  Vireo::TsRtTimestamper& timestamper;
};

class ISimulatedBoard {
 public:
  virtual ~ISimulatedBoard() = default;
  // The device models behind the hardware library's seams.
  virtual BoardIo::IDeviceMapping& Devices() = 0;
  // Registers the answers to host commands that the simulated board gives in their place.
  virtual void InstallCommandAnswers() = 0;
  // Starts what the board runs inside the server (stand-ins and taps), after the last
  // control object; the server releases the result, while the parts are alive, before it
  // stops its threads' owners. Null when there is nothing to run.
  virtual std::shared_ptr<void> StartInServer(const SimServerParts& parts) = 0;
};

namespace SimulatedBoard {

// The plug-in name of the module.
constexpr const char* kPluginName = "simboard";

// On the simulated board: the module's board (loaded once; its device mapping and command
// answers installed), or null with an error line when it cannot be loaded. Null elsewhere.
ISimulatedBoard* Load();
// What Load gave (null before it, and off the simulated board).
ISimulatedBoard* Get();

}  // namespace SimulatedBoard
