// SDI reference clock adapter: detection by bus probe, driver ownership, forwarding.
#include "ClockChipAdapter.h"

#include "CIicCommunicator.h"
#include "I2cCommunicator.h"
#include "IMemAdapter.h"
#include "Si5338ControlHal.h"
#include "Sit95141ControlHal.h"

// Only the probe addresses and references are stored here. Until Initialize finds a chip, m_Driver
// is null and requests do nothing.
ClockChipAdapter::ClockChipAdapter(I2cCommunicator& i2c, IMemAdapter& mem)
    : m_Si5338Address(0x70),
      m_Sit95141Address(0x69),
      m_I2c(i2c),
      m_Mem(mem),
      m_Log(log4cpp::Category::getInstance("kestrel52.clockchipadapter")) {}

ClockChipAdapter::~ClockChipAdapter() {}

// No shell and no outside program: i2cdetect would probe whatever bus the host has. The
// probe claims the address without force, so a chip bound to a kernel driver is refused.
bool ClockChipAdapter::Answers(unsigned char address) {
  // Each instance obtained here is released once before returning; a null result leaves early,
  // with nothing to release.
  CIicCommunicator* bus = CIicCommunicator::Instance(0);
  if (!bus) return false;
  // Any byte value counts as an answer, including 0; only a negative result means that no chip was
  // reached.
  bool present = bus->IicSmbusReadByte(address) >= 0;
  CIicCommunicator::ReleaseInstance(0);
  return present;
}

// Both addresses are probed before the choice is made, and the Si5338 wins if both answer.
int ClockChipAdapter::GetCurrentClockChip() {
  bool si5338 = Answers(m_Si5338Address);
  bool sit95141 = Answers(m_Sit95141Address);
  if (si5338) return CLOCK_CHIP_SI5338;
  if (sit95141) return CLOCK_CHIP_SIT95141;
  return CLOCK_CHIP_NONE;
}

void ClockChipAdapter::Initialize() {
  // The old driver is destroyed before the new probe, so two drivers never exist at once. If a
  // repeated call finds no chip, the adapter ends up without a driver instead of keeping the
  // earlier one.
  m_Driver.reset();
  switch (GetCurrentClockChip()) {
    case CLOCK_CHIP_SI5338:
      m_Driver.reset(new Si5338ControlHal(m_I2c, m_Mem, m_Si5338Address));
      m_Log.info("clock chip is Si5338");
      break;
    case CLOCK_CHIP_SIT95141:
      m_Driver.reset(new Sit95141ControlHal(m_I2c, m_Mem, m_Sit95141Address));
      m_Log.info("clock chip is Sit95141");
      break;
    default:
      m_Log.error("not found clock chip");
      break;
  }
}

void ClockChipAdapter::SdiFrequncyIncrement() {
  if (m_Driver) m_Driver->SdiFrequncyIncrement();
}

void ClockChipAdapter::SdiFrequncyDecrement() {
  if (m_Driver) m_Driver->SdiFrequncyDecrement();
}

void ClockChipAdapter::SetSdiFrequncyStep(unsigned int step) {
  if (m_Driver) m_Driver->SetSdiFrequncyStep(step);
}

void ClockChipAdapter::ResetSdiFrequncy() {
  if (m_Driver) m_Driver->ResetSdiFrequncy();
}

void ClockChipAdapter::EnableSdiFrequncyAdjust() {
  if (m_Driver) m_Driver->EnableSdiFrequncyAdjust();
}

void ClockChipAdapter::SetSdiFrequncy_148_5MHz() {
  if (m_Driver) m_Driver->SetSdiFrequncy_148_5MHz();
}

void ClockChipAdapter::SetSdiFrequncy_148_35MHz() {
  if (m_Driver) m_Driver->SetSdiFrequncy_148_35MHz();
}

// The value comes straight from the FPGA, not from the chip driver. A register that reads 0 looks
// the same as a missing chip; HasDriver tells the two apart.
unsigned int ClockChipAdapter::GetSdiFrequncy() { return m_Driver ? m_Mem.Read(0x44) : 0; }
