// Stands in, on the simulated board only, for what the unit's input selection (the input
// selection interface, not built yet) provides the table road, and nothing more:
//  - `inputPrimarySrc` at instance 0 names MPEG/IP (".2") when it holds no value, so the
//    table filter reads the board's stream; the variable is declared here at run time (list
//    "Input"), so no model file of the product holds it;
//  - every 2000 ms, on the shared schedule, `pidbitrateBitrate` of each "PidBitrate" row is
//    the FPGA's measured bitrate of the PID that is the row's last component
//    (InputFpgaHal::GetInputPidBitrate of MPEG/IP, port 0: packets in the last second times
//    1504), written as the internal user, so the SDT/PSIP decision sees the stream.
// It runs only when the board file names a stream source. kestreld makes it right after the
// table interface and releases it before; the input selection takes its place.
// Threads: Start on the caller's; the periodic job on the schedule's thread. The job's state
// is shared with the schedule's event, so releasing the stand-in while the job runs is safe;
// the data engine and the register window must outlive both.
#pragma once

#include <memory>

#include "CSchedule.h"
#include "IMemAdapter.h"

namespace Talon {
class CServerDataEngine;
}

namespace SimInput {

class InputSelectionStandIn {
 public:
  static constexpr unsigned int kPeriodMs = 2000;

  // Null when the board file names no stream source.
  static std::shared_ptr<InputSelectionStandIn> Start(Talon::CServerDataEngine& engine, XP::CSchedule& schedule,
                                                      IMemAdapter& memory);
  ~InputSelectionStandIn();
  InputSelectionStandIn(const InputSelectionStandIn&) = delete;
  InputSelectionStandIn& operator=(const InputSelectionStandIn&) = delete;

  // One period's work: every "PidBitrate" row's bitrate from the FPGA.
  void UpdatePidBitrates();

  struct Job;

 private:
  InputSelectionStandIn() = default;

  XP::CSharedPtr<Job> m_Job;
  XP::CSchedule::CEvent m_Event;
};

}  // namespace SimInput
