// The simulated board's module ("simboard"): what of the simulated board acts inside a
// program, registered as the program's ISimulatedBoard. Loaded by kestreld at start-up on
// the simulated board only; linked straight into tests that build the server in process.
//  - devices: the simulated device mapping (sim/boardio);
//  - command answers: "ifconfig" from the board's interface folders (SimInterfaces);
//  - in the server: the primary's tap on the timestamper towards the input stage (PrimaryTap),
//    only on the loopback mapping: on the simulated network (KESTREL_SIM_NET=1) the input
//    stage reads the internal feed from eth1's wire, as the FPGA does.
#include <cstdlib>
#include <memory>
#include <string>

#include "PrimaryTap.h"
#include "SimInterfaces.h"
#include "SimulatedBoard.h"
#include "siminput/InputStage.h"
#include "simboardio/SimulatedDevices.h"
#include "sysenv/SysPath.h"
#include "talon/PluginRegistrar.h"
#include "vireo/NetAdapter.h"

namespace {

class SimBoard : public ISimulatedBoard {
 public:
  BoardIo::IDeviceMapping& Devices() override { return SimBoardIo::Mapping(); }
  void InstallCommandAnswers() override { SimInterfaces::Install(); }
  std::shared_ptr<void> StartInServer(const SimServerParts& parts) override {
    const char* simNet = std::getenv(Vireo::NetAdapter::kSimNetVariable);
    if (simNet && std::string(simNet) == "1") return nullptr;
    return std::make_shared<PrimaryTap>(parts.timestamper, SysEnv::Path(SimInput::kPrimarySocket));
  }
};

const Talon::PluginRegistrar<ISimulatedBoard, SimBoard> registrar(SimulatedBoard::kPluginName);

}  // namespace

// The loader's entry: the registrar above has already run.
extern "C" __attribute__((visibility("default"))) void InitializePlugin() {}
