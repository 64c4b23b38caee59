// SiT95141 clock generator: one register sequence per frequency, written in order.
#include "Sit95141ControlHal.h"

#include "I2cCommunicator.h"
#include "IMemAdapter.h"

// Programs the clock generator by replaying a fixed table of register and value pairs for each
// frequency. Both requests hand their table to WriteSequence, which sends the entries one at a
// time in array order. No frequency state is kept between requests, so each table selects its own
// page and ends with its own update pulse.
Sit95141ControlHal::Sit95141ControlHal(I2cCommunicator& i2c, IMemAdapter& mem, unsigned char address)
    : m_Address(address),
      m_I2c(i2c),
      m_Mem(mem),
      m_Log(log4cpp::Category::getInstance("kestrel52.sit95141controlhal")) {}

void Sit95141ControlHal::WriteSequence(const RegValue* sequence, unsigned int count) {
  for (unsigned int i = 0; i < count; ++i) m_I2c.I2cWriteRegister(m_Address, sequence[i].reg, sequence[i].value);
}

// Page 0x0C, the divider words of the output, then a pulse of the update bit in 0x0F.
void Sit95141ControlHal::SetSdiFrequncy_148_5MHz() {
  static const RegValue kSequence[] = {{0xFF, 0x0C}, {0x1A, 0x37}, {0x1B, 0xE6}, {0x1C, 0x6F}, {0x1D, 0xBC},
                                       {0x1E, 0x03}, {0x1F, 0x40}, {0x20, 0x61}, {0x21, 0x3D}, {0x22, 0x0A},
                                       {0x23, 0x57}, {0x24, 0xD2}, {0x25, 0xFF}, {0x0F, 0x00}, {0x0F, 0x04},
                                       {0x0F, 0x00}};
  // The count comes from the array itself, so it follows when entries are added or removed.
  WriteSequence(kSequence, sizeof kSequence / sizeof kSequence[0]);
}

void Sit95141ControlHal::SetSdiFrequncy_148_35MHz() {
  // The registers and their order match the 148.5 MHz table; only the values of 0x1A to 0x1D and
  // 0x20 to 0x25 differ.
  static const RegValue kSequence[] = {{0xFF, 0x0C}, {0x1A, 0x91}, {0x1B, 0x68}, {0x1C, 0x64}, {0x1D, 0xBB},
                                       {0x1E, 0x03}, {0x1F, 0x40}, {0x20, 0x5A}, {0x21, 0x76}, {0x22, 0xBE},
                                       {0x23, 0x5F}, {0x24, 0xD8}, {0x25, 0xFE}, {0x0F, 0x00}, {0x0F, 0x04},
                                       {0x0F, 0x00}};
  WriteSequence(kSequence, sizeof kSequence / sizeof kSequence[0]);
}
