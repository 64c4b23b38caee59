// Input FPGA block register sequences.
#include "InputFpgaHal.h"

#include "FpgaFields.h"

namespace {

// Neighbouring registers here differ by one and the numbers go to IMemAdapter unchanged, so the
// memory behind it must accept addresses that are not multiples of 4. A MemAdapter window would
// refuse most of them, reading 0 and writing nothing.
enum Register_e : unsigned int {
  IPTS_PROCESS = 0xA04,
  MANUAL_SWITCH = 0xA22,
  FAILOVER_TRIG = 0xA23,
  RESTORE_TRIG = 0xA24,
  SWITCH_INTERVAL = 0xA25,
  GENERIC_CONDITION = 0xA26,
  SRC_STATUS = 0xA28,
  LUT_SWAP = 0xA50,
  LUT_STROBE = 0xA51,
  LUT_ADDR = 0xA52,
  LUT_DATA1 = 0xA53,
  LUT_DATA0 = 0xA54,
  PID_MON_STREAM = 0xA71,
  PID_MON_PID = 0xA74,
  PID_MON_RATE = 0xA75,
  TS_MON_STREAM = 0xA77,
  TS_MON_RATE = 0xA78,
  REPLACE_STROBE = 0xA96,
  REPLACE_PID = 0xA97,
  REPLACE_VALUE = 0xA98,
  RX_BUFFER_CLEAR = 0xAA2,
  SMOOTHING_0 = 0xAB0,
  SMOOTHING_1 = 0xAB1,
  SMOOTHING_2 = 0xAB2,
  SMOOTHING_LOAD = 0xAB6,
  SMOOTHING_RATE = 0xAB7,
  PCR_ADJUST_ENABLE = 0xAD0,
  PCR_LUT_SWAP = 0xAE0,
  PCR_LUT_STROBE = 0xAE1,
  PCR_LUT_ADDR = 0xAE2,
  PCR_LUT_ENABLE = 0xAE3,
  PCR_LUT_DATA = 0xAE4,
  PCR_ADJUST_STROBE = 0xAF0,
  PCR_ADJUST_ADDR = 0xAF1,
  PCR_ADJUST_DATA = 0xAF2,
  AUDIO_FORMAT = 0xC0B,
  AUDIO_SRC = 0xC11,
};

// Transport packets per second to bits per second: 188 bytes of 8 bits.
const unsigned int kBitsPerPacket = 1504;

}  // namespace

// The adapter is held by reference and must outlive this object. Pauses really sleep until
// SetSleep puts another function in place.
InputFpgaHal::InputFpgaHal(IMemAdapter& memory)
    : m_Log(log4cpp::Category::getInstance("kestrel.inputfpgahal")), m_Memory(memory), m_Sleep(Pause::Sleep) {}

// Read, change and write back are two separate register accesses, so a change made to the same
// register by another thread in between is lost.
void InputFpgaHal::WriteField(unsigned int reg, unsigned int mask, unsigned int shift, unsigned int value) {
  m_Memory.Write(reg, Fpga::SetField(m_Memory.Read(reg), mask, shift, value));
}

// The first 0 makes sure that writing 1 is a rising edge even if the register was left at 1, and
// the last 0 readies it for the next strobe. There is no pause between the levels.
void InputFpgaHal::Strobe(unsigned int reg) {
  m_Memory.Write(reg, 0);
  m_Memory.Write(reg, 1);
  m_Memory.Write(reg, 0);
}

// A trigger outside 1 to 3 is logged and written as code 0, so the register changes on every call
// and the result is true either way.
bool InputFpgaHal::SetFailoverTriggerFailoverCondition(FailoverTrigger_e trigger) {
  m_Log.debug("%s()", __func__);
  unsigned int code = 0;
  // The enumerator is itself the register code, so renumbering FailoverTrigger_e changes what the
  // FPGA receives.
  if (trigger >= FAILOVER_MANUAL && trigger <= FAILOVER_PROCESS_FAILURE)
    code = trigger;
  else
    m_Log.error("%s: Unhandled value: %d", __func__, static_cast<int>(trigger));
  WriteField(FAILOVER_TRIG, Fpga::INPUT_FAILOVER_TRIG_MASK, Fpga::INPUT_FAILOVER_TRIG_SHIFT, code);
  return true;
}

