// The EEPROM of an I/O expander with EEPROM: one length-prefixed record and the write
// control on pin 7 of the port.
#pragma once

class CPca9500Ee {
 public:
  enum EeState_e : int { EE_STATE_UNDETERMINED = 0, EE_STATE_HIGH = 1, EE_STATE_LOW = 2 };

  virtual ~CPca9500Ee() {}
  virtual bool EraseMemory() = 0;
  virtual unsigned int ReadMemory(unsigned char** out) = 0;
  virtual bool WriteMemory(unsigned long length, const unsigned char* data) = 0;
  virtual EeState_e GetState() = 0;
  virtual bool SetState(EeState_e state) = 0;
  virtual unsigned int GetCapacity() = 0;
  virtual int ReadBlockBytes(unsigned long offset, unsigned char* buffer, unsigned long length) = 0;
  virtual int ReadByte(unsigned long offset) = 0;
  virtual int WriteBlockBytes(unsigned long offset, const unsigned char* data, unsigned long length) = 0;
  virtual bool WriteByte(unsigned long offset, unsigned char value) = 0;
};
