// A cache of the library's stream information (what arrives on the input: video and audio
// streams, programs), refreshed once a second on the "ProbeAvInfo" thread; the decoder
// adapters read stream details from it by PID.
// Threads: "ProbeAvInfo" writes the cache; "poller" reads it through the getters; m_Lock
// guards the cache and the clear flag.
#pragma once

#include <log4cpp/Category.hh>

#include <cstdint>
#include <string>

#include "CMutex.h"
#include "CScopedPtr.h"
#include "CThread.h"
#include "CUncopyable.h"
#include "decbridge/decbridge.h"

class FfAvProbe : private XP::CUncopyable {
 public:
  struct FrameRate_t {
    uint32_t numerator;
    uint32_t denominator;
  };

  FfAvProbe();
  ~FfAvProbe();

  void BondAvHandle(uint32_t player);
  // The player is going away: no query runs on it from now on (until the next bond).
  void ReleaseAvHandle();
  void StartProbe();
  void ClearStreamInfo();

  uint32_t GetVideoChromaFormat(uint32_t pid) const;
  uint32_t GetVideoBitDepth(uint32_t pid) const;
  uint32_t GetVideoProfile(uint32_t pid) const;
  uint32_t GetVideoLevel(uint32_t pid) const;
  FrameRate_t GetVideoFrameRate(uint32_t pid) const;
  uint32_t GetAudioChannels(uint32_t pid) const;
  uint64_t GetAudioBitRate(uint32_t pid) const;
  std::string GetServiceName(uint16_t serviceNumber) const;

  // One probe cycle without the pause that follows it on the thread.
  void ProbeOnce();
  // The thread's body: a probe cycle, then 1000 ms; always true.
  bool ProbeAvInfo();

 private:
  // The cache's entries for a PID, or null; called with m_Lock held.
  const _AV_VIDEO_STREAM_S* FindVideo(uint32_t pid) const;
  const _AV_AUDIO_STREAM_S* FindAudio(uint32_t pid) const;
  // A field of the PID's video entry, or absent.
  uint32_t VideoField(uint32_t pid, uint32_t _AV_VIDEO_STREAM_S::*field, uint32_t absent) const;

  log4cpp::Category& m_Log;
  mutable XP::CMutex m_Lock;
  // Held across each query, so that once the player is unbound no query on it is in flight.
  XP::CMutex m_PlayerLock;
  uint32_t m_Player;
  bool m_Released;
  bool m_ClearPending;
  _AV_STREAM_INFO_S m_Cache;
  XP::CScopedPtr<XP::CThread> m_Thread;
};
