// A transport stream checked as it passes, one packet at a time from one thread: bytes,
// continuity errors per PID, the widest gaps between PCRs and how far the PCR lags the wall
// clock at the last one (a reader that falls behind real time lags more and more); where a
// copy to a file may start and end. Shared
// by the RTMP input's end-to-end test and its benchmark; header-only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <set>

class RtmpTsCheck {
 public:
  typedef std::chrono::steady_clock Clock;

  void Put(const unsigned char* p, Clock::time_point now = Clock::now()) {
    m_Bytes += 188;
    ++m_SincePcr;
    if (p[0] != 0x47) {
      ++m_SyncErrors;
      return;
    }
    const int pid = ((p[1] & 0x1F) << 8) | p[2];
    if (pid == 0x1FFF) return;
    const bool adaptation = (p[3] & 0x20) != 0;
    const bool discontinuity = adaptation && p[4] > 0 && (p[5] & 0x80);
    if (p[3] & 0x10) {
      const int cc = p[3] & 0x0F;
      auto it = m_Cc.find(pid);
      if (it != m_Cc.end() && !discontinuity && cc != ((it->second + 1) & 0x0F) && cc != it->second) ++m_CcErrors;
      m_Cc[pid] = cc;
    }
    if (adaptation && p[4] >= 7 && (p[5] & 0x10)) Pcr(p + 6, now);
  }

  // A packet of pid that starts a PES whose first bytes hold an H.264 sequence parameter
  // set: where a copy of a stream joined mid-picture-group may start, so that it decodes
  // without errors (the input puts SPS and PPS before each key frame).
  static bool OpensKeyFrame(const unsigned char* p, int pid) {
    if (p[0] != 0x47 || !(p[1] & 0x40) || (((p[1] & 0x1F) << 8) | p[2]) != pid || !(p[3] & 0x10)) return false;
    int at = 4 + ((p[3] & 0x20) ? 1 + p[4] : 0);
    if (at + 9 > 188) return false;
    at += 9 + p[at + 8];  // the PES header
    for (int i = at; i + 3 < 188 && i < at + 64; ++i)
      if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && (p[i + 3] & 0x1F) == 7) return true;
    return false;
  }

  uint64_t Bytes() const { return m_Bytes; }
  uint64_t CcErrors() const { return m_CcErrors; }
  uint64_t SyncErrors() const { return m_SyncErrors; }
  uint64_t Pcrs() const { return m_Pcrs; }
  // The widest step of the PCR's value in milliseconds (a clock set anew jumps); 0 with
  // fewer than two PCRs.
  double WidestPcrGapMs() const { return m_WidestGap / 27000.0; }
  // The most packets from one PCR to the next (them included): their spacing in the stream,
  // which at a constant mux rate is a time.
  uint64_t WidestPcrSpacing() const { return m_WidestSpacing; }
  // Wall seconds from the first PCR to the last, less the PCR's own progress.
  double PcrLagSeconds() const {
    if (m_Pcrs < 2) return 0;
    return std::chrono::duration<double>(m_LastWall - m_FirstWall).count() - (m_Last - m_First) / 27e6;
  }

 private:
  void Pcr(const unsigned char* a, Clock::time_point now) {
    const uint64_t base =
        (uint64_t(a[0]) << 25) | (uint64_t(a[1]) << 17) | (uint64_t(a[2]) << 9) | (uint64_t(a[3]) << 1) | (a[4] >> 7);
    const uint64_t pcr = base * 300 + (((a[4] & 1) << 8) | a[5]);
    if (m_Pcrs == 0) {
      m_First = pcr;
      m_FirstWall = now;
    } else {
      if (pcr > m_Last && pcr - m_Last > m_WidestGap) m_WidestGap = pcr - m_Last;
      if (m_SincePcr > m_WidestSpacing) m_WidestSpacing = m_SincePcr;
    }
    m_SincePcr = 0;
    m_Last = pcr;
    m_LastWall = now;
    ++m_Pcrs;
  }

  uint64_t m_Bytes = 0, m_CcErrors = 0, m_SyncErrors = 0, m_Pcrs = 0;
  uint64_t m_First = 0, m_Last = 0, m_WidestGap = 0, m_SincePcr = 0, m_WidestSpacing = 0;
  Clock::time_point m_FirstWall, m_LastWall;
  std::map<int, int> m_Cc;
};

// The packets of a live stream a copy keeps so that a decoder reads it whole: from the
// first key frame of the video PID, and once Close is asked, each PID up to (without) its
// next PES start, so that the copy ends on whole pictures and frames. Keep runs on the
// stream's thread; SetVideoPid, Close and Closed from any.
class RtmpTsWindow {
 public:
  void SetVideoPid(int pid) { m_Video = pid; }
  void Close() { m_Closing = true; }
  // The video PID has ended its last whole picture.
  bool Closed() const { return m_Closed.load(); }

  bool Keep(const unsigned char* p) {
    if (!m_Open) {
      if (!RtmpTsCheck::OpensKeyFrame(p, m_Video.load())) return false;
      m_Open = true;
    }
    if (!m_Closing.load()) return true;
    const int pid = ((p[1] & 0x1F) << 8) | p[2];
    if (m_Stopped.count(pid)) return false;
    if (!(p[1] & 0x40)) return true;
    m_Stopped.insert(pid);
    if (pid == m_Video.load()) m_Closed = true;
    return false;
  }

 private:
  std::atomic<int> m_Video{-1};
  std::atomic<bool> m_Closing{false}, m_Closed{false};
  bool m_Open = false;
  std::set<int> m_Stopped;
};
