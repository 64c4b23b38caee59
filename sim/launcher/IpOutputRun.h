// The run of the FPGA's MPEG-over-IP output (--ip-output): one client transaction selects
// eth0's transmit channel, a group and port of the run, RTP, FEC columns and rows (5 x 5
// unless --ip-fec LxD; --ip-udp plain UDP without FEC), output type 1 and state on. The
// board's model of the channel (sim/inputstage NetworkTxChannel) sends the side on air as
// programmed; on the loopback mapping it sends UDP to the group on lo, where this run
// receives it. Show prints the time from the transaction to the first datagram, the counts
// of media, column and row FEC datagrams over 5 s with one FEC header of each, ffprobe's
// programs of the output beside the file's, and the mpegiptx and output status; with check
// it passes when ffprobe finds the file's programs in the output, no PID's continuity
// breaks, and the FEC counts fit L and D. A unicast destination needs ARP, which lo has
// not: on the loopback mapping the run stays on a group.
// On the simulated network (SetNetwork) the channel sends whole frames from the unit's eth0
// (10.1.0.1) and this run receives on eth0's wire: there tshark records the frames, and the
// check also asks for the group's (or, with unicast, wire0's) MAC and eth0's as the frames'
// addresses, RTP payload type 33 and 1316-byte payloads, an unbroken RTP sequence, FEC
// headers with offset and NA of L and D, and (unicast to 10.1.0.2) mpegiptxReceiverMac
// naming wire0's MAC found by ARP with mpegiptxUnicastReceiverNotFound 1.
// Threads: the caller's.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace Talon {
class CTalonClient;
}
namespace SimNet {
class UnitNetwork;
}

namespace Launcher {

class IpOutputRun {
 public:
  // "LxD" of --ip-fec; false when it is not two numbers.
  bool SetFec(const std::string& geometry);
  void SetUdp(bool udp) { m_Udp = udp; }
  // Receives on eth0's wire of net, tshark's capture under root; unicast sends to the
  // wire's first address.
  void SetNetwork(const SimNet::UnitNetwork* net, bool unicast, const std::string& root) {
    m_Net = net;
    m_Unicast = net && unicast;
    m_Root = root;
  }

  // Opens the receivers, then writes the unit's settings; false with a reason in error.
  bool Configure(Talon::CTalonClient& client, std::string& error);
  bool Show(Talon::CTalonClient& client, const std::string& root, const std::string& file, bool check);
  ~IpOutputRun();

 private:
  bool OpenReceivers();
  // Starts tshark on eth0's wire and waits until it records; false when it cannot.
  bool StartRecorder();
  // The frames tshark recorded on eth0's wire against the run's settings; prints them and
  // what differs, false when they do not fit.
  bool ShowWire(Talon::CTalonClient& client);

  unsigned m_Columns = 5, m_Rows = 5;
  bool m_Udp = false, m_Unicast = false;
  const SimNet::UnitNetwork* m_Net = nullptr;
  std::string m_WireMac;  // wire0's, read in the wire's namespace
  std::string m_Root;
  uint16_t m_Port = 0;
  int m_Sockets[3] = {-1, -1, -1};  // media, columns, rows
  int64_t m_WrittenUs = 0;
  pid_t m_Recorder = -1;  // tshark on eth0's wire
};

}  // namespace Launcher
