// The 256-byte EEPROM of a PCA9500 (bus address 0x50-0x57) with its port 0x30 below.
// It holds one record: length high byte, length low byte, then up to 253 bytes. Writes go
// in pages of four bytes with the chip's write time as pauses. Holds two uses of its
// adapter's CIicCommunicator (its own and its port's).
// Threads: one user at a time; transfers are serialised by the communicator, a record
// write spanning many transfers is not.
#pragma once

#include "CIicCommunicator.h"
#include "CPca9500Ee.h"
#include "CPca9500Io.h"
#include "Pause.h"

class CPca9500EeXIic : public CPca9500Ee {
 public:
  enum IicAdapter_e : int { IIC_ADAPTER_0 = 0, IIC_ADAPTER_1 = 1 };

  CPca9500EeXIic(unsigned short address, IicAdapter_e adapter);
  ~CPca9500EeXIic() override;
  CPca9500EeXIic(const CPca9500EeXIic&) = delete;
  CPca9500EeXIic& operator=(const CPca9500EeXIic&) = delete;

  bool EraseMemory() override;
  unsigned int ReadMemory(unsigned char** out) override;
  bool WriteMemory(unsigned long length, const unsigned char* data) override;
  EeState_e GetState() override;
  bool SetState(EeState_e state) override;
  unsigned int GetCapacity() override { return 255; }
  int ReadBlockBytes(unsigned long offset, unsigned char* buffer, unsigned long length) override;
  int ReadByte(unsigned long offset) override;
  int WriteBlockBytes(unsigned long offset, const unsigned char* data, unsigned long length) override;
  bool WriteByte(unsigned long offset, unsigned char value) override;
  bool PageWrite(unsigned long offset, const unsigned char* data, unsigned long count);

  // Tests replace the pauses.
  void SetSleep(Pause::Function_t sleep) { m_Sleep = sleep; }

 private:
  EeState_e m_State;
  unsigned short m_Address;
  IicAdapter_e m_Adapter;
  CIicCommunicator* m_Iic;
  CPca9500Io m_Port;
  Pause::Function_t m_Sleep;
};
