// The run of the FPGA's MPEG-over-IP output (see IpOutputRun.h).
#include "IpOutputRun.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "AdapterRow.h"
#include "RunSupport.h"
#include "simnet/UnitNetwork.h"
#include "sysenv/testing/CommandOutput.h"
#include "talon/CTalonClient.h"
#include "talon/CTxn.h"

namespace Launcher {

namespace {

// Sets the unit's MPEG-over-IP output going through one transaction, receives what it sends and
// judges it. Configure must come first: it opens the three receiving sockets, starts a tshark
// capture when the simulated network stands, and only then writes the settings, so the first
// datagram finds its listeners waiting. Show then drains the sockets, saves the media as a
// transport stream, counts media and FEC datagrams and follows the continuity counters. With the
// simulated network it hands over to ShowWire, which reads the finished capture frame by frame.
// The port, the send time and the recorder's process id carry over between these steps as members.
const char* const kUser = "talon.uigate";
// The group's MAC is spelled out by hand in ShowWire, so a change here needs the matching change
// there.
const char* const kGroup = "239.20.30.40";

// The steady clock keeps the deadlines and the measured delay right when the system time is set
// during a run.
int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A socket on destination:port; a group is joined on the interface of address via.
int Receiver(const char* destination, const char* via, uint16_t port) {
  // The socket belongs to the network namespace of the calling thread and stays in it, so a call
  // made on the wire's side gives a socket that can later be read from anywhere in the process.
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int one = 1, buffer = 8 << 20;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = inet_addr(destination);
  a.sin_port = htons(port);
  ip_mreq join{};
  join.imr_multiaddr.s_addr = inet_addr(destination);
  join.imr_interface.s_addr = inet_addr(via);
  // Binding to the destination itself, not to the wildcard address, keeps out datagrams sent to
  // other addresses on the same port. The join is tried for multicast addresses alone; a unicast
  // destination skips it and via is then unused.
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      (IN_MULTICAST(ntohl(a.sin_addr.s_addr)) &&
       ::setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0)) {
    ::close(s);
    return -1;
  }
  return s;
}

// An interface's MAC in this thread's network namespace, "aa:bb:cc:dd:ee:ff"; empty when unknown.
std::string MacOf(const char* name) {
  // The ioctl needs some socket to act on, and that socket's namespace decides which interface of
  // this name is meant.
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", name);
  const bool ok = s >= 0 && ::ioctl(s, SIOCGIFHWADDR, &request) == 0;
  if (s >= 0) ::close(s);
  if (!ok) return std::string();
  const auto* m = reinterpret_cast<const uint8_t*>(request.ifr_hwaddr.sa_data);
  // Six pairs of digits and five colons make 17 characters, plus the terminating null.
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return text;
}

// A MAC as hex digits in lower case, without separators, for comparing texts of any form.
std::string MacDigits(const std::string& text) {
  // Makes "AA-BB-CC-DD-EE-FF" and "aa:bb:cc:dd:ee:ff" equal as "aabbccddeeff". An unknown MAC
  // gives an empty string, which matches no real one.
  std::string out;
  for (char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c)))
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

using SysEnv::Testing::CommandOutput;
using SysEnv::Testing::SplitText;

// ffprobe's program numbers of a transport-stream file, sorted.
std::string Programs(const std::string& path) {
  // The path stands between single quotes in a shell command, so it must not contain one itself.
  // The numeric sort makes the result independent of the order in which ffprobe lists the
  // programs, so two files can be compared as plain strings, for example "1 2 10".
  const std::string out = CommandOutput("ffprobe -v error -show_entries program=program_id -of csv=p=0 '" + path +
                                        "' 2>/dev/null | sort -n");
  // The numbers alone, one blank between.
  std::istringstream in(out);
  std::string number, joined;
  while (in >> number) joined += (joined.empty() ? "" : " ") + number;
  return joined;
}

