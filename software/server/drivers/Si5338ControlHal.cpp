// Si5338 clock generator: frequency steps through register 0x34.
#include "Si5338ControlHal.h"

#include "I2cCommunicator.h"
#include "IMemAdapter.h"

// Drives the clock generator through single-byte register writes that go through Write, which adds
// the chip's bus address. Frequency control takes one command code per request, while the step
// size is spread over seven registers. The two composite requests are built from these primitives,
// so their result depends on the order of the writes.
Si5338ControlHal::Si5338ControlHal(I2cCommunicator& i2c, IMemAdapter& mem, unsigned char address)
    : m_Address(address), m_I2c(i2c), m_Mem(mem), m_Log(log4cpp::Category::getInstance("kestrel52.si5338controlhal")) {}

void Si5338ControlHal::Write(unsigned char reg, unsigned char value) { m_I2c.I2cWriteRegister(m_Address, reg, value); }

void Si5338ControlHal::SdiFrequncyIncrement() { Write(REG_FREQ_CONTROL, 0x40); }

void Si5338ControlHal::SdiFrequncyDecrement() { Write(REG_FREQ_CONTROL, 0x60); }

void Si5338ControlHal::ResetSdiFrequncy() { Write(REG_FREQ_CONTROL, 0x10); }

void Si5338ControlHal::EnableSdiFrequncyAdjust() { Write(REG_FREQ_CONTROL, 0x00); }

void Si5338ControlHal::SetSdiFrequncyStep(unsigned int step) {
  Write(0x82, 0x00);
  Write(0x83, 0x00);
  Write(0x84, 0x00);
  // The step goes out most significant byte first: 101010 is 0x00018A92, so 0x85 to 0x88 receive
  // 00, 01, 8A and 92.
  Write(0x85, static_cast<unsigned char>((step >> 24) & 0xFF));
  Write(0x86, static_cast<unsigned char>((step >> 16) & 0xFF));
  Write(0x87, static_cast<unsigned char>((step >> 8) & 0xFF));
  Write(0x88, static_cast<unsigned char>(step & 0xFF));
  EnableSdiFrequncyAdjust();
}

void Si5338ControlHal::SetSdiFrequncy_148_5MHz() { ResetSdiFrequncy(); }

void Si5338ControlHal::SetSdiFrequncy_148_35MHz() {
  // Returning to nominal first makes the decrement count from 148.5 MHz, so repeated calls do not
  // add up.
  ResetSdiFrequncy();
  SetSdiFrequncyStep(STEP_148_35MHZ);
  SdiFrequncyDecrement();
}
