// FPGA register access through the register device.
#include "FpgaMemAdapter.h"

#include "BoardIo.h"
#include "sysenv/SysPath.h"

#include <cerrno>
#include <cstdint>

namespace {

// Request codes exactly as the driver expects them (size field 4 for an 8-byte record).
const unsigned int kRequests[2][2] = {{0x80046401, 0x40046400}, {0x80046403, 0x40046402}};

}  // namespace

FpgaMemAdapter::FpgaMemAdapter(Type_e type)
    : m_Device(BoardIo::NewFpgaDevice()),
      m_ReadRequest(kRequests[type == TYPE_1 ? 1 : 0][0]),
      m_WriteRequest(kRequests[type == TYPE_1 ? 1 : 0][1]),
      m_OpenError(0) {
  errno = 0;
  if (!m_Device->Open(SysEnv::Path("/dev/fpgamem"))) m_OpenError = errno ? errno : ENODEV;
}

FpgaMemAdapter::~FpgaMemAdapter() { m_Device->Close(); }

unsigned int FpgaMemAdapter::Read(unsigned int reg) {
  uint32_t record[2] = {reg, 0};
  m_Device->Control(m_ReadRequest, record);  // a failed call leaves the value 0
  return record[1];
}

void FpgaMemAdapter::Write(unsigned int reg, unsigned int value) {
  uint32_t record[2] = {reg, value};
  m_Device->Control(m_WriteRequest, record);
}

bool FpgaMemAdapter::IsValid() const { return m_Device->IsOpen(); }
