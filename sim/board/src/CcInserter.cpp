/*
 * Plays the part of a caption inserter that runs at the video frame rate: requests leave caption
 * data pending, and a thread moves it into a ring of frames in a shared state file once per frame.
 * Open() starts the thread and Close() joins it. On each tick the thread fills the next ring slot,
 * publishes the frame count, drops what was pending and signals the caller's event descriptor.
 * Request(), Counts() and the thread share the pending data and counters under m_Lock, which the
 * thread gives up only while it waits.
 */
#include "simboard/CcInserter.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "sysenv/SysPath.h"

namespace SimBoard {

// Periods are rounded to whole microseconds: 1001/30000 s is 33366.7, so 33367. An unlisted raster
// gives 0, which Run() treats as idle.
unsigned CcInserter::FramePeriodUs(uint32_t raster) {
  switch (raster) {
    case 0: case 1: case 10: case 15: return 33367;   // 30000/1001
    case 2: case 3: case 9: case 14: return 40000;    // 25
    case 4: case 17: return 20000;                    // 50
    case 5: case 18: return 16683;                    // 60000/1001
    case 6: case 19: return 16667;                    // 60
    case 7: case 12: return 41708;                    // 24000/1001
    case 8: case 13: return 41667;                    // 24
    case 11: case 16: return 33333;                   // 30
    default: return 0;
  }
}

bool CcInserter::Open() {
  Close();
  if (!m_Window.Open(SysEnv::Path(FpgaWindow::kSystemPath))) return false;
  const size_t size = sizeof(RingHeader_t) + size_t(kRingFrames) * sizeof(RingFrame_t);
  // A ring that cannot be opened does not fail Open(): ticks, counters and the event still run
  // without it.
  if (m_Ring.Open(SysEnv::Path(kRingPath), size, 0)) {
    RingHeader_t* h = reinterpret_cast<RingHeader_t*>(m_Ring.Data());
    // Comparing 8 bytes includes the terminating zero. A ring with a matching header is kept, so
    // frame numbers continue after a restart; any other layout is wiped.
    if (std::strncmp(h->magic, "CCRING1", 8) != 0 || h->slots != kRingFrames || h->slotSize != sizeof(RingFrame_t)) {
      std::memset(m_Ring.Data(), 0, size);
      std::memcpy(h->magic, "CCRING1", 8);
      h->slots = kRingFrames;
      h->slotSize = sizeof(RingFrame_t);
    }
  }
  m_Stop = false;
  m_Thread = std::thread(&CcInserter::Run, this);
  return true;
}

// The stop flag is set under the lock so Run() cannot miss it between its test and its wait. The
// lock is released before the join because the thread needs it to wake, and the window closes only
// after the thread has stopped reading it.
void CcInserter::Close() {
  {
    std::lock_guard<std::mutex> g(m_Lock);
    m_Stop = true;
  }
  m_Wake.notify_all();
  if (m_Thread.joinable()) m_Thread.join();
  m_Window.Close();
  m_Event = -1;
}

CcInserter::Counts_t CcInserter::Counts() {
  std::lock_guard<std::mutex> g(m_Lock);
  return m_Counts;
}

// Unknown requests fail with ENOTTY and a null payload with EINVAL, both uncounted; only a payload
// with unacceptable contents adds to refused.
bool CcInserter::Request(unsigned long request, void* payload) {
  if (request != kClearBuf && request != kSetNullCc && request != kSetCcCount && request != kSetCc &&
      request != kSetCaptureEvent) {
    errno = ENOTTY;
    return false;
  }
  if (!payload) {
    errno = EINVAL;
    return false;
  }
  std::lock_guard<std::mutex> g(m_Lock);
  const uint32_t* words = static_cast<const uint32_t*>(payload);
  const Record_t* record = static_cast<const Record_t*>(payload);
  switch (request) {
    case kClearBuf:
      if (words[0] > 1) {
        ++m_Counts.refused;
        errno = EINVAL;
        return false;
      }
      if (words[0] == 0) {
        m_HasAnc = false;
        ++m_Counts.clears0;
      } else {
        m_HasLine21 = false;
        ++m_Counts.clears1;
      }
      return true;
    case kSetNullCc:
      // The break leads to the shared refusal after the switch. A length of 0 is accepted and
      // turns null insertion off, since Tick() tests the stored length.
      if (record->type != 0 || record->length > sizeof(record->data)) break;
      m_Null = *record;
      ++m_Counts.setNullCc;
      return true;
    case kSetCcCount:
      m_Counts.perFrame = words[1];
      m_Counts.cea608 = words[2];
      m_Counts.cea708 = words[3];
      ++m_Counts.setCcCount;
      return true;
    case kSetCc:
      // There is one pending place per type, so a second packet before the next tick replaces the
      // first.
      if (record->type == 0 && record->length <= sizeof(record->data)) {
        m_PendingAnc = *record;
        m_HasAnc = true;
      } else if (record->type == 1 && record->length == 16) {
        std::memcpy(m_PendingLine21, record->data, 16);
        m_HasLine21 = true;
      } else {
        break;
      }
      ++m_Counts.setCc;
      return true;
    case kSetCaptureEvent:
      // A negative descriptor makes Run() idle.
      m_Event = static_cast<int>(words[1]);
      return true;
  }
  ++m_Counts.refused;
  errno = EINVAL;
  return false;
}

void CcInserter::Run() {
  auto next = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(m_Lock);
  while (!m_Stop) {
    uint32_t enable = 0, raster = 0;
    m_Window.Read(kEnableRegister, enable);
    m_Window.Read(kRasterRegister, raster);
    const unsigned period = FramePeriodUs(raster);
    if (enable != 1 || m_Event < 0 || period == 0) {
      // Idle: look again a little later.
      m_Wake.wait_for(lock, std::chrono::milliseconds(20));
      // Restarting the schedule keeps frames that passed while idle from being played later.
      next = std::chrono::steady_clock::now();
      continue;
    }
    // Counting from the previous deadline rather than from now keeps late wake-ups from adding up
    // to drift.
    next += std::chrono::microseconds(period);
    // A late model (a loaded machine) catches up by ticks, never by bursts beyond a frame.
    if (next < std::chrono::steady_clock::now() - std::chrono::milliseconds(100)) next = std::chrono::steady_clock::now();
    if (m_Wake.wait_until(lock, next, [this] { return m_Stop; })) break;
    Tick(raster);
  }
}

// Runs with m_Lock held, so no request can change the pending data midway.
void CcInserter::Tick(uint32_t raster) {
  ++m_Counts.ticks;
  // True on ticks 1, 11, 21 and so on.
  const bool writeStatus = m_Counts.ticks % 10 == 1;
  if (m_Ring.IsOpen()) {
    RingHeader_t* h = reinterpret_cast<RingHeader_t*>(m_Ring.Data());
    RingFrame_t* slot = reinterpret_cast<RingFrame_t*>(m_Ring.Data() + sizeof(RingHeader_t)) + h->frames % kRingFrames;
    std::memset(slot, 0, sizeof(*slot));
    slot->frame = h->frames;
    slot->raster = raster;
    // A pending packet wins; otherwise the stored null packet is repeated for each frame without
    // one.
    if (m_HasAnc) {
      slot->anc = m_PendingAnc;
      slot->flags |= kHasAnc;
      ++m_Counts.ancInserted;
    } else if (m_Null.length) {
      slot->anc = m_Null;
      slot->flags |= kHasAnc | kAncIsNull;
      ++m_Counts.nullInserted;
    }
    if (m_HasLine21) {
      std::memcpy(slot->line21, m_PendingLine21, 16);
      slot->flags |= kHasLine21;
      ++m_Counts.line21Inserted;
    }
    // The release store comes after the slot is filled, so a reader that loads the count with
    // acquire finds the frame complete.
    __atomic_store_n(&h->frames, h->frames + 1, __ATOMIC_RELEASE);
  }
  // Pending data serves one frame and is dropped even when the ring is not open.
  m_HasAnc = m_HasLine21 = false;
  const uint64_t one = 1;
  (void)!::write(m_Event, &one, sizeof(one));
  if (writeStatus) WriteStatus();
}

void CcInserter::WriteStatus() {
  const std::string path = SysEnv::Path(kStatusPath);
  // Writing aside and renaming lets a reader see either the old status or the new one, not a
  // partial file.
  const std::string temporary = path + ".tmp";
  FILE* f = std::fopen(temporary.c_str(), "w");
  if (!f) return;
  const Counts_t& c = m_Counts;
  std::fprintf(f,
               "ticks=%llu\nanc_inserted=%llu\nnull_inserted=%llu\nline21_inserted=%llu\nset_cc=%llu\n"
               "set_null_cc=%llu\nset_cc_count=%llu\nclear_buf0=%llu\nclear_buf1=%llu\nrefused=%llu\n"
               "per_frame=%u\ncea608=%u\ncea708=%u\n",
               (unsigned long long)c.ticks, (unsigned long long)c.ancInserted, (unsigned long long)c.nullInserted,
               (unsigned long long)c.line21Inserted, (unsigned long long)c.setCc, (unsigned long long)c.setNullCc,
               (unsigned long long)c.setCcCount, (unsigned long long)c.clears0, (unsigned long long)c.clears1,
               (unsigned long long)c.refused, c.perFrame, c.cea608, c.cea708);
  std::fclose(f);
  std::rename(temporary.c_str(), path.c_str());
}

}  // namespace SimBoard
