// libFuzzer target: the bytes become a run of program maps (any programs, PIDs and stream
// types), access units (any PID, times present or not, times far apart or backwards, any
// payload, some opening with an IDR picture) and steps of the clock, sent into the RTMP
// input's re-multiplexer as the URL container sends them, with the TS generator on an
// injected clock producing its packets at each step. Each input starts the input afresh.
// Holds: every packet produced is a transport packet, and the re-multiplexed map is one
// program numbered 4096 or none. Built by the clang stage (KESTREL_FUZZ).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "CSchedule.h"
#include "ReceiverRig.h"
#include "RtmpRecordingContainer.h"
#include "RtmpRxInterface.h"
#include "sysenv/testing/TempRoot.h"

namespace {

// The bytes, read front to back; zeros once they run out.
struct Reader {
  const uint8_t* at;
  const uint8_t* end;
  bool More() const { return at < end; }
  uint64_t Take(int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | (at < end ? *at++ : 0);
    return v;
  }
};

struct Rig {
  Rig() : rig(".9"), container(std::make_shared<RecordingContainer>()) {
    rig.AddAdapter(".1", "eth0", "127.0.0.1", 0);
    rig.Select(".9", ".11", "1");
    rig.Set("rtmpinputUrl", ".9", "rtmp://127.0.0.1/live/f");
    rig.Set("inputsrcState", ".9", "1");
    input.reset(new RtmpRxInterface(rig.m_Engine, schedule, container, [this] { return now; }));
    input->Generator().SubscribeTsPacket(XP::INTERNAL::GetFunctorFactory(&Rig::Packet).Bind<&Rig::Packet>(this));
    input->Initialize();
    if (!input->IsStarted()) std::abort();
  }
  void Packet(const Vireo::TsPacket& packet, unsigned long long) {
    if (packet.GetBytes()[0] != 0x47) std::abort();
  }
  void Restart() {
    input->SetReceiveState(ENABLE_DISABLED);
    input->UpdateInput(true);
    input->SetReceiveState(ENABLE_ENABLED);
    input->UpdateInput(true);
  }

  SysEnv::Testing::TempRoot root{"rtmpfuzz"};
  ReceiverRig rig;
  XP::CSchedule schedule;  // never run: the bitrate is not what is fuzzed
  std::shared_ptr<RecordingContainer> container;
  uint64_t now = uint64_t(1000) * Vireo::Pcr::CLOCK_FREQUENCY;
  std::unique_ptr<RtmpRxInterface> input;
};

RecordingContainer::Map_t MapOf(Reader& r) {
  RecordingContainer::Map_t map;
  const unsigned programs = r.Take(1) % 3;
  for (unsigned p = 0; p < programs; ++p) {
    Vireo::Program program;
    program.programNumber = static_cast<uint32_t>(r.Take(2));
    const unsigned streams = r.Take(1) % 9;
    for (unsigned s = 0; s < streams; ++s) {
      Vireo::Program::Stream_t stream;
      const uint64_t pid = r.Take(1);
      // Mostly the container's small stream indexes, sometimes anything.
      stream.pid = pid < 0xF0 ? static_cast<uint32_t>(pid % 8) : static_cast<uint32_t>(r.Take(4));
      stream.type = static_cast<Vireo::Program::StreamType_e>(r.Take(1) % 15);
      program.streams.push_back(stream);
    }
    map[program.programNumber] = program;
  }
  return map;
}

Vireo::AccessUnit UnitOf(Reader& r, std::vector<uint8_t>& payload) {
  const uint64_t flags = r.Take(1);
  Vireo::Pcr dts, pts;
  if (flags & 1) dts = Vireo::Pcr(r.Take(5) * 300);
  if (flags & 2) pts = (flags & 4) ? Vireo::Pcr(r.Take(5) * 300) : Vireo::Pcr(dts.GetValue() + r.Take(2) * 300);
  payload.clear();
  if (flags & 8) payload = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, static_cast<uint8_t>(flags & 0x10 ? 0x25 : 0x65)};
  const size_t length = r.Take(2) % 4096;
  for (size_t i = 0; i < length && r.More(); ++i) payload.push_back(static_cast<uint8_t>(r.Take(1)));
  return Vireo::AccessUnit(pts, dts, XP::CSlice<unsigned char>::Clone(payload.data(), payload.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig* rig = new Rig;  // one input for the whole run, restarted for each case
  rig->Restart();
  Reader r{data, data + size};
  std::vector<uint8_t> payload;
  while (r.More()) {
    switch (r.Take(1) % 3) {
      case 0:
        rig->container->Map(MapOf(r));
        break;
      case 1: {
        const uint64_t pid = r.Take(1);
        const uint32_t to = pid < 0xF0 ? static_cast<uint32_t>(pid % 8) : static_cast<uint32_t>(r.Take(4));
        rig->container->Unit(to, UnitOf(r, payload));
        break;
      }
      default:
        // The wall clock moves forward only, up to a quarter of a second a step.
        rig->now += r.Take(1) * Vireo::Pcr::CLOCK_FREQUENCY / 1000;
        rig->input->Generator().Produce(rig->now);
        break;
    }
    const std::map<uint32_t, Vireo::Program> map = rig->input->GetModifiedProgramMap();
    if (map.size() > 1 ||
        (map.size() == 1 && (map.begin()->first != 4096 || map.begin()->second.programNumber != 4096)))
      std::abort();
  }
  return 0;
}
