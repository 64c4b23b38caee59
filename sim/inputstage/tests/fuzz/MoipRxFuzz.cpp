// libFuzzer target: the simulated FPGA receive port's frame taker and RTP path. The bytes are
// records: a flag byte (bit 0: an Ethernet frame, else a UDP payload; bits 1-6: the clock's
// step in ms), a 16-bit length, then that many bytes (cut at the end of the input). Every
// run of packets emitted must be whole packets inside the port's own slots. Built by the
// clang stage (KESTREL_FUZZ).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "siminput/NetworkRxPort.h"

namespace {

// A root of the fuzzer's own for the port's reset generations, made once.
const std::string& Root() {
  static const std::string root = [] {
    char dir[] = "/tmp/moiprxfuzzXXXXXX";
    return std::string(::mkdtemp(dir) ? dir : "/tmp");
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SimInput::NetworkRxPort port(0, Root(), "");
  SimInput::NetworkRxPort::Filter_t filter;
  filter.on = true;
  filter.address = 0xEF010203;  // 239.1.2.3
  filter.port = 5000;
  const uint8_t mac[6] = {0x02, 0x4b, 0x45, 0x53, 0x01, 0x10};
  for (int i = 0; i < 6; ++i) filter.mac[i] = mac[i];
  port.SetFilter(filter);
  uint64_t now = 1;
  const SimInput::NetworkRxPort::Emit_t emit = [&](const uint8_t* packets, size_t bytes) {
    if (bytes == 0 || bytes % 188 != 0) std::abort();
    for (size_t p = 0; p < bytes; p += 188)
      if (packets[p] != 0x47) std::abort();
  };
  size_t at = 0;
  while (at + 3 <= size) {
    const uint8_t flags = data[at];
    const size_t length = static_cast<size_t>(data[at + 1]) << 8 | data[at + 2];
    at += 3;
    const size_t take = length < size - at ? length : size - at;
    if (flags & 1)
      port.PutFrame(data + at, take, now, emit);
    else
      port.PutPayload(data + at, take, now, emit);
    at += take;
    now += (flags >> 1) & 0x3F;
  }
  return 0;
}