// Works like the failover setter but accepts 1 to 4. The two enums number their causes
// differently: process failure is 3 there and 4 here.
bool InputFpgaHal::SetFailoverTriggerRestoreCondition(RestoreTrigger_e trigger) {
  m_Log.debug("%s()", __func__);
  unsigned int code = 0;
  if (trigger >= RESTORE_MANUAL && trigger <= RESTORE_PROCESS_FAILURE)
    code = trigger;
  else
    m_Log.error("%s: Unhandled value: %d", __func__, static_cast<int>(trigger));
  WriteField(RESTORE_TRIG, Fpga::INPUT_RESTORE_TRIG_MASK, Fpga::INPUT_RESTORE_TRIG_SHIFT, code);
  return true;
}

bool InputFpgaHal::SetFailoverTriggerGenericCondition(bool condition) {
  m_Log.debug("%s()", __func__);
  WriteField(GENERIC_CONDITION, Fpga::INPUT_GENERIC_CONDITION_MASK, Fpga::INPUT_GENERIC_CONDITION_SHIFT,
             condition ? 1 : 0);
  return true;
}

bool InputFpgaHal::SetSwitchingInterval(unsigned short milliseconds) {
  m_Log.debug("%s() set to %u ms", __func__, milliseconds);
  // The register takes whole seconds and the division drops the rest: 2500 ms is written as 2, and
  // anything under 1000 ms as 0.
  m_Memory.Write(SWITCH_INTERVAL, milliseconds / 1000u);
  return true;
}

// The request is held at 1 for 100 ms before it is released, and the caller is blocked for that
// time.
void InputFpgaHal::ManualSwitch() {
  m_Log.debug("%s() delay 100ms", __func__);
  m_Memory.Write(MANUAL_SWITCH, 1);
  m_Sleep(100);
  m_Memory.Write(MANUAL_SWITCH, 0);
}

// The register counts sources from 0 and callers count from 1, so a raw 0 is returned as 1.
unsigned int InputFpgaHal::GetInputSrcStatus() { return m_Memory.Read(SRC_STATUS) + 1; }

// The register's sense is inverted: process 0 writes 1 and process 1 writes 0. Another value
// leaves the register alone and still returns true.
bool InputFpgaHal::SetInputTsProcess(IpTsProcess_e process) {
  m_Log.debug("%s()", __func__);
  if (process == IPTS_PROCESS_0)
    m_Memory.Write(IPTS_PROCESS, 1);
  else if (process == IPTS_PROCESS_1)
    m_Memory.Write(IPTS_PROCESS, 0);
  return true;
}

