// Caption datagrams through the receiver's acceptance, both generators and a drain of
// their queues, at unequal rates (29.97 in, 23.98 out, 480 lines for line 21).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "CcAdpGenerator.h"
#include "UserDataAdapter.h"
#include "VbiGenerator.h"
#include "talon/CServerDataEngine.h"

namespace {

// Keeps one engine with both generators alive for the whole fuzz run and passes every accepted
// datagram through them. Queues and sequence numbers carry over between inputs, so a result can
// depend on earlier ones. The engine is declared first because the generators are constructed from
// it.
struct Chain {
  Chain() : engine(""), cdp(engine), vbi(engine) {
    Vireo::VideoCodecInfo_t in;
    in.frameRateNumerator = 30000;
    in.frameRateDenominator = 1001;
    Vireo::VideoCodecInfo_t out = in;
    out.height = 480;
    out.frameRateNumerator = 24000;
    cdp.SetVideoInputCodecInfo(in);
    cdp.SetVideoOutputCodecInfo(out);
    vbi.SetVideoOutputCodecInfo(out);
  }
  Talon::CServerDataEngine engine;
  CcAdpGenerator cdp;
  VbiGenerator vbi;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Chain chain;
  // The receive buffer: at most 1024 bytes are read.
  unsigned char buffer[UserDataAdapter::BUFFER_SIZE];
  // Longer inputs are cut to the buffer size, and an empty one skips the copy because its pointer
  // may be null.
  const unsigned int length = static_cast<unsigned int>(size < sizeof(buffer) ? size : sizeof(buffer));
  if (length) std::memcpy(buffer, data, length);
  if (!UserDataAdapter::IsAccepted(buffer, length, 1, 1)) return 0;
  const Vireo::CcPacket_t packet = UserDataAdapter::MakePacket(buffer, length);
  chain.cdp.ReceiveCcPacket(packet);
  chain.vbi.ReceiveCcPacket(packet);
  for (int frame = 0; frame < 2; ++frame) {
    Vireo::AdpContainer container;
    chain.cdp.GetAdpContainner(container);
    const Vireo::AncPacket_t& p = container.GetAncPackets().at(0);
    // The longest CDP at 23.98 has 25 constructs: 13 + 25 * 3 = 88 bytes. A frame without a CDP
    // passes with 0 on both sides.
    if (p.dataCount > 88 || p.dataCount != p.data.GetSize()) __builtin_trap();
    VbiGenerator::VbiDataForFrame_t record;
    chain.vbi.GetVbiDataForFrame(record);
  }
  return 0;
}