std::string Duration(const std::string& path) {
  // Returns ffprobe's text as it is; Show converts it with atof, so a missing or unreadable
  // duration counts as 0.
  return CommandOutput("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "' 2>/dev/null");
}

std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

}  // namespace

IpOutputRun::~IpOutputRun() {
  for (int s : m_Sockets)
    if (s >= 0) ::close(s);
  End(m_Recorder);
}

// Takes columns first, then rows: "5x10" gives 5 columns and 10 rows. Zero or a missing part is
// refused, and the members change only once the whole geometry has been accepted, since Show later
// divides by both.
bool IpOutputRun::SetFec(const std::string& geometry) {
  unsigned l = 0, d = 0;
  char x = 0;
  std::istringstream in(geometry);
  if (!(in >> l >> x >> d) || x != 'x' || !l || !d) return false;
  m_Columns = l;
  m_Rows = d;
  return true;
}

// Tries 46000, 46002 and 46004 first, then 46006 and so on, until all three sockets of one set
// open. The third is opened only after the other two, so its descriptor alone tells whether the
// set is complete.
bool IpOutputRun::OpenReceivers() {
  const char* destination = m_Unicast ? SimNet::kWireEth0 : kGroup;
  const char* via = m_Net ? SimNet::kWireEth0 : "127.0.0.1";
  // Three ports P, P + 2, P + 4 for the media and the two FEC streams.
  for (uint16_t port = 46000; port < 47000 && m_Sockets[2] < 0; port += 6) {
    // Gives back what a partly successful attempt left open before the next set of ports is tried.
    for (int& s : m_Sockets)
      if (s >= 0) ::close(s), s = -1;
    m_Sockets[0] = Receiver(destination, via, port);
    m_Sockets[1] = m_Sockets[0] >= 0 ? Receiver(destination, via, static_cast<uint16_t>(port + 2)) : -1;
    m_Sockets[2] = m_Sockets[1] >= 0 ? Receiver(destination, via, static_cast<uint16_t>(port + 4)) : -1;
    m_Port = port;
  }
  return m_Sockets[2] >= 0;
}

bool IpOutputRun::StartRecorder() {
  const std::string capture = m_Root + "/sim/ip-output.pcap";
  // A capture left from an earlier run would satisfy the size test below before the new tshark had
  // written anything.
  std::remove(capture.c_str());
  // From before the transaction past the first datagram (a unicast one after an ARP search
  // period) and the 5 s counted after it.
  const std::string command = "exec tshark -q -n -i wire0 -a duration:9 -w '" + capture + "' -f 'udp portrange " +
                              std::to_string(m_Port) + "-" + std::to_string(m_Port + 4) + "' >/dev/null 2>&1";
  // The exec in the command replaces the shell with tshark, so no shell stays between the
  // recorder's process and the capture. The wait for the file's first bytes holds the transaction
  // back until tshark has opened its output.
  m_Recorder = SpawnWith(m_Net->WireCommand({"sh", "-c", command}), -1, -1);
  struct stat st;
  return m_Recorder > 0 && WaitFor([&] { return ::stat(capture.c_str(), &st) == 0 && st.st_size >= 24; }, 10000);
}

