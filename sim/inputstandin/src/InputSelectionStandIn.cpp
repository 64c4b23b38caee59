/*
 * Feeds the data engine with the measured bitrate of each PID listed in its bitrate rows. Start
 * first makes sure the source variable is declared and has a value, then hands a Job to the
 * schedule. From then on Job::Run reads the rows, asks the FPGA layer for each PID and writes the
 * result back. UpdatePidBitrates runs the same pass directly on the caller's thread.
 */
#include "siminput/InputSelectionStandIn.h"

#include <string>

#include "InputFpgaHal.h"
#include "simboard/BoardConfig.h"
#include "talon/CDataEngine.h"
#include "talon/CServerDataEngine.h"
#include "talon/CVarSpecFactory.h"

namespace SimInput {

struct InputSelectionStandIn::Job {
  Job(Talon::CServerDataEngine& engine, IMemAdapter& memory) : engine(engine), fpga(memory) {}

  // The engine calls all sit between AttachThread and DetachThread, so an early return added here
  // would have to detach too.
  void Run() {
    Talon::CDataEngine::AttachThread();
    const Talon::CRet rows = engine.GetVars(Talon::DB_AUTH_USER, Talon::CParam("pidbitrateBitrate.%"));
    const Talon::CParam& rates = rows.Val()["pidbitrateBitrate"];
    // When the query yields no object, as with no rows, the loop is skipped and nothing is
    // written.
    for (size_t i = 0; rates.IsObject() && i < rates.Length(); ++i) {
      const Talon::COid row(rates.GetKey(i));
      // A PID has 13 bits, so the mask keeps the row's last component within 0 to 8191: 481 stays
      // 481, 8193 becomes 1.
      const unsigned int bitrate = fpga.GetInputPidBitrate(
          INPUT_MPEGIP, InputFpgaHal::PORT_0, static_cast<unsigned short>(row.GetDigitR(0) & 0x1FFF));
      engine.UpdateVar("pidbitrateBitrate", row, std::to_string(bitrate), false,
                       Talon::CParam(Talon::PARAM_OBJECT), true);
    }
    Talon::CDataEngine::DetachThread();
  }

  Talon::CServerDataEngine& engine;
  InputFpgaHal fpga;
};

std::shared_ptr<InputSelectionStandIn> InputSelectionStandIn::Start(Talon::CServerDataEngine& engine,
                                                                     XP::CSchedule& schedule, IMemAdapter& memory) {
  if (SimBoard::BoardConfig::Load().stream.empty()) return nullptr;
  if (!Talon::CVarSpecFactory::HasVarSpec("inputPrimarySrc")) {
    if (!Talon::CVarSpecFactory::GetGroupSpec("Input").IsDeclared())
      Talon::CVarSpecFactory::DeclareGroup("Input", true);
    Talon::CVarSpecFactory::DeclareVar("Input", Talon::CVarSpec("inputPrimarySrc", Talon::SCHEMA_SETTING,
                                                                 Talon::VAR_TYPE_STRING));
  }
  const Talon::CRet primary = engine.GetVar(Talon::DB_AUTH_USER, "inputPrimarySrc", Talon::COid(0));
  // Only a failed read or an empty value is replaced, so a source already chosen survives a
  // restart.
  if (!primary.Success() || primary.Val().ToString().empty())
    engine.UpdateVar("inputPrimarySrc", Talon::COid(0), ".2", false, Talon::CParam(Talon::PARAM_OBJECT), true);

  std::shared_ptr<InputSelectionStandIn> standIn(new InputSelectionStandIn());
  standIn->m_Job = XP::CSharedPtr<Job>(new Job(engine, memory));
  standIn->m_Event = schedule.AddEvent(
      XP::INTERNAL::GetFunctorFactory(&Job::Run).Bind<&Job::Run>(standIn->m_Job), kPeriodMs, true);
  return standIn;
}

InputSelectionStandIn::~InputSelectionStandIn() { m_Event.Cancel(); }

void InputSelectionStandIn::UpdatePidBitrates() { m_Job->Run(); }

}  // namespace SimInput
