// Network connector status: the "NetworkConnector" rows and their 2000 ms refresh.
// Threads: see the header.
#include "NetworkConnector.h"

#include "IMemAdapter.h"
#include "sysenv/SysPath.h"
#include "talon/CServerDataEngine.h"

#include <cstdio>
#include <cstring>

namespace {

// Creates one list row for each adapter in the networkadapterName table and refreshes the rows
// from two sources, the link word returned by the PHY and the FPGA counters. The constructor
// inserts the rows first and only then schedules the monitor. A monitor run reads the adapter
// table again, lets the PHY adapter publish its error counts, then walks the adapters and
// publishes four values for eth0 and eth1. Numbers and enum values travel as decimal text.
const char* const kList = "NetworkConnector";

const unsigned int kEth0Rx = 0x301;
const unsigned int kEth0Tx = 0x302;
const unsigned int kEth0Speed = 0x321;
const unsigned int kEth1Rx = 0x401;
const unsigned int kEth1Tx = 0x402;
const unsigned int kEth1Speed = 0x421;

// {instance key: interface name} of every network adapter, in table order.
Talon::CParam ReadAdapters(Talon::CServerDataEngine& engine) {
  Talon::CRet ret = engine.GetVars(Talon::DB_AUTH_USER, Talon::CParam("networkadapterName.%"));
  return ret.Val()["networkadapterName"];
}

void Publish(Talon::CServerDataEngine& engine, const char* label, const std::string& instance,
             const std::string& value) {
  engine.UpdateVar(label, Talon::COid(instance), value, false, Talon::CParam(Talon::PARAM_OBJECT), true);
}

// A name that can only name a folder of /sys/class/net (no path steps).
bool IsInterfaceName(const std::string& name) {
  // Accepts 1 to 15 characters. "." and ".." are refused because "/sys/class/net/../duplex" would
  // leave the folder, and a slash because it adds a path step. An embedded zero byte is refused
  // because c_str() would end the path there and drop the "/duplex" part.
  return !name.empty() && name.size() < 16 && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

NetworkConnector::NetworkConnector(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, IMemAdapter& fpga,
                                   PhyAdapter& phy)
    : Talon::ITalonHandler(),
      Talon::IManagedEventSink("<CNotSet>"),
      m_Engine(engine),
      m_Oid(0),
      m_Schedule(schedule),
      m_Fpga(fpga),
      m_Phy(phy),
      m_Log(log4cpp::Category::getInstance("vmx7400.networkconnector")) {
  // The list and its rows must exist before the event is added, since the monitor publishes into
  // them from the schedule's thread.
  SetupDG();
  m_Monitor = m_Schedule.AddEvent(XP::INTERNAL::GetFunctorFactory(&NetworkConnector::NetworkConnectorStatusMonitor)
                                      .Bind<&NetworkConnector::NetworkConnectorStatusMonitor>(this),
                                  MONITOR_PERIOD_MS, true);
}

// The schedule would otherwise run the monitor on a destroyed object.
NetworkConnector::~NetworkConnector() { m_Monitor.CancelAndWait(); }

void NetworkConnector::SetupDG() {
  m_Log.debug("%s", "SetupDG");
  m_Engine.CreateList(kList, m_Oid, this, nullptr, Talon::CParam(), Talon::CParam());
  Talon::CParam adapters = ReadAdapters(m_Engine);
  for (size_t i = 0; i < adapters.Length(); ++i) {
    std::string instance = adapters.GetKey(i);
    Talon::CParam row(Talon::PARAM_OBJECT);
    row["networkconnectorName"] = adapters[instance].ToString("");
    row["networkconnectorTotalTxBitrate"] = "0";
    row["networkconnectorTotalRxBitrate"] = "0";
    // "0" is LINK_SPEED_INVALID, so the speed reads as unknown until a refresh publishes a real
    // one.
    row["networkconnectorLinkSpeedStatus"] = "0";
    m_Engine.InsertRow(kList, m_Oid, Talon::COid(instance), row, Talon::CParam(), Talon::CParam());
  }
}

void NetworkConnector::NetworkConnectorStatusMonitor() {
  Talon::CParam adapters = ReadAdapters(m_Engine);
  m_Phy.PhyStatusMonitor();
  for (size_t i = 0; i < adapters.Length(); ++i) {
    std::string instance = adapters.GetKey(i);
    std::string name = adapters[instance].ToString("");
    LinkSpeed_e speed = LINK_SPEED_INVALID;
    LinkStatus_e status = LINK_DOWN;
    // A PHY that did not answer says nothing about the link: publishing its zero word
    // would show a live port as down at 10 Mb/s. Only a board without a PHY driver
    // reports that word for every port.
    if (GetLinkAndSpeedStatus(name, speed, status) != 0 && m_Phy.HasDriver()) continue;
    // Without a PHY driver the link word stays 0, so eth0 and eth1 are published as
    // LINK_SPEED_10_HALF (7) and LINK_DOWN (1), together with their live FPGA rates.
    unsigned int rx;
    unsigned int tx;
    if (name == "eth0") {
      // The counter is scaled by eight for the bit rate: a reading of 125000 is published as
      // 1000000.
      rx = m_Fpga.Read(kEth0Rx) * 8u;
      tx = m_Fpga.Read(kEth0Tx) * 8u;
    } else if (name == "eth1") {
      rx = m_Fpga.Read(kEth1Rx) * 8u;
      tx = m_Fpga.Read(kEth1Tx) * 8u;
    } else {
      // Adapters with another name have no FPGA counters here, so their rows keep the values they
      // were inserted with.
      continue;
    }
    Publish(m_Engine, "networkconnectorTotalTxBitrate", instance, std::to_string(tx));
    Publish(m_Engine, "networkconnectorTotalRxBitrate", instance, std::to_string(rx));
    Publish(m_Engine, "networkconnectorLinkSpeedStatus", instance, std::to_string(static_cast<int>(speed)));
    Publish(m_Engine, "networkconnectorLinkStatus", instance, std::to_string(static_cast<int>(status)));
  }
}

int NetworkConnector::GetLinkAndSpeedStatus(std::string name, LinkSpeed_e& speed, LinkStatus_e& status) {
  EthType_e port = name == "eth0" ? ETH0 : ETH1;
  // Starts at zero because a call that is not forwarded leaves it untouched, and the decoding
  // below runs whatever the result code is. The caller must check that code before it trusts speed
  // and status.
  unsigned short word = 0;
  int rc = m_Phy.GetLinkStatus(port, &word);
  // Bits 15 and 14 hold the speed, bit 13 full duplex and bit 10 link up. For example 0x6400 gives
  // field 1 with both flags set, so LINK_SPEED_100_FULL and LINK_UP; 0x4400 gives
  // LINK_SPEED_100_HALF.
  unsigned int field = (word >> 14) & 0x3;
  bool full = (word & 0x2000) != 0;
  status = (word & 0x0400) ? LINK_UP : LINK_DOWN;
  switch (field) {
    case 0:
      speed = full ? LINK_SPEED_10_FULL : LINK_SPEED_10_HALF;
      break;
    case 1:
      speed = full ? LINK_SPEED_100_FULL : LINK_SPEED_100_HALF;
      break;
    case 2:
      // Gigabit has a single enum value, so the duplex bit is ignored here.
      speed = LINK_SPEED_1000;
      break;
    default:
      speed = LINK_SPEED_INVALID;
      break;
  }
  return rc;
}

NetworkConnector::LinkSpeed_e NetworkConnector::GetLinkSpeedStatus(std::string name) {
  // The cast to int lets a register that reads all ones, 0xFFFFFFFF, match the -1 case, which
  // reports that the FPGA is not there.
  int v = static_cast<int>(m_Fpga.Read(name == "eth0" ? kEth0Speed : kEth1Speed));
  unsigned int duplex = GetLinkDuplex(name);
  switch (v) {
    case -1:
      return LINK_SPEED_NO_FPGA;
    case 0:
      // The register gives only the speed, so the duplex comes from sysfs. When that is unknown
      // (0), a 10 or 100 Mb/s link is reported as invalid rather than guessed.
      return duplex == 1 ? LINK_SPEED_10_HALF : duplex == 2 ? LINK_SPEED_10_FULL : LINK_SPEED_INVALID;
    case 1:
      return duplex == 1 ? LINK_SPEED_100_HALF : duplex == 2 ? LINK_SPEED_100_FULL : LINK_SPEED_INVALID;
    case 2:
      return LINK_SPEED_1000;
    default:
      return LINK_SPEED_INVALID;
  }
}

unsigned int NetworkConnector::GetLinkDuplex(std::string name) {
  std::string path = SysEnv::Path("/sys/class/net/" + name + "/duplex");
  // The name comes from the data engine: it may only pick a folder of /sys/class/net.
  FILE* file = IsInterfaceName(name) ? std::fopen(path.c_str(), "r") : nullptr;
  if (!file) {
    m_Log.error("%s()%d: Error opening %s", "GetLinkDuplex", __LINE__, path.c_str());
    return 0;
  }
  // Seven characters plus the terminating zero fill the buffer, and the width in "%7s" keeps a
  // longer word from running past it.
  char word[8] = {};
  if (std::fscanf(file, "%7s", word) != 1) {
    m_Log.error("%s()%d: Read failed %s", "GetLinkDuplex", __LINE__, path.c_str());
    std::fclose(file);
    return 0;
  }
  std::fclose(file);
  if (std::strcmp(word, "half") == 0) return 1;
  if (std::strcmp(word, "full") == 0) return 2;
  // Any other word, such as "unknown", counts as unknown duplex.
  return 0;
}

void NetworkConnector::HandleEvent(const std::string& label, const Talon::COid& inst, const std::string& oldVal,
                                   const std::string& newVal, const Talon::CParam&) {
  m_Log.debug("%s label %s inst %s oldVal %s newVal %s", "HandleEvent", label.c_str(), inst.OidStr().c_str(),
              oldVal.c_str(), newVal.c_str());
}