bool IpOutputRun::Configure(Talon::CTalonClient& client, std::string& error) {
  const std::string eth0 = AdapterInstance(client, kUser, "eth0");
  if (eth0.empty()) {
    error = "the unit has no adapter eth0";
    return false;
  }
  bool open = false;
  if (m_Net) {
    // The channel's source is eth0's address in the unit's namespace.
    if (SetAdapterAddress(client, "eth0", SimNet::kUnitEth0, "255.255.255.0", error).empty()) return false;
    WaitFor([&] { return ReadVar(client, "networkadapterIpAddress", eth0) == SimNet::kUnitEth0; }, 10000);
    // Sockets and the MAC lookup both depend on the namespace, so they run on the wire's side,
    // where wire0 exists and the output arrives.
    m_Net->OnWire([&] {
      open = OpenReceivers();
      m_WireMac = MacOf("wire0");
    });
  } else {
    open = OpenReceivers();
  }
  if (!open) {
    error = "no three free ports to receive the output on";
    return false;
  }
  // Comes after the receivers because the capture filter is built from the port they settled on.
  if (m_Net && !StartRecorder()) {
    error = "tshark does not record eth0's wire";
    return false;
  }
  // The port is the one just found free. Without RTP the encapsulation and FEC settings switch
  // together, matching the checks that skip FEC when m_Udp is set.
  const std::pair<std::string, std::string> settings[] = {
      {"mpegiptxNic", eth0},
      {"mpegiptxDestinationIp", m_Unicast ? SimNet::kWireEth0 : kGroup},
      {"mpegiptxDestinationPort", std::to_string(m_Port)},
      {"mpegiptxIpEncapsulation", m_Udp ? "1" : "2"},
      {"mpegiptxfecState", m_Udp ? "1" : "3"},
      {"mpegiptxfecColumns", std::to_string(m_Columns)},
      {"mpegiptxfecRows", std::to_string(m_Rows)},
      {"outputTransmitType", "1"},
      {"outputState", "1"}};
  Talon::CTxn txn;
  for (const auto& s : settings) txn.AddOp(Talon::COp(s.first, Talon::COid(0), Talon::CParam(s.second)));
  // Taken before the call, so the delay printed by Show includes the time the transaction itself
  // takes.
  m_WrittenUs = NowUs();
  Talon::CRet r = client.SendTxn(kUser, txn);
  if (!r.Success()) {
    error = "the transaction was refused: " + r.Msg();
    return false;
  }
  return true;
}

