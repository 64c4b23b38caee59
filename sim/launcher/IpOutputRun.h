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
// not: the run stays on a group there.
// Threads: the caller's.
#pragma once

#include <cstdint>
#include <string>

namespace Talon {
class CTalonClient;
}

namespace Launcher {

class IpOutputRun {
 public:
  // "LxD" of --ip-fec; false when it is not two numbers.
  bool SetFec(const std::string& geometry);
  void SetUdp(bool udp) { m_Udp = udp; }

  // Opens the receivers, then writes the unit's settings; false with a reason in error.
  bool Configure(Talon::CTalonClient& client, std::string& error);
  bool Show(Talon::CTalonClient& client, const std::string& root, const std::string& file, bool check);
  ~IpOutputRun();

 private:
  unsigned m_Columns = 5, m_Rows = 5;
  bool m_Udp = false;
  uint16_t m_Port = 0;
  int m_Sockets[3] = {-1, -1, -1};  // media, columns, rows
  int64_t m_WrittenUs = 0;
};

}  // namespace Launcher
