// The quasi-bidirectional port of a PCA9500 (bus address 0x20-0x27). Each read or write
// is one SMBus transfer; SetGPIO's read-modify-write is not guarded against other users
// of the chip. Holds one use of its adapter's CIicCommunicator; without one (an adapter
// other than 0 and 1) every operation fails.
#pragma once

#include "CIicCommunicator.h"
#include "CIoExpander.h"

class CPca9500Io : public CIoExpander {
 public:
  CPca9500Io(unsigned char address, unsigned char adapter);
  ~CPca9500Io() override;
  CPca9500Io(const CPca9500Io&) = delete;
  CPca9500Io& operator=(const CPca9500Io&) = delete;

  bool GetAll(unsigned char& value) override;
  bool SetAll(unsigned char value) override;
  bool GetGPIO(Gpio_e pin, GpioState_e& state) override;
  bool SetGPIO(Gpio_e pin, GpioState_e state) override;
  unsigned char GetBusAddress() const { return m_Address; }

 private:
  unsigned char m_Adapter;
  CIicCommunicator* m_Iic;
  unsigned char m_Address;
};
