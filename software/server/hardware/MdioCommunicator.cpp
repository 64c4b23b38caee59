// MDIO frames through the Ethernet controllers' maintenance register.
#include "MdioCommunicator.h"

#include <chrono>

namespace {

const unsigned int kNetworkStatus = 0x08;
const unsigned int kIdle = 0x4;
const unsigned int kPhyMaintenance = 0x34;
// A clause-22 frame takes about 30 us; a controller still busy after this has hung.
const std::chrono::milliseconds kIdleLimit(5);

}  // namespace

MdioCommunicator::MdioCommunicator()
    : m_Eth0(new MemAdapter(0xE000B000, 4095)),
      m_Eth1(new MemAdapter(0xE000C000, 4095)),
      m_Log(&log4cpp::Category::getInstance("vmx7400.mdiocommunicator")) {
  m_Log->debug("MdioCommunicator:: %s", "MdioCommunicator");
}

// Polls without sleeping, on a clock that changes to the system time do not disturb.
bool MdioCommunicator::WaitIdle(MemAdapter& window) {
  auto deadline = std::chrono::steady_clock::now() + kIdleLimit;
  while (!(window.Read(kNetworkStatus) & kIdle)) {
    if (std::chrono::steady_clock::now() > deadline) {
      m_Log->error("%s: management interface still busy after %d ms", "WaitIdle",
                   static_cast<int>(kIdleLimit.count()));
      return false;
    }
  }
  return true;
}

// On MDIO_BUSY the caller's value is left untouched. A null value is accepted and the data
// dropped. An unmapped window reads 0, so it reports busy before a frame is started.
int MdioCommunicator::XEmacPs_PhyRead(EthType_e eth, unsigned int phyAddress, unsigned int reg,
                                      unsigned short* value) {
  MemAdapter& window = Window(eth);
  if (!(window.Read(kNetworkStatus) & kIdle)) return MDIO_BUSY;
  // Both numbers have five bits, so a register above 31 would spill into the PHY address. PHY 1,
  // register 2 gives 0x608A0000.
  window.Write(kPhyMaintenance, 0x60020000u | phyAddress << 23 | reg << 18);
  if (!WaitIdle(window)) return MDIO_BUSY;
  unsigned int frame = window.Read(kPhyMaintenance);
  if (value) *value = static_cast<unsigned short>(frame & 0xFFFF);
  return 0;
}

int MdioCommunicator::XEmacPs_PhyWrite(EthType_e eth, unsigned int phyAddress, unsigned int reg,
                                       unsigned short data) {
  MemAdapter& window = Window(eth);
  if (!(window.Read(kNetworkStatus) & kIdle)) return MDIO_BUSY;
  // PHY 1, register 0, data 0x8000 gives 0x50828000. MDIO has no acknowledgement, so 0 means only
  // that the frame was sent.
  window.Write(kPhyMaintenance, 0x50020000u | phyAddress << 23 | reg << 18 | data);
  if (!WaitIdle(window)) return MDIO_BUSY;
  return 0;
}
