// FPGA MPEG-over-IP receive benchmarks:
//   StatusPass/FpgaReceiver    one IpRxInterface::UpdateStatus (eight publications, the port's
//                              registers, the IGMP table) on an in-memory data engine and a
//                              register window in memory;
//   StatusPass/SoftwareReceiver one MpegIpReceive::UpdateStatus on the same engine, its
//                              socket input idle: the goal is the FPGA's pass at most 1.0x this;
//   PortModel/Rtp              the simulated FPGA receive port taking 7-packet RTP datagrams
//                              (frame taker skipped: UDP payloads), in Mbit/s of TS: the model
//                              must keep up with 60 Mbit/s, the MPEG-over-IP alarm level.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "IdleSocket.h"
#include "IpRxInterface.h"
#include "MemoryWindow.h"
#include "MpegIpReceive.h"
#include "siminput/NetworkRxPort.h"
#include "sysenv/SysPath.h"
#include "talon/CServerDataEngine.h"

namespace {

// An engine with eth0 and the source on, the IGMP table under a root of its own.
struct Unit {
  Unit() {
    char dir[] = "/tmp/fpgarxbenchXXXXXX";
    root = ::mkdtemp(dir) ? dir : "/tmp";
    SysEnv::SetRoot(root);
    std::system(("mkdir -p " + root + "/proc/net && printf '1\\teth0      :     2      V3\\n' > " + root +
                 "/proc/net/igmp")
                    .c_str());
    engine.CreateList("NetworkAdapter", Talon::COid(0), nullptr, nullptr, Talon::CParam(), Talon::CParam());
    Talon::CParam row(Talon::PARAM_OBJECT);
    row["networkadapterName"] = "eth0";
    row["networkadapterIndex"] = 0;
    row["networkadapterIpAddress"] = "10.1.0.1";
    engine.InsertRow("NetworkAdapter", Talon::COid(0), Talon::COid(".1"), row, Talon::CParam(), Talon::CParam());
    for (const auto& v : std::vector<std::pair<const char*, const char*>>{{"inputsrcState", "1"},
                                                                         {"inputsrcSync", "1"},
                                                                         {"mpegiprxStreamMode", "1"},
                                                                         {"mpegiprxDestinationIp", "239.1.2.3"},
                                                                         {"mpegiprxDestinationPort", "5000"}})
      engine.UpdateVar(v.first, Talon::COid(".2"), v.second, false, Talon::CParam(Talon::PARAM_OBJECT), true);
  }
  ~Unit() {
    SysEnv::SetRoot("");
    std::system(("rm -rf " + root).c_str());
  }
  std::string root;
  Talon::CServerDataEngine engine{""};
  XP::CSchedule schedule;
  MemoryWindow window;
};

void StatusPassFpgaReceiver(benchmark::State& state) {
  Unit unit;
  unit.window.SetJournal(false);
  IpRxInterface receiver(unit.engine, unit.window, unit.schedule);
  for (auto _ : state) receiver.UpdateStatus();
}
BENCHMARK(StatusPassFpgaReceiver)->Unit(benchmark::kMicrosecond);

void StatusPassSoftwareReceiver(benchmark::State& state) {
  Unit unit;
  MpegIpReceive receiver(unit.engine, unit.schedule, std::unique_ptr<MpegIpSocketIo>(new IdleSocket));
  for (auto _ : state) receiver.UpdateStatus();
}
BENCHMARK(StatusPassSoftwareReceiver)->Unit(benchmark::kMicrosecond);

void PortModelRtp(benchmark::State& state) {
  Unit unit;
  SimInput::NetworkRxPort port(0, unit.root, "");
  std::vector<uint8_t> datagram(12 + 7 * 188, 0);
  datagram[0] = 0x80;
  datagram[1] = 33;
  for (size_t p = 0; p < 7; ++p) datagram[12 + p * 188] = 0x47;
  uint64_t packets = 0;
  const SimInput::NetworkRxPort::Emit_t emit = [&](const uint8_t*, size_t size) { packets += size / 188; };
  uint16_t sequence = 0;
  uint64_t now = 1;
  for (auto _ : state) {
    datagram[2] = static_cast<uint8_t>(sequence >> 8);
    datagram[3] = static_cast<uint8_t>(sequence);
    ++sequence;
    port.PutPayload(datagram.data(), datagram.size(), now++ / 1000 + 1, emit);
  }
  state.counters["TS_Mbit/s"] =
      benchmark::Counter(static_cast<double>(packets) * 188 * 8 / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(PortModelRtp);

}  // namespace

BENCHMARK_MAIN();
