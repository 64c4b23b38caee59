// PhyAdapter: detects which PHY model the board carries (from the MDIO bus driver links
// in sysfs, eth0's bus only), owns the matching driver and forwards the PHY operations to
// it; publishes each network adapter's receive CRC error count (PhyStatusMonitor).
// Without a detected model every operation is a no-operation that reports failure.
// Copies share the one driver (the last copy frees it) and copy the address map and the
// MDIO access object.
// Threads: built on the server's start-up thread; afterwards used only on the status
// thread (the network connector's periodic run), so nothing here locks.
#pragma once

#include "CPhyControlHal.h"
#include "CSharedPtr.h"
#include "MdioCommunicator.h"
#include "OpExecuterBase.h"
#include "talon/IManagedEventSink.h"

#include <log4cpp/Category.hh>
#include <map>
#include <string>

namespace XP {
class CSchedule;
}
namespace Talon {
class CServerDataEngine;
}

class PhyAdapter : public OpExecuterBase, private Talon::IManagedEventSink, private CPhyControlHal {
 public:
  // Result of detection.
  enum PhyType_e : int { PHY_NONE = 0, PHY_88E1510 = 1, PHY_YT8521 = 2 };
  // Result of a forwarded operation when there is no driver or no address for the port.
  static const int PHY_NOT_AVAILABLE = -1;

  PhyAdapter(Talon::CServerDataEngine& engine, XP::CSchedule& schedule);
  PhyAdapter(const PhyAdapter& other);
  PhyAdapter& operator=(const PhyAdapter&) = delete;
  ~PhyAdapter() override;

  void Initialize();
  int GetPhyType(EthType_e port);

  unsigned int GetPhyId(EthType_e port) override;
  int GetLinkStatus(EthType_e port, unsigned short* status) override;
  int OpenCrcCheck(EthType_e port, EnableCrcChecker_e mode) override;
  int CloseCrcCheck(EthType_e port) override;
  int ClearCrcCounter(EthType_e port) override;
  int GetCrcErrorCount(EthType_e port, unsigned int* count) override;

  // Publishes networkcrccheckCrcErrorCount of every adapter named "eth0" or "eth1".
  void PhyStatusMonitor();

  int PhyRegisterRead(EthType_e port, unsigned int address, unsigned int reg, unsigned short* value);
  int PhyRegisterWrite(EthType_e port, unsigned int address, unsigned int reg, unsigned short value);

  // Write handler of networkcrccheckClearCrcCounter and networkcrccheckCrcCheckerMode; no
  // data group routes writes here, so only a caller that wires it up reaches it.
  void HandleVars(const std::string& label, const std::string& instance, const std::string& value);

  // The detected model (0 none) and the driver's PHY addresses, for diagnostics.
  PhyType_e GetDetectedType() const { return m_Type; }
  const std::map<EthType_e, unsigned int>& GetAddressMap() const { return m_PhyAddress; }
  bool HasDriver() const { return m_Driver.GetRawPtr() != nullptr; }

  void HandleEvent(const std::string& label, const Talon::COid& inst, const std::string& oldVal,
                   const std::string& newVal, const Talon::CParam& extra) override;

 protected:
  void DoApplySettings(const VarCache& cache) override;
  void HandleOps(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;

 private:
  bool CanForward(EthType_e port) const;
  // Interface name of the adapter instance ("" when absent).
  std::string AdapterName(const std::string& instance) const;

  Talon::CServerDataEngine& m_Engine;
  XP::CSchedule& m_Schedule;  // kept for the server's wiring; the adapter itself runs nothing on it
  MdioCommunicator m_Mdio;
  XP::CSharedPtr<CPhyControlHal> m_Driver;  // null when no model was found
  std::map<EthType_e, unsigned int> m_PhyAddress;
  PhyType_e m_Type;
  log4cpp::Category& m_Log;
};