// Returns true whatever was received unless check is set; the printed report is the same in both
// cases, apart from the lines explaining a failed check.
bool IpOutputRun::Show(Talon::CTalonClient& client, const std::string& root, const std::string& file, bool check) {
  const std::string capture = root + "/sim/ip-output.ts";
  std::ofstream out(capture, std::ios::binary | std::ios::trunc);
  size_t counts[3] = {0, 0, 0};
  std::string headers[3];
  int64_t firstUs = -1;
  std::map<unsigned, int> lastCc;
  // Continuity breaks, gathered into events: the file played in a loop breaks every PID
  // at once where it starts again, which is the sender's, not the output's.
  size_t breaks = 0, events = 0, packets = 0, lastEvent = 0;
  pollfd fds[3];
  for (int k = 0; k < 3; ++k) fds[k] = {m_Sockets[k], POLLIN, 0};
  uint8_t buffer[2048];
  // Up to 10 s are allowed for the first media datagram. Its arrival sets endCapture, which
  // replaces this limit.
  const int64_t endWait = NowUs() + 10000000;
  int64_t endCapture = -1;
  while (true) {
    const int64_t now = NowUs();
    if ((endCapture >= 0 && now > endCapture) || (endCapture < 0 && now > endWait)) break;
    // The 200 ms timeout brings the loop back to its deadlines even when nothing arrives.
    if (::poll(fds, 3, 200) <= 0) continue;
    for (int k = 0; k < 3; ++k) {
      if (!(fds[k].revents & POLLIN)) continue;
      const ssize_t n = ::recv(m_Sockets[k], buffer, sizeof buffer, 0);
      if (n <= 0) continue;
      if (k == 0 && firstUs < 0) {
        firstUs = NowUs();
        // On eth0's wire the stream is also followed for 10 s for its continuity.
        endCapture = firstUs + (m_Net ? 10000000 : 5000000);
      }
      // Counted over the first 5 s.
      if (NowUs() - firstUs <= 5000000) ++counts[k];
      // The first 16 bytes after the 12-byte RTP header are kept from the first FEC datagram long
      // enough to hold them, 12 + 16 = 28 bytes.
      if (k && headers[k].empty() && n >= 28) headers[k] = Hex(buffer + 12, 16);
      if (k) continue;
      // RTP media has a 12-byte header before the transport packets; plain UDP starts with them at
      // once. Leaving it out makes the saved file a bare transport stream that ffprobe can read.
      const size_t skip = m_Udp ? 0 : 12;
      out.write(reinterpret_cast<const char*>(buffer + skip), n - static_cast<ssize_t>(skip));
      for (size_t at = skip; at + 188 <= static_cast<size_t>(n); at += 188) {
        const uint8_t* p = buffer + at;
        // The PID is 13 bits wide: bytes 0x41 0x00 give 0x100, as the three flag bits above it are
        // masked off.
        const unsigned pid = (p[1] & 0x1F) << 8 | p[2];
        // Null packets have no meaningful counter, and a packet without payload does not advance
        // it, so neither takes part.
        if (pid == 0x1FFF || !(p[3] & 0x10)) continue;
        const int cc = p[3] & 0xF;
        auto it = lastCc.find(pid);
        ++packets;
        // The counter runs modulo 16, so 15 is followed by 0. An equal value is accepted as well,
        // because a transport packet may be sent twice. The first packet of a PID has nothing to
        // be compared with.
        if (it != lastCc.end() && ((it->second + 1) & 0xF) != cc && it->second != cc) {
          ++breaks;
          // Breaks at most 1000 counted packets apart form one event, measured from the latest
          // break. Breaks at packets 5000, 5300 and 6200 are one event, and one at 7300 starts a
          // second. The test for zero events lets a break within the first 1000 packets count too.
          if (events == 0 || packets - lastEvent > 1000) ++events;
          lastEvent = packets;
        }
        lastCc[pid] = cc;
      }
    }
  }
  // Flushes the last packets to disk before ffprobe reads the file.
  out.close();
  if (firstUs >= 0)
    std::printf("kestrel-sim: IP output: first datagram %.0f ms after the transaction\n",
                (firstUs - m_WrittenUs) / 1000.0);
  std::printf(
      "kestrel-sim: IP output %s:%u over 5 s: %zu media, %zu column FEC (port + 2), %zu row FEC (port + 4); "
      "%zu continuity breaks in %zu places over %d s\n",
      m_Unicast ? SimNet::kWireEth0 : kGroup, m_Port, counts[0], counts[1], counts[2], breaks, events, m_Net ? 10 : 5);
  if (!headers[1].empty()) std::printf("kestrel-sim:   column FEC header %s\n", headers[1].c_str());
  if (!headers[2].empty()) std::printf("kestrel-sim:   row FEC header %s\n", headers[2].c_str());
  const std::string theirs = file.empty() ? std::string() : Programs(file);
  const std::string ours = Programs(capture);
  std::printf("kestrel-sim: programs of the output: [%s], of the file: [%s]\n", ours.c_str(), theirs.c_str());
  for (const char* label :
       {"mpegiptxDestinationAddressMode", "mpegiptxReceiverMac", "mpegiptxUnicastReceiverNotFound",
        "outputTransmitType", "outputState", "outputBitrate", "outputPresence", "outputNicLinkStatus"}) {
    Talon::CRet r = client.ReadValue(label, ".0");
    std::printf("kestrel-sim:   %s %s\n", label, r.Success() ? r.Val().ToString().c_str() : "(none)");
  }
  std::fflush(stdout);
  // Runs even without check, since it also prints the wire's report and collects the recorder's
  // process.
  const bool wireFits = !m_Net || ShowWire(client);
  if (!check) return true;
  bool fecFits = true;
  // The FEC counts are judged only from four full matrices on; with fewer datagrams the edges of
  // the five seconds would weigh too much.
  if (!m_Udp && counts[0] >= 4 * m_Columns * m_Rows) {
    // One column packet per D datagrams and one row packet per L, within a matrix.
    const double columns = static_cast<double>(counts[0]) / m_Rows, rows = static_cast<double>(counts[0]) / m_Columns;
    // With 5 columns and 10 rows, 1000 media datagrams call for 100 column packets, give or take
    // 10, and 200 row packets, give or take 2. The tolerance covers matrices cut off at either end
    // of the count.
    fecFits = counts[1] + 2 * m_Columns >= columns && counts[1] <= columns + 2 * m_Columns && counts[2] + 2 >= rows &&
              counts[2] <= rows + 2;
  }
  // The file starts again at most once per its length in the time followed.
  const double length = file.empty() ? 0 : std::atof(Duration(file).c_str());
  // A 4 s file followed for 10 s may restart 2 + 1 = 3 times, the extra one because the count can
  // begin anywhere in the file. With no file or no usable length, no event is allowed.
  const size_t loops = length > 0.5 ? static_cast<size_t>((m_Net ? 10.0 : 5.0) / length) + 1 : 0;
  if (events > loops)
    std::printf("kestrel-sim: the output's continuity breaks in %zu places, the file loops %zu times\n", events, loops);
  // Without a file of the run's own there is nothing to compare with, so any readable program list
  // passes; an empty list of the output's own fails.
  const bool ok =
      firstUs >= 0 && events <= loops && !ours.empty() && (theirs.empty() || ours == theirs) && fecFits && wireFits;
  if (!ok) std::printf("kestrel-sim: the IP output check failed\n");
  return ok;
}

