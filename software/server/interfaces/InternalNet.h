// The fixed addresses of the internal stream road (controller -> FPGA on eth1, FPGA -> A/V
// subsystem on the internal net) and the look-up of an adapter's rows by interface name.
#pragma once

#include <string>
#include <vector>

namespace Talon {
class CServerDataEngine;
}

namespace InternalNet {

constexpr const char* kGroup = "227.11.22.33";
constexpr unsigned short kPort = 1234;
constexpr const char* kControllerAddress = "192.168.37.95";  // source of the FPGA's feed to the SoC
constexpr const char* kAdapter = "eth1";

// The instance texts of every network adapter named name, in the engine's answer order
// (read as the internal user).
std::vector<std::string> FindAdapters(Talon::CServerDataEngine& engine, const std::string& name);

}  // namespace InternalNet