// Starts from the words now in the entry registers, so bits outside the fields set below carry
// over from the entry written before. SetInputOutputBypass follows this call with SwapLutTable.
bool InputFpgaHal::SetInputLut(InputLutMode_e mode, unsigned int slot, unsigned char streamId, bool enable,
                               unsigned short pid) {
  unsigned int address = m_Memory.Read(LUT_ADDR);
  unsigned int data1 = m_Memory.Read(LUT_DATA1);
  unsigned int data0 = m_Memory.Read(LUT_DATA0);
  using namespace Fpga;
  if (mode == INPUT_LUT_BYPASS) {
    // In bypass mode the stream id itself addresses the entry, and slot and pid are not used.
    address = SetField(address, INPUT_LUT_ADDR_CHANNEL_MASK, INPUT_LUT_ADDR_CHANNEL_SHIFT, streamId);
    address = SetField(address, INPUT_LUT_ADDR_MODE_MASK, INPUT_LUT_ADDR_MODE_SHIFT, 0);
    data1 = SetField(data1, INPUT_LUT_DATA1_BYPASS_CHN_ENABLE_MASK, INPUT_LUT_DATA1_BYPASS_CHN_ENABLE_SHIFT, 1);
  } else if (mode == INPUT_LUT_MULTIPLEX) {
    // In multiplex mode the slot addresses the entry, while the stream id and pid go into the data
    // word as its source.
    address = SetField(address, INPUT_LUT_ADDR_CHANNEL_MASK, INPUT_LUT_ADDR_CHANNEL_SHIFT, slot);
    address = SetField(address, INPUT_LUT_ADDR_MODE_MASK, INPUT_LUT_ADDR_MODE_SHIFT, 1);
    data1 = SetField(data1, INPUT_LUT_DATA1_MULTIP_SRC_SRCPID_MASK, INPUT_LUT_DATA1_MULTIP_SRC_SRCPID_SHIFT, pid);
    data1 = SetField(data1, INPUT_LUT_DATA1_MULTIP_SRC_STREAMID_MASK, INPUT_LUT_DATA1_MULTIP_SRC_STREAMID_SHIFT,
                     streamId);
    data1 = SetField(data1, INPUT_LUT_DATA1_MULTIP_CHN_ENABLE_MASK, INPUT_LUT_DATA1_MULTIP_CHN_ENABLE_SHIFT, 1);
  }
  if (enable) {
    data0 = SetField(data0, INPUT_LUT_DATA0_CHN_ENABLE_MASK, INPUT_LUT_DATA0_CHN_ENABLE_SHIFT, 1);
  } else {
    data0 = SetField(data0, INPUT_LUT_DATA0_CHN_ENABLE_MASK, INPUT_LUT_DATA0_CHN_ENABLE_SHIFT, 0);
    // Clearing the whole word also drops the fields set above, so a disabled entry keeps no
    // source. The address is still written, since it names the entry to disable.
    data1 = 0;
  }
  m_Memory.Write(LUT_ADDR, address);
  m_Memory.Write(LUT_DATA1, data1);
  m_Memory.Write(LUT_DATA0, data0);
  // The strobe comes last because it commits whatever the address and data registers hold at that
  // moment.
  Strobe(LUT_STROBE);
  return true;
}

// Unlike Strobe, this holds the low and the high level for 100 ms each, so a call blocks for about
// 200 ms.
void InputFpgaHal::SwapLutTable() {
  m_Log.debug("%s", __func__);
  m_Memory.Write(LUT_SWAP, 0);
  m_Sleep(100);
  m_Memory.Write(LUT_SWAP, 1);
  m_Sleep(100);
  m_Memory.Write(LUT_SWAP, 0);
}

bool InputFpgaHal::SetPcrLut(unsigned int slot, unsigned char streamId, bool enable, unsigned short programId,
                             unsigned short sourcePid) {
  using namespace Fpga;
  unsigned int address = m_Memory.Read(PCR_LUT_ADDR);
  unsigned int enableWord = m_Memory.Read(PCR_LUT_ENABLE);
  unsigned int data = m_Memory.Read(PCR_LUT_DATA);
  address = SetField(address, PCR_LUT_ADDR_CHANNEL_MASK, PCR_LUT_ADDR_CHANNEL_SHIFT, slot);
  enableWord = SetField(enableWord, PCR_LUT_CHANNEL_ENABLE_MASK, PCR_LUT_CHANNEL_ENABLE_SHIFT, enable ? 1 : 0);
  if (enable) {
    m_Log.debug("%s: channelAddress %d, programId %d, sourcePid %d, srcStreamId %d", __func__, slot, programId,
                sourcePid, streamId);
    // Keeps bit 31 as read and clears the other 31 bits, so that nothing of the previous entry's
    // ids is left under the new ones.
    data &= 0x80000000u;
    data = SetField(data, PCR_LUT_DATA_L_PROGRAM_ID_MASK, PCR_LUT_DATA_L_PROGRAM_ID_SHIFT, programId);
    data = SetField(data, PCR_LUT_DATA_L_PID_MASK, PCR_LUT_DATA_L_PID_SHIFT, sourcePid);
    data = SetField(data, PCR_LUT_DATA_L_STREAM_ID_MASK, PCR_LUT_DATA_L_STREAM_ID_SHIFT, streamId);
    m_Log.debug("regDataLValue = %x", data);
  } else {
    data = 0;
  }
  m_Memory.Write(PCR_LUT_ADDR, address);
  m_Memory.Write(PCR_LUT_ENABLE, enableWord);
  m_Memory.Write(PCR_LUT_DATA, data);
  Strobe(PCR_LUT_STROBE);
  return true;
}

