// PHY adapter: model detection from the MDIO bus driver links, forwarding, CRC monitor.
// Threads: see the header.
#include "PhyAdapter.h"

#include "C88E1510ControlHal.h"
#include "CYT8521ControlHal.h"
#include "sysenv/SysPath.h"
#include "talon/CServerDataEngine.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <unistd.h>

namespace {

// Finds the PHY model by reading driver links in sysfs, builds the matching driver and passes PHY
// operations on to it. The constructor runs the detection, so the driver and the address map are
// settled before the first operation. Each forwarded call first goes through CanForward and
// returns PHY_NOT_AVAILABLE when there is no driver or no address for the port. PhyStatusMonitor
// uses the same route to read the CRC error counts and publishes them to the data engine. Raw
// register access bypasses the driver and goes straight to the MDIO object.
const char* BusName(EthType_e port) { return port == ETH0 ? "e000b000" : "e000c000"; }
const char* PortName(EthType_e port) { return port == ETH0 ? "eth0" : "eth1"; }

// Whether the driver link of the PHY at address names the model (the link target is
// ".../drivers/<driver name>"); read directly, no shell or outside program.
bool DriverLinkNames(EthType_e port, unsigned int address, const char* model) {
  // The address is written with two digits: eth0 at address 1 gives
  // "/sys/class/mdio_bus/e000b000.ethernet-ffffffff/e000b000.ethernet-ffffffff:01/driver".
  char path[256];
  std::snprintf(path, sizeof path, "/sys/class/mdio_bus/%s.ethernet-ffffffff/%s.ethernet-ffffffff:%02u/driver",
                BusName(port), BusName(port), address);
  std::string resolved = SysEnv::Path(path);
  char target[PATH_MAX];
  // readlink does not end its result with a zero byte, so one byte is held back for the terminator
  // set below. An address without a PHY has no link; the call then returns -1 and counts as no
  // match.
  ssize_t n = ::readlink(resolved.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  return std::string(target).find(model) != std::string::npos;
}

}  // namespace

PhyAdapter::PhyAdapter(Talon::CServerDataEngine& engine, XP::CSchedule& schedule)
    : OpExecuterBase(),
      Talon::IManagedEventSink("<CNotSet>"),
      CPhyControlHal(),
      m_Engine(engine),
      m_Schedule(schedule),
      m_Mdio(),
      m_Driver(),
      m_PhyAddress(),
      m_Type(PHY_NONE),
      m_Log(log4cpp::Category::getInstance("kestrel.phyadapter")) {
  m_Log.debug("PhyAdapter:: %s", "PhyAdapter");
  Initialize();
}

// A copy has its own driver pointer, address map and type. Calling Initialize on one object later
// therefore replaces the driver of that object only, and copies made before keep the old one.
PhyAdapter::PhyAdapter(const PhyAdapter& other) = default;

PhyAdapter::~PhyAdapter() {}

int PhyAdapter::GetPhyType(EthType_e port) {
  // An MDIO bus has 32 addresses, 0 to 31. All of them are tried for the 88E1510 before any is
  // tried for the YT8521, so the 88E1510 wins if both are present. The address found is only
  // logged, not returned.
  for (unsigned int a = 0; a < 32; ++a) {
    if (DriverLinkNames(port, a, "88E1510")) {
      m_Log.info("%s : phy type is 88e1510 and phyAddr is %d", PortName(port), static_cast<int>(a));
      return PHY_88E1510;
    }
  }
  for (unsigned int a = 0; a < 32; ++a) {
    if (DriverLinkNames(port, a, "YT8521")) {
      m_Log.info("%s : phy type is YT8521 and phyAddr is %d", PortName(port), static_cast<int>(a));
      return PHY_YT8521;
    }
  }
  return PHY_NONE;
}

void PhyAdapter::Initialize() {
  // Only eth0's bus is probed: both ports carry the same model. The driver uses the
  // board's fixed addresses, not the one the probe found.
  m_Type = static_cast<PhyType_e>(GetPhyType(ETH0));
  // The old map and driver are dropped first, so a repeated call that finds no model leaves
  // nothing to forward to.
  m_PhyAddress.clear();
  m_Driver = XP::CSharedPtr<CPhyControlHal>();
  if (m_Type == PHY_88E1510) {
    m_PhyAddress[ETH0] = 0;
    m_PhyAddress[ETH1] = 0;
    // The map must be filled before this point because the driver is built from it. The nothrow
    // form returns null when memory runs out; m_Type then still names the model, but HasDriver()
    // is false and forwarded operations return PHY_NOT_AVAILABLE.
    CPhyControlHal* driver = new (std::nothrow) C88E1510ControlHal(m_PhyAddress);
    if (driver)
      m_Driver = XP::CSharedPtr<CPhyControlHal>(driver);
    else
      m_Log.error("create C88E1510ControlHal faild\n");
  } else if (m_Type == PHY_YT8521) {
    m_PhyAddress[ETH0] = 1;
    m_PhyAddress[ETH1] = 3;
    CPhyControlHal* driver = new (std::nothrow) CYT8521ControlHal(m_PhyAddress);
    if (driver)
      m_Driver = XP::CSharedPtr<CPhyControlHal>(driver);
    else
      m_Log.error("create CYT8521ControlHal faild\n");
  }
}

bool PhyAdapter::CanForward(EthType_e port) const {
  // The lookup uses find because operator[] would add a missing port with address 0, and could not
  // be called in a const method.
  return m_Driver.GetRawPtr() != nullptr && m_PhyAddress.find(port) != m_PhyAddress.end();
}

unsigned int PhyAdapter::GetPhyId(EthType_e) { return 0; }

int PhyAdapter::GetLinkStatus(EthType_e port, unsigned short* status) {
  // When nothing is forwarded, *status is not written, so the caller must give it a starting
  // value.
  return CanForward(port) ? m_Driver->GetLinkStatus(port, status) : PHY_NOT_AVAILABLE;
}

int PhyAdapter::OpenCrcCheck(EthType_e port, EnableCrcChecker_e mode) {
  return CanForward(port) ? m_Driver->OpenCrcCheck(port, mode) : PHY_NOT_AVAILABLE;
}

int PhyAdapter::CloseCrcCheck(EthType_e port) {
  return CanForward(port) ? m_Driver->CloseCrcCheck(port) : PHY_NOT_AVAILABLE;
}

int PhyAdapter::ClearCrcCounter(EthType_e port) {
  return CanForward(port) ? m_Driver->ClearCrcCounter(port) : PHY_NOT_AVAILABLE;
}

int PhyAdapter::GetCrcErrorCount(EthType_e port, unsigned int* count) {
  return CanForward(port) ? m_Driver->GetCrcErrorCount(port, count) : PHY_NOT_AVAILABLE;
}

void PhyAdapter::PhyStatusMonitor() {
  // Without a driver every count read would fail, so the adapter table is not even queried.
  if (!m_Driver.GetRawPtr()) return;
  Talon::CRet adapters = m_Engine.GetVars(Talon::DB_AUTH_USER, Talon::CParam("networkadapterName.%"));
  const Talon::CParam& names = adapters.Val()["networkadapterName"];
  for (size_t i = 0; i < names.Length(); ++i) {
    std::string instance = names.GetKey(i);
    std::string name = names[instance].ToString("");
    EthType_e port;
    if (name == "eth0")
      port = ETH0;
    else if (name == "eth1")
      port = ETH1;
    else
      continue;
    // Only a count actually read is published; a failed read leaves the last one standing.
    unsigned int count = 0;
    if (GetCrcErrorCount(port, &count) != 0) continue;
    m_Engine.UpdateVar("networkcrccheckCrcErrorCount", Talon::COid(instance), std::to_string(count), false,
                       Talon::CParam(Talon::PARAM_OBJECT), true);
  }
}

int PhyAdapter::PhyRegisterRead(EthType_e port, unsigned int address, unsigned int reg, unsigned short* value) {
  return m_Mdio.XEmacPs_PhyRead(port, address, reg, value);
}

int PhyAdapter::PhyRegisterWrite(EthType_e port, unsigned int address, unsigned int reg, unsigned short value) {
  return m_Mdio.XEmacPs_PhyWrite(port, address, reg, value);
}

std::string PhyAdapter::AdapterName(const std::string& instance) const {
  // A failed lookup gives an empty name, which matches neither port name.
  Talon::CRet ret = m_Engine.GetVar(Talon::DB_AUTH_USER, "networkadapterName", Talon::COid(instance), true);
  return ret.Success() ? ret.Val().ToString("") : std::string();
}

void PhyAdapter::HandleVars(const std::string& label, const std::string& instance, const std::string& value) {
  // Text that does not start with a number becomes 0, so it never triggers the clear below, which
  // needs exactly 1.
  unsigned int number = static_cast<unsigned int>(std::strtoul(value.c_str(), nullptr, 10));
  m_Log.debug("%s() lable: %s value:%d", "HandleVars", label.c_str(), number);
  if (!m_Driver.GetRawPtr()) return;
  EthType_e port = AdapterName(instance) == "eth0" ? ETH0 : ETH1;
  if (label == "networkcrccheckClearCrcCounter") {
    if (number != 1) return;
    ClearCrcCounter(port);
    // The label is set back to "0" after the clear, so it acts as a one-shot command and does not
    // stay at 1.
    m_Engine.UpdateVar(label, Talon::COid(instance), "0", false, Talon::CParam(Talon::PARAM_OBJECT), true);
  } else if (label == "networkcrccheckCrcCheckerMode") {
    OpenCrcCheck(port, static_cast<EnableCrcChecker_e>(number));
    m_Engine.UpdateVar(label, Talon::COid(instance), value, false, Talon::CParam(Talon::PARAM_OBJECT), true);
  }
}

void PhyAdapter::DoApplySettings(const VarCache&) {}

// Operations arriving through the base class end here without effect; they are not passed to
// HandleVars.
void PhyAdapter::HandleOps(Talon::COpS&, Talon::CTxnS&, Talon::CServerDataEngine&) {}

void PhyAdapter::HandleEvent(const std::string& label, const Talon::COid& inst, const std::string& oldVal,
                             const std::string& newVal, const Talon::CParam&) {
  m_Log.debug("%s label %s inst %s oldVal %s newVal %s", "HandleEvent", label.c_str(), inst.OidStr().c_str(),
              oldVal.c_str(), newVal.c_str());
}
