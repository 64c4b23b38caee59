// PCA9500 port.
#include "CPca9500Io.h"

// Reads and drives eight port pins as one byte through the adapter's shared communicator. The
// single-pin calls start from GetAll, so a failed read fails them too. The communicator taken here
// is given back once in the destructor.
CPca9500Io::CPca9500Io(unsigned char address, unsigned char adapter)
    : m_Adapter(adapter), m_Iic(CIicCommunicator::Instance(adapter)), m_Address(address) {}

CPca9500Io::~CPca9500Io() {
  if (m_Iic) CIicCommunicator::ReleaseInstance(m_Adapter);
}

bool CPca9500Io::GetAll(unsigned char& value) {
  if (!m_Iic) return false;
  int byte = m_Iic->IicSmbusReadByte(m_Address);
  if (byte < 0) return false;
  value = static_cast<unsigned char>(byte);
  return true;
}

bool CPca9500Io::SetAll(unsigned char) { return false; }

bool CPca9500Io::GetGPIO(Gpio_e pin, GpioState_e& state) {
  unsigned char byte = 0;
  if (pin > GPIO_7 || !GetAll(byte)) return false;
  state = (byte >> pin) & 1 ? GPIO_HIGH : GPIO_LOW;
  return true;
}

bool CPca9500Io::SetGPIO(Gpio_e pin, GpioState_e state) {
  unsigned char byte = 0;
  if (!m_Iic || pin > GPIO_7 || !GetAll(byte)) return false;
  // Pin 3 set high on a read byte of 0x41 writes 0x49; the other seven bits go back as read.
  if (state == GPIO_HIGH)
    byte = static_cast<unsigned char>(byte | 1u << pin);
  else
    byte = static_cast<unsigned char>(byte & ~(1u << pin));
  return m_Iic->IicSmbusWriteByte(m_Address, byte) >= 0;
}