void InputFpgaHal::SwapPcrLutTable() {
  m_Log.debug("%s", __func__);
  Strobe(PCR_LUT_SWAP);
}

bool InputFpgaHal::SetInputOutputBypass() {
  // Enables the bypass entry of stream 0. The slot and pid arguments are placeholders that bypass
  // mode ignores.
  SetInputLut(INPUT_LUT_BYPASS, 0, 0, true, 0);
  SwapLutTable();
  m_Memory.Write(SMOOTHING_0, 0);
  return true;
}

// Leaves SMOOTHING_LOAD at 1, the level from which SetSmoothingBitrate starts its low pulse.
void InputFpgaHal::EnableInputOutputSmoothing() {
  m_Memory.Write(SMOOTHING_0, 1);
  m_Memory.Write(SMOOTHING_1, 1);
  m_Memory.Write(SMOOTHING_LOAD, 1);
  m_Memory.Write(SMOOTHING_2, 0);
}

// The rate register counts bytes per second, so 8000000 bit/s is written as 1000000. The rate is
// written before the load line goes low for 100 ms and returns to 1.
void InputFpgaHal::SetSmoothingBitrate(unsigned int bitsPerSecond) {
  m_Memory.Write(SMOOTHING_RATE, bitsPerSecond / 8);
  m_Memory.Write(SMOOTHING_LOAD, 0);
  m_Sleep(100);
  m_Memory.Write(SMOOTHING_LOAD, 1);
}

void InputFpgaHal::SetTsPcrAdjustEnable(Enable_e enable) {
  // The bit is a disable bit: 0 turns adjustment on, and any argument other than ENABLE_ENABLED
  // writes 1.
  WriteField(PCR_ADJUST_ENABLE, 0x1, 0, enable == ENABLE_ENABLED ? 0 : 1);
}

void InputFpgaHal::SetTsPcrAdjustData(unsigned short programId, PcrAdjustChannelData_e data) {
  using namespace Fpga;
  m_Log.debug("%s: programId %d, pcrAdjustChannelData %d", __func__, programId, static_cast<int>(data));
  unsigned int address = m_Memory.Read(PCR_ADJUST_ADDR);
  unsigned int value = m_Memory.Read(PCR_ADJUST_DATA);
  address = SetField(address, TS_PCR_ADJUST_CHANNEL_ADDR_MASK, TS_PCR_ADJUST_CHANNEL_ADDR_SHIFT, programId);
  // A value outside 0 to 2 becomes 0 without an error line of its own.
  unsigned int bits = data >= PCR_ADJUST_DATA_0 && data <= PCR_ADJUST_DATA_2 ? static_cast<unsigned int>(data) : 0;
  value = SetField(value, TS_PCR_ADJUST_CHANNEL_DATA_MASK, TS_PCR_ADJUST_CHANNEL_DATA_SHIFT, bits);
  m_Log.debug("%s: regAddrValue 0x%x regDataValue 0x%x", __func__, address, value);
  m_Memory.Write(PCR_ADJUST_ADDR, address);
  m_Memory.Write(PCR_ADJUST_DATA, value);
  Strobe(PCR_ADJUST_STROBE);
}

