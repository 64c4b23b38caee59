// The FPGA's caption inserter with its interrupt driver ("/dev/CcInterrupt"), as the
// simulated board models it. It takes the driver's five requests (any other: ENOTTY; a
// missing payload: EINVAL), and while the insertion enable (FPGA 0xCD0) is 1 it signals the
// registered event object once per frame at the rate of the raster in FPGA 0xC20. At each
// tick it inserts what CC_API_SET_CC delivered since the last one (type 0 on the VANC
// line, type 1 on line 21); a frame without a type-0 packet gets the null packet. The last
// kRingFrames frames are kept in a fixed-size ring file, the counts in a status file.
//
// Ring file "<root>/sim/board/cc-inserter.ring": a header (RingHeader_t) then kRingFrames
// slots (RingFrame_t); frame n is slot n % kRingFrames, written whole before the header's
// frame count moves past it.
//
// Threads: Request from any thread (m_Lock); the tick thread is the model's own; Close
// stops it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "simboard/FpgaWindow.h"
#include "simboard/StateFile.h"

namespace SimBoard {

class CcInserter {
 public:
  static constexpr const char* kRingPath = "/sim/board/cc-inserter.ring";
  static constexpr const char* kStatusPath = "/sim/board/cc-inserter.status";
  static constexpr unsigned kRingFrames = 2048;
  static constexpr unsigned kEnableRegister = 0xCD0;
  static constexpr unsigned kRasterRegister = 0xC20;
  static constexpr unsigned long kClearBuf = 0x4004AD01;
  static constexpr unsigned long kSetNullCc = 0x4108AD02;
  static constexpr unsigned long kSetCcCount = 0x4108AD03;
  static constexpr unsigned long kSetCc = 0x4108AD06;
  static constexpr unsigned long kSetCaptureEvent = 0x4008AD07;

  struct Record_t {
    uint32_t type;
    uint32_t length;
    uint8_t data[256];
  };
  struct RingHeader_t {
    char magic[8];     // "CCRING1"
    uint32_t slots;    // kRingFrames
    uint32_t slotSize; // sizeof(RingFrame_t)
    uint64_t frames;   // frames inserted so far
  };
  struct RingFrame_t {
    uint64_t frame;
    uint32_t raster;    // the raster code of the frame
    uint32_t flags;     // kHasAnc, kAncIsNull, kHasLine21
    Record_t anc;       // type 0 record: placement, DID, SDID, DC, the packet
    uint8_t line21[16]; // two entries: field, two bytes, line
  };
  static constexpr uint32_t kHasAnc = 1, kAncIsNull = 2, kHasLine21 = 4;

  struct Counts_t {
    uint64_t ticks = 0, ancInserted = 0, nullInserted = 0, line21Inserted = 0;
    uint64_t setCc = 0, setNullCc = 0, setCcCount = 0, clears0 = 0, clears1 = 0, refused = 0;
    uint32_t perFrame = 0, cea608 = 0, cea708 = 0;
  };

  CcInserter() = default;
  ~CcInserter() { Close(); }
  CcInserter(const CcInserter&) = delete;
  CcInserter& operator=(const CcInserter&) = delete;

  // Opens the FPGA window and the ring under the path root; false without the window.
  bool Open();
  bool Request(unsigned long request, void* payload);
  void Close();
  Counts_t Counts();

  // Frame period of a raster code in microseconds; 0 for a code outside the table.
  static unsigned FramePeriodUs(uint32_t raster);

 private:
  void Run();
  void Tick(uint32_t raster);
  void WriteStatus();

  std::mutex m_Lock;
  std::condition_variable m_Wake;
  bool m_Stop = false;
  std::thread m_Thread;
  FpgaWindow m_Window;
  StateFile m_Ring;
  int m_Event = -1;
  Record_t m_Null{};
  Record_t m_PendingAnc{};
  bool m_HasAnc = false;
  uint8_t m_PendingLine21[16] = {};
  bool m_HasLine21 = false;
  Counts_t m_Counts;
};

}  // namespace SimBoard
