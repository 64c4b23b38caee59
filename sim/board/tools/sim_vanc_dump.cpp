// sim_vanc_dump: what the simulated board's caption inserter put into the SDI output's
// last frames (its ring file under the path root).
//   --mcc FILE   the frames' ancillary caption packets as a MacCaption file, one line per
//                frame: time code, then the uncompressed hex of DID, SDID, DC and the CDP
//   --line21     the line-21 pairs per frame, field and line
//   --status     the inserter's counts
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "simboard/CcInserter.h"
#include "simboard/StateFile.h"
#include "sysenv/SysPath.h"

using SimBoard::CcInserter;

namespace {

// Reads what the caption inserter left behind and never drives the inserter itself. The MacCaption
// and line-21 outputs both walk the shared ring of frames through ForEachFrame, oldest first, each
// with its own callback to pick and print the frames that carry its kind of data. The counts come
// from a separate status file that is copied out as it stands.
int Usage() {
  std::fprintf(stderr, "usage: sim_vanc_dump --mcc FILE | --line21 | --status\n");
  return 2;
}

// Rounds the frame period to a whole number of frames a second: 33367 us gives 1016683 / 33367 =
// 30, and 16683 us gives 60. A raster with no known period counts as 30, which also keeps the
// callers' divisions away from zero.
unsigned NominalRate(uint32_t raster) {
  const unsigned us = CcInserter::FramePeriodUs(raster);
  return us ? (1000000 + us / 2) / us : 30;
}

template <typename F>
bool ForEachFrame(F f) {
  // The file is one header followed by a fixed number of frame slots, and the pointers below rely
  // on that layout.
  const size_t size = sizeof(CcInserter::RingHeader_t) + size_t(CcInserter::kRingFrames) * sizeof(CcInserter::RingFrame_t);
  const std::string path = SysEnv::Path(CcInserter::kRingPath);
  // Probing first lets a missing ring be reported by its path before the state file is opened.
  std::ifstream probe(path);
  if (!probe.good()) {
    std::fprintf(stderr, "sim_vanc_dump: no caption inserter ring at %s\n", path.c_str());
    return false;
  }
  SimBoard::StateFile ring;
  if (!ring.Open(path, size, 0)) return false;
  const auto* header = reinterpret_cast<const CcInserter::RingHeader_t*>(ring.Data());
  const auto* frames = reinterpret_cast<const CcInserter::RingFrame_t*>(ring.Data() + sizeof(*header));
  // The acquire load keeps the reads of the slots below from moving ahead of the read of the
  // counter.
  const uint64_t end = __atomic_load_n(&header->frames, __ATOMIC_ACQUIRE);
  // The counter keeps growing while the slots are reused, so frame n sits in slot n modulo the
  // ring's size. In a ring of 8 slots with 10 frames counted, n would run from 2 to 9 and visit
  // slots 2 to 7, then 0 and 1. With fewer frames than slots it starts at 0.
  for (uint64_t n = end > CcInserter::kRingFrames ? end - CcInserter::kRingFrames : 0; n < end; ++n)
    f(frames[n % CcInserter::kRingFrames]);
  return true;
}

int Mcc(const char* file) {
  FILE* out = std::fopen(file, "w");
  if (!out) {
    std::perror(file);
    return 1;
  }
  unsigned rate = 0;
  uint64_t index = 0;
  bool ok = ForEachFrame([&](const CcInserter::RingFrame_t& f) {
    // The header waits for the first frame because the rate comes from that frame's raster; the
    // rate then holds for the whole file. A ring without frames leaves the file empty.
    if (rate == 0) {
      rate = NominalRate(f.raster);
      std::fprintf(out, "File Format=MacCaption_MCC V1.0\n\n"
                        "///////////////////////////////////////////////////////////////////////////////////\n"
                        "// Caption packets of the simulated board's SDI output\n"
                        "///////////////////////////////////////////////////////////////////////////////////\n\n"
                        "UUID=00000000-0000-0000-0000-000000000000\n"
                        "Creation Program=sim_vanc_dump\nCreation Date=Thursday, January 1, 1970\n"
                        "Creation Time=00:00:00\nTime Code Rate=%u\n\n",
                   rate);
    }
    // Every frame visited is counted, with captions or without, so gaps between captions show in
    // the time codes. The count starts at the oldest frame in the ring, which is 00:00:00:00; at
    // rate 30, n = 1850 gives 00:01:01:20.
    const uint64_t n = index++;
    // Seven bytes are the four of the placement word plus DID, SDID and DC; a shorter record has
    // no DC to read.
    if (!(f.flags & CcInserter::kHasAnc) || f.anc.length < 7) return;
    std::fprintf(out, "%02u:%02u:%02u:%02u\t", unsigned(n / rate / 3600), unsigned(n / rate / 60 % 60),
                 unsigned(n / rate % 60), unsigned(n % rate));
    // The record's data: placement word, then DID, SDID, DC and the packet.
    const unsigned dc = f.anc.data[6];
    // Prints 3 + DC bytes, starting after the placement word, and stops at the end of the data
    // array if DC claims more.
    for (unsigned i = 4; i < 7 + dc && i < sizeof(f.anc.data); ++i) std::fprintf(out, "%02X", f.anc.data[i]);
    std::fprintf(out, "\n");
  });
  std::fclose(out);
  return ok ? 0 : 1;
}

int Line21() {
  return ForEachFrame([](const CcInserter::RingFrame_t& f) {
           if (!(f.flags & CcInserter::kHasLine21)) return;
           std::printf("frame %llu", (unsigned long long)f.frame);
           for (unsigned e = 0; e < 2; ++e) {
             const uint8_t* b = f.line21 + 8 * e;
             std::printf(" field %u line %u: %02X %02X", unsigned(b[0] | b[1] << 8) + 1,
                         unsigned(b[4] | b[5] << 8 | b[6] << 16 | unsigned(b[7]) << 24), b[2], b[3]);
           }
           std::printf("\n");
         })
             ? 0
             : 1;
}

int Status() {
  std::ifstream in(SysEnv::Path(CcInserter::kStatusPath));
  if (!in.good()) {
    std::fprintf(stderr, "sim_vanc_dump: no caption inserter status yet\n");
    return 1;
  }
  std::cout << in.rdbuf();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--mcc") == 0) return Mcc(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "--line21") == 0) return Line21();
  if (argc == 2 && std::strcmp(argv[1], "--status") == 0) return Status();
  return Usage();
}
