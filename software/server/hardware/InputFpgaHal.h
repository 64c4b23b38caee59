// The FPGA's input block: primary/backup switching and its triggers, the input and PCR
// look-up tables, PCR adjustment, output smoothing, packet replacement, bitrate monitors,
// receive-buffer clear and audio-source select. Every operation is a fixed sequence of
// register reads, writes, strobes and pauses through an IMemAdapter; no state of its own.
// Threads: the caller's; no lock (users must not interleave entry writes or a rebuild and
// a swap of one table). Pauses sleep in the caller's thread through a replaceable function.
#pragma once

#include "HwTypes.h"
#include "IMemAdapter.h"
#include "Pause.h"

#include <log4cpp/Category.hh>
#include <vector>

enum FailoverTrigger_e : int { FAILOVER_MANUAL = 1, FAILOVER_SYNC_LOSS = 2, FAILOVER_PROCESS_FAILURE = 3 };
enum RestoreTrigger_e : int {
  RESTORE_MANUAL = 1,
  RESTORE_PRIMARY_RESTORED = 2,
  RESTORE_PRIMARY_SYNC_LOSS = 3,
  RESTORE_PROCESS_FAILURE = 4,
};

class InputFpgaHal {
 public:
  enum InputLutMode_e : int { INPUT_LUT_BYPASS = 0, INPUT_LUT_MULTIPLEX = 1 };
  enum IpTsProcess_e : int { IPTS_PROCESS_0 = 0, IPTS_PROCESS_1 = 1 };
  enum PortSelection_e : int { PORT_0 = 0, PORT_1 = 1 };
  enum PcrAdjustChannelData_e : int { PCR_ADJUST_DATA_0 = 0, PCR_ADJUST_DATA_1 = 1, PCR_ADJUST_DATA_2 = 2 };
  enum InputAudioSrcI2sChannelSelection_e : int { AUDIO_SRC_1 = 1, AUDIO_SRC_2, AUDIO_SRC_3, AUDIO_SRC_4, AUDIO_SRC_5 };

  explicit InputFpgaHal(IMemAdapter& memory);
  InputFpgaHal(const InputFpgaHal&) = delete;
  InputFpgaHal& operator=(const InputFpgaHal&) = delete;

  bool SetFailoverTriggerFailoverCondition(FailoverTrigger_e trigger);
  bool SetFailoverTriggerRestoreCondition(RestoreTrigger_e trigger);
  bool SetFailoverTriggerGenericCondition(bool condition);
  bool SetSwitchingInterval(unsigned short milliseconds);
  void ManualSwitch();
  unsigned int GetInputSrcStatus();
  bool SetInputTsProcess(IpTsProcess_e process);
  bool SetInputLut(InputLutMode_e mode, unsigned int slot, unsigned char streamId, bool enable, unsigned short pid);
  void SwapLutTable();
  bool SetPcrLut(unsigned int slot, unsigned char streamId, bool enable, unsigned short programId,
                 unsigned short sourcePid);
  void SwapPcrLutTable();
  bool SetInputOutputBypass();
  void EnableInputOutputSmoothing();
  void SetSmoothingBitrate(unsigned int bitsPerSecond);
  void SetTsPcrAdjustEnable(Enable_e enable);
  void SetTsPcrAdjustData(unsigned short programId, PcrAdjustChannelData_e data);
  unsigned int GetInputTsBitrate(InputId_e input, PortSelection_e port);
  unsigned int GetInputPidBitrate(InputId_e input, PortSelection_e port, unsigned short pid);
  void DisableAllPidPacketReplacement();
  void EnablePidPacketReplacement(std::vector<unsigned int> pids);
  void ClearFpgaRxStreamBuffer();
  unsigned int GetInputAudioSrcI2sChannelFormat(InputAudioSrcI2sChannelSelection_e selection);

  // The FPGA's stream id of an input on a port, as the monitors name it.
  static unsigned int StreamId(InputId_e input, PortSelection_e port);
  // Tests replace the pauses.
  void SetSleep(Pause::Function_t sleep) { m_Sleep = sleep; }

 private:
  void WriteField(unsigned int reg, unsigned int mask, unsigned int shift, unsigned int value);
  void Strobe(unsigned int reg);
  bool MonitoredInput(InputId_e input);

  log4cpp::Category& m_Log;
  IMemAdapter& m_Memory;
  Pause::Function_t m_Sleep;
};
