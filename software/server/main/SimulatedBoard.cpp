// Loading of the simulated board's module (see SimulatedBoard.h).
#include "SimulatedBoard.h"

#include <atomic>
#include <mutex>

#include <log4cpp/Category.hh>

#include "BoardIo.h"
#include "sysenv/SysPath.h"
#include "talon/Plugin.h"
#include "talon/PluginFactory.h"

namespace SimulatedBoard {

namespace {

std::atomic<ISimulatedBoard*> g_board{nullptr};

}  // namespace

ISimulatedBoard* Load() {
  if (!SysEnv::IsSimulated()) return nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    Talon::PluginFactory<ISimulatedBoard>& factory = Talon::PluginFactory<ISimulatedBoard>::Instance();
    // A program that links the board (a test) has it registered already: loading the
    // module too would give the process a second set of device models.
    if (!factory.GetRegistrar(kPluginName)) Talon::Plugin::Instance().Initialize(kPluginName);
    Talon::IPluginRegistrar<ISimulatedBoard>* registrar = factory.GetRegistrar(kPluginName);
    if (!registrar) {
      log4cpp::Category::getInstance("kestrel.simulatedboard")
          .error("simulated board selected, but its module \"%s\" is not in %s", kPluginName,
                 Talon::Plugin::Instance().GetDirectory().c_str());
      return;
    }
    log4cpp::Category::getInstance("kestrel.simulatedboard").info("simulated board module \"%s\" in use", kPluginName);
    ISimulatedBoard* board = registrar->GetPlugin();  // lives as long as the process
    BoardIo::SetSimulatedMapping(&board->Devices());
    board->InstallCommandAnswers();
    g_board.store(board);
  });
  return g_board.load();
}

ISimulatedBoard* Get() { return g_board.load(); }

}  // namespace SimulatedBoard
