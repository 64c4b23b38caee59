// The caption path of one frame, as the receiver's and the caption interrupt's threads run
// it: SaveCcData of both generators for one input frame's cc_data (2 CEA-608 and 18 CEA-708
// constructs, as a 29.97 Hz stream carries), GetAdpContainner, GeneratorCcData into the
// driver's record and GetVbiDataForFrame. Output at 29.97 Hz (one CDP per input frame) and
// at 23.98 Hz (four CDPs per five input frames). Figure: time per CDP (items are CDPs).
#include <benchmark/benchmark.h>

#include <vector>

#include "CcAdpGenerator.h"
#include "FpgaCcAdapter.h"
#include "NullMemAdapter.h"
#include "VbiGenerator.h"
#include "talon/CServerDataEngine.h"

namespace {

std::vector<unsigned char> Frame() {
  std::vector<unsigned char> p = {'G', 'A', '9', '4', 0x03, 0x40 | 20, 0xFF, 0xFC, 0x94, 0x2C, 0xFD, 0x80, 0x80};
  for (unsigned char i = 0; i < 18; ++i) p.insert(p.end(), {0xFE, i, i});
  return p;
}

void Path(benchmark::State& state, uint32_t outNum) {
  Talon::CServerDataEngine engine("");
  CcAdpGenerator cdp(engine);
  VbiGenerator vbi(engine);
  NullMemAdapter mem;
  XP::CSchedule schedule;
  FpgaCcAdapter fpga(engine, schedule, mem, cdp, vbi);
  Vireo::VideoCodecInfo_t in;
  in.height = 480;
  in.frameRateNumerator = 30000;
  in.frameRateDenominator = 1001;
  Vireo::VideoCodecInfo_t out = in;
  out.frameRateNumerator = outNum;
  cdp.SetVideoInputCodecInfo(in);
  cdp.SetVideoOutputCodecInfo(out);
  vbi.SetVideoOutputCodecInfo(out);
  std::vector<unsigned char> bytes = Frame();
  Vireo::CcPacket_t packet;
  packet.data = XP::CSlice<unsigned char>(bytes.data(), static_cast<unsigned int>(bytes.size()));
  Vireo::AdpContainer container;
  FpgaCcAdapter::cc_data_st record;
  VbiGenerator::VbiDataForFrame_t line21;
  const bool slower = outNum != 30000;
  uint64_t frame = 0, cdps = 0;
  for (auto _ : state) {
    cdp.SaveCcData(packet);
    vbi.SaveCcData(packet);
    if (slower && ++frame % 5 == 0) continue;
    cdp.GetAdpContainner(container);
    fpga.GeneratorCcData(container.GetAncPackets()[0], &record);
    benchmark::DoNotOptimize(record.data[20]);
    vbi.GetVbiDataForFrame(line21);
    ++cdps;
  }
  state.SetItemsProcessed(static_cast<int64_t>(cdps));
}

void Cdp2997To2997(benchmark::State& state) { Path(state, 30000); }
void Cdp2997To2398(benchmark::State& state) { Path(state, 24000); }

}  // namespace

BENCHMARK(Cdp2997To2997);
BENCHMARK(Cdp2997To2398);
BENCHMARK_MAIN();