bool IpOutputRun::ShowWire(Talon::CTalonClient& client) {
  // tshark ends its capture by itself; a stuck one is ended after a bound.
  int status = 0;
  // Once the process has been collected its id may be given to another one, so it is forgotten
  // here and neither End nor the destructor can act on it.
  if (WaitFor([&] { return ::waitpid(m_Recorder, &status, WNOHANG) == m_Recorder; }, 15000)) m_Recorder = -1;
  End(m_Recorder);
  const std::string port[3] = {std::to_string(m_Port), std::to_string(m_Port + 2), std::to_string(m_Port + 4)};
  // These ports have no protocol of their own in tshark, so it is told how to read each. The FEC
  // ports are read as RTP even when the media is plain UDP.
  std::string decode = m_Udp ? " -d udp.port==" + port[0] + ",mp2t" : " -d udp.port==" + port[0] + ",rtp";
  for (int k = 1; k < 3; ++k) decode += " -d udp.port==" + port[k] + ",rtp";
  const std::string fields =
      CommandOutput("tshark -n -r '" + m_Root + "/sim/ip-output.pcap' -o 2dparityfec.enable:TRUE" + decode +
                    " -T fields -E separator=/t -e eth.dst -e eth.src -e ip.src -e ip.dst -e udp.dstport"
                    " -e udp.length -e rtp.p_type -e rtp.seq -e 2dparityfec.offset -e 2dparityfec.na"
                    " -e 2dparityfec.d 2>/dev/null");
  const std::string destination = m_Unicast ? SimNet::kWireEth0 : kGroup;
  // 239.20.30.40 on the wire: 01:00:5e and the group's low 23 bits.
  const std::string mac = MacDigits(m_Unicast ? m_WireMac : "01:00:5e:14:1e:28");
  std::string eth0Mac;
  if (std::ifstream in{m_Root + "/sys/class/net/eth0/address"}) std::getline(in, eth0Mac);
  // The UDP length counts its own 8-byte header: 8 + 12 + 1316 = 1336 with RTP, 1324 without.
  const std::string payload = std::to_string(8 + (m_Udp ? 0 : 12) + 7 * 188);
  size_t frames[3] = {0, 0, 0}, wrong = 0, gaps = 0;
  long lastSeq = -1;
  std::string firstWrong, fec[3];
  for (const std::string& line : SplitText(fields, '\n')) {
    std::vector<std::string> f = SplitText(line, '\t');
    // The indexes below follow the order of the -e options. Padding to 11 keeps them valid when a
    // line has fewer fields, such as one without FEC values.
    f.resize(11);
    // The capture filter covers the whole port range, so a frame to one of the ports in between
    // gets -1: it counts as wrong but as none of the three kinds.
    const int kind = f[4] == port[0] ? 0 : f[4] == port[1] ? 1 : f[4] == port[2] ? 2 : -1;
    // If eth0's address file could not be read, eth0Mac is empty and no frame fits, so the check
    // fails instead of passing unverified.
    bool fits = kind >= 0 && MacDigits(f[0]) == mac && MacDigits(f[1]) == MacDigits(eth0Mac) &&
                f[2] == SimNet::kUnitEth0 && f[3] == destination;
    if (fits && kind == 0) {
      fits = f[5] == payload && (m_Udp ? f[6].empty() : f[6] == "33");
      const long seq = std::atol(f[7].c_str());
      // Sequence numbers wrap from 65535 to 0. Only media frames of the right shape move lastSeq
      // on, so a misshapen one shows up as a gap as well.
      if (!m_Udp && lastSeq >= 0 && seq != ((lastSeq + 1) & 0xFFFF)) ++gaps;
      lastSeq = seq;
    } else if (fits) {
      // Columns: offset L, NA D, D bit 0; rows: offset 1, NA L, D bit 1.
      const bool row = f[10] == "1" || f[10] == "True";
      // With 5 columns and 10 rows, a column frame must carry offset 5 and NA 10, a row frame
      // offset 1 and NA 5. The D bit must also agree with the port the frame was sent to.
      fits = row == (kind == 2) && f[8] == std::to_string(row ? 1 : m_Columns) &&
             f[9] == std::to_string(row ? m_Columns : m_Rows);
      if (fec[kind].empty()) fec[kind] = "offset " + f[8] + ", NA " + f[9] + ", D " + f[10];
    }
    if (kind >= 0) ++frames[kind];
    if (!fits && ++wrong == 1) firstWrong = line;
  }
  std::printf(
      "kestrel-sim: tshark on eth0's wire: %zu media (to %s, %s), %zu column FEC, %zu row FEC frames; "
      "%zu RTP sequence gaps, %zu frames of another shape\n",
      frames[0], destination.c_str(), m_Unicast ? ("wire0's MAC " + m_WireMac).c_str() : "01:00:5e:14:1e:28", frames[1],
      frames[2], gaps, wrong);
  for (int k = 1; k < 3; ++k)
    if (!fec[k].empty())
      std::printf("kestrel-sim:   %s FEC header as tshark reads it: %s\n", k == 1 ? "column" : "row", fec[k].c_str());
  if (!firstWrong.empty()) std::printf("kestrel-sim:   first frame of another shape: %s\n", firstWrong.c_str());
  // Plain UDP is excused from the FEC frames, but must still show media and no frame of another
  // shape.
  bool ok = frames[0] > 0 && wrong == 0 && gaps == 0 && (m_Udp || (frames[1] > 0 && frames[2] > 0));
  if (m_Unicast) {
    const std::string found = ReadVar(client, "mpegiptxReceiverMac", ".0");
    const std::string notFound = ReadVar(client, "mpegiptxUnicastReceiverNotFound", ".0");
    // An empty wire0 MAC is ruled out first, since two empty texts would otherwise compare as
    // equal.
    const bool arp = !m_WireMac.empty() && MacDigits(found) == MacDigits(m_WireMac) && notFound == "1";
    if (!arp)
      std::printf(
          "kestrel-sim: the unicast receiver: mpegiptxReceiverMac %s (wire0's is %s), "
          "mpegiptxUnicastReceiverNotFound %s\n",
          found.c_str(), m_WireMac.c_str(), notFound.c_str());
    ok = ok && arp;
  }
  std::fflush(stdout);
  return ok;
}

}  // namespace Launcher