// The port matters only for INPUT_MPEGIP. Inputs not listed share 0x00 with INPUT_MPEGIP on port
// 0, so the id alone cannot tell them apart. MoipFpgaHal uses this mapping too.
unsigned int InputFpgaHal::StreamId(InputId_e input, PortSelection_e port) {
  switch (input) {
    case INPUT_ASI:
      return 0x82;
    case INPUT_8VSB:
      return 0x81;
    case INPUT_MPEGIP:
      return port == PORT_1 ? 0x01 : 0x00;
    default:
      return 0x00;
  }
}

bool InputFpgaHal::MonitoredInput(InputId_e input) {
  if (input == INPUT_INVALID || input == INPUT_HDMI || input == INPUT_SDI) {
    m_Log.error("invalid input");
    return false;
  }
  return true;
}

// Selects the stream, then reads its packet rate at once: 1000 packets per second give 1504000
// bit/s. The selection is shared, so another call in between would change whose rate is read. A
// refused input returns 0, the same as an idle one.
unsigned int InputFpgaHal::GetInputTsBitrate(InputId_e input, PortSelection_e port) {
  if (!MonitoredInput(input)) return 0;
  WriteField(TS_MON_STREAM, 0xFF, 0, StreamId(input, port));
  return kBitsPerPacket * m_Memory.Read(TS_MON_RATE);
}

// Needs both the stream and the pid selected before the rate is read.
unsigned int InputFpgaHal::GetInputPidBitrate(InputId_e input, PortSelection_e port, unsigned short pid) {
  if (!MonitoredInput(input)) return 0;
  WriteField(PID_MON_STREAM, 0xFF, 0, StreamId(input, port));
  m_Memory.Write(PID_MON_PID, pid);
  return kBitsPerPacket * m_Memory.Read(PID_MON_RATE);
}

// Walks all 8192 values of a 13-bit PID. REPLACE_VALUE is written once and stays 0 while each
// strobe applies it to the PID just written.
void InputFpgaHal::DisableAllPidPacketReplacement() {
  m_Memory.Write(REPLACE_VALUE, 0);
  for (unsigned int pid = 0; pid <= 8191; ++pid) {
    m_Memory.Write(REPLACE_PID, pid);
    m_Memory.Write(REPLACE_STROBE, 1);
    m_Memory.Write(REPLACE_STROBE, 0);
  }
}

// Only the listed PIDs are touched, so those enabled earlier stay enabled unless
// DisableAllPidPacketReplacement runs first. PIDs are written without a range check.
void InputFpgaHal::EnablePidPacketReplacement(std::vector<unsigned int> pids) {
  m_Memory.Write(REPLACE_VALUE, 1);
  for (unsigned int pid : pids) {
    m_Memory.Write(REPLACE_PID, pid);
    m_Memory.Write(REPLACE_STROBE, 1);
    m_Memory.Write(REPLACE_STROBE, 0);
  }
}

// Holds the clear line for a full second and blocks the caller meanwhile.
void InputFpgaHal::ClearFpgaRxStreamBuffer() {
  m_Memory.Write(RX_BUFFER_CLEAR, 1);
  m_Sleep(1000);
  m_Memory.Write(RX_BUFFER_CLEAR, 0);
}

unsigned int InputFpgaHal::GetInputAudioSrcI2sChannelFormat(InputAudioSrcI2sChannelSelection_e selection) {
  // A selection outside 1 to 5 falls back to source 0, and the format returned is then that
  // source's raw register word.
  unsigned int source = selection >= AUDIO_SRC_1 && selection <= AUDIO_SRC_5 ? static_cast<unsigned int>(selection) : 0;
  WriteField(AUDIO_SRC, Fpga::AUDIO_SRC_MASK, Fpga::AUDIO_SRC_SHIFT, source);
  return m_Memory.Read(AUDIO_FORMAT);
}
