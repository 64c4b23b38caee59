// libFuzzer target: arbitrary bytes cut into datagrams (a length byte before each), each
// parsed as the socket input parses what it receives, and RTP ones put through one
// corrector with the SSRC and a clock that the input also drives (the clock's steps and
// the corrector's expiry come from the bytes too). Everything passed must lie inside the
// datagram it came from. Built by the clang stage (KESTREL_FUZZ).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "vireo/IpPayloadReceive.h"
#include "vireo/RtpCorrector.h"
#include "vireo/TsPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Vireo::RtpCorrector corrector;
  uint64_t now = 1;
  size_t passed = 0;
  auto emit = [&](const XP::CSlice<unsigned char>& item) {
    if (item.GetSize() % Vireo::TsPacket::SIZE != 0) std::abort();
    passed += item.GetSize();
  };
  size_t at = 0;
  while (at < size) {
    const size_t length = data[at++] * 8u;  // up to 2,040 bytes
    const size_t take = length < size - at ? length : size - at;
    XP::CSlice<unsigned char> datagram = XP::CSlice<unsigned char>::Clone(data + at, static_cast<unsigned int>(take));
    at += take;
    Vireo::IpPayloadReceive::Payload_t payload;
    if (Vireo::IpPayloadReceive::Parse(datagram.GetBegin(), static_cast<unsigned int>(take), payload)) {
      if (payload.offset + payload.packets * Vireo::TsPacket::SIZE + payload.leftover > take) std::abort();
      const XP::CSlice<unsigned char> ts = datagram.Subslice(payload.offset, payload.packets * Vireo::TsPacket::SIZE);
      if (payload.kind == Vireo::IpPayloadReceive::PayloadRtp)
        corrector.Put(payload.sequence, payload.ssrc, now, ts, emit);
    }
    now += take % 64;  // 0 to 63 ms later
    if (take % 5 == 0) corrector.Expire(now, emit);
  }
  corrector.Flush(emit);
  corrector.GetCounters(true);
  // Each datagram passes at most once.
  if (passed > size) std::abort();
  return 0;
}
