/*
 * Builds the text of an ifconfig listing from the folders under the path root and registers it as
 * the command's answer. Folders and layout file are read anew for each bare call, so a change
 * shows in the next answer.
 */
#include "SimInterfaces.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "sysenv/CommandRunner.h"
#include "sysenv/SysPath.h"

namespace SimInterfaces {

std::string Listing(Layout_e layout) {
  std::vector<std::string> names;
  std::error_code error;
  // The error_code forms keep a missing folder from throwing: the loop ends and the listing is
  // empty.
  for (std::filesystem::directory_iterator it(SysEnv::Path("/sys/class/net"), error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_directory(error)) names.push_back(it->path().filename().string());
  }
  // Directory iteration has no set order.
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& name : names) {
    if (layout == LAYOUT_NET_TOOLS_2) {
      out += name + ": flags=4163<UP,BROADCAST,RUNNING,MULTICAST>  mtu 1500\n"
                    "        ether 00:00:00:00:00:00  txqueuelen 1000  (Ethernet)\n\n";
      continue;
    }
    std::string padded = name;
    // Pads the name to 10 columns, with at least one space after a long one: "eth1:1" gets four
    // spaces, a 12-character name one.
    padded.resize(std::max<size_t>(name.size() + 1, 10), ' ');
    out += padded + "Link encap:Ethernet\n          UP BROADCAST RUNNING MULTICAST  MTU:1500  Metric:1\n\n";
  }
  return out;
}

std::string Listing() {
  std::ifstream in(SysEnv::Path(kLayoutFile));
  std::string word;
  in >> word;
  // A missing or empty file leaves the word empty and so selects the 1.x layout.
  return Listing(word == "net-tools-2" ? LAYOUT_NET_TOOLS_2 : LAYOUT_NET_TOOLS_1);
}

void Install() {
  SysEnv::CommandRunner::Instance().SetAnswer("ifconfig", [](const SysEnv::CommandRunner::Argv& argv) {
    SysEnv::CommandResult result;
    result.status = 0;
    // Only the bare listing is answered with the interfaces; set-up commands just succeed.
    if (argv.size() == 1) result.output = Listing();
    return result;
  });
}

}  // namespace SimInterfaces
