// The simulated board's module ("simboard"): what of the simulated board acts inside a
// program, registered as the program's ISimulatedBoard. Loaded by kestreld at start-up on
// the simulated board only; linked straight into tests that build the server in process.
//  - devices: the simulated device mapping (sim/boardio);
//  - command answers: "ifconfig" from the board's interface folders (SimInterfaces).
#include <memory>

#include "SimInterfaces.h"
#include "SimulatedBoard.h"
#include "simboardio/SimulatedDevices.h"
#include "talon/PluginRegistrar.h"

namespace {

class SimBoard : public ISimulatedBoard {
 public:
  BoardIo::IDeviceMapping& Devices() override { return SimBoardIo::Mapping(); }
  void InstallCommandAnswers() override { SimInterfaces::Install(); }
  // Nothing of the board runs inside the server now that the input selection does.
  std::shared_ptr<void> StartInServer(const SimServerParts&) override { return std::shared_ptr<void>(); }
};

const Talon::PluginRegistrar<ISimulatedBoard, SimBoard> registrar(SimulatedBoard::kPluginName);

}  // namespace

// The loader's entry: the registrar above has already run.
extern "C" __attribute__((visibility("default"))) void InitializePlugin() {}
