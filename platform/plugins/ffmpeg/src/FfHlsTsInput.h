// The "ffmpeg" plug-in's HLS reader: pulls a playlist over HTTP(S) (master or media, live
// or VOD), fetches its TS segments (clear or AES-128), and hands their packets, as slices of
// each segment's buffer, to its subscribers: paced by the stream's PCR when the reader
// controls the output rate, else as fast as the subscribers take them.
//
// Two threads while started: "Vireo-HlsFetch" (playlists, keys, segments; at most
// kMaxAhead segments or kMaxAheadBytes ahead of the output) and "Vireo-HlsOut" (split,
// pace, deliver). Start and Stop from the owner's threads (serialised by m_ControlLock);
// Stop aborts the transfer under way within a poll step and returns when neither thread
// runs, so no callback runs after it. Configure while started reads again from the new
// record's top. GetStatus, GetProfileList and SetControlOutputRateByVireo from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CSlice.h"
#include "hls/HlsHttp.h"
#include "hls/HlsPlaylist.h"
#include "vireo/HlsTsInput.h"

class FfHlsTsInput : public Vireo::HlsTsInput {
 public:
  static constexpr size_t kMaxAhead = 3;
  static constexpr size_t kMaxAheadBytes = 96u << 20;
  static constexpr size_t kMaxSegmentBytes = 64u << 20;
  static constexpr unsigned kRetryMs = 1000;

  FfHlsTsInput();
  ~FfHlsTsInput() override;

  void Start() override;
  void Stop() override;
  void Configure(const Vireo::HlsInputConfig_t& config) override;
  void SetControlOutputRateByVireo(bool control) override;
  Vireo::HlsInputStatus_t GetStatus(bool reset) override;
  std::vector<Vireo::HlsInputProfile_t> GetProfileList() override;

  // For tests and the benchmark.
  uint64_t GetResyncBytes() const { return m_ResyncBytes.load(); }

 private:
  struct Segment_t {
    XP::CSlice<unsigned char> data;
    double duration = 0;
    bool discontinuity = false;
    bool end = false;  // no more segments: ENDLIST played out once this one leaves
  };
  enum Wait_e { WaitDone, WaitStopped };

  void StartLocked();
  void StopLocked();
  void FetchLoop(Vireo::HlsInputConfig_t config);
  void OutLoop();
  // Fetch thread steps; false when the reading ends (stopped or a lasting failure).
  bool Discover(const Vireo::HlsInputConfig_t& config, const std::string& url, Hls::Playlist_t& playlist,
                std::string& finalUrl);
  bool PlayMedia(const Vireo::HlsInputConfig_t& config, std::string url);
  bool FetchSegment(const Vireo::HlsInputConfig_t& config, const Hls::Segment_t& segment);
  bool GetKey(const Vireo::HlsInputConfig_t& config, const Hls::Key_t& key, uint8_t out[16]);
  bool Queue(Segment_t&& segment);
  bool SleepMs(unsigned ms);  // false when stopped meanwhile
  void Fail(Vireo::HlsStatus_e status);
  std::string BindAddress(const std::string& nic) const;
  void Deliver(const Segment_t& segment);
  bool WaitUntil(uint64_t wallUs);

  std::mutex m_ControlLock;  // Start, Stop, Configure
  Vireo::HlsInputConfig_t m_Config;
  bool m_Started = false;
  std::thread m_FetchThread, m_OutThread;
  std::atomic<bool> m_Stop{true};

  std::mutex m_QueueLock;
  std::condition_variable m_QueueCv;  // also wakes the sleeps of both threads on Stop
  std::deque<Segment_t> m_Queue;
  size_t m_QueueBytes = 0;

  Hls::HttpFetcher m_Http;
  std::vector<uint8_t> m_Body;     // the playlist or segment under way
  std::vector<uint8_t> m_KeyBody;  // a key under way
  std::map<std::string, std::vector<uint8_t>> m_Keys;  // key URI to its 16 bytes

  std::atomic<uint32_t> m_State{Vireo::HlsStatusInvalid};
  std::atomic<uint32_t> m_Encryption{Vireo::HlsCryptoNone};
  std::atomic<uint64_t> m_Skipped{0};
  std::atomic<uint64_t> m_ResyncBytes{0};
  std::atomic<bool> m_Pace{true};

  std::mutex m_ProfileLock;
  std::vector<Vireo::HlsInputProfile_t> m_Profiles;

  // Output clock (out thread only): continuous 27 MHz time of the last PCR, the packet
  // count at it, the stream's rate in ticks per packet, and the wall anchor.
  std::vector<Vireo::TsPacket> m_Packets;
  std::vector<std::pair<size_t, int64_t>> m_PcrAt;  // index in segment, continuous time
  bool m_HaveClock = false;
  int64_t m_PrevC = 0;
  uint64_t m_PrevRaw = 0;
  int64_t m_PrevIdx = 0;  // global packet index
  int64_t m_Offset = 0;
  double m_TicksPerPacket = 0;
  int64_t m_Global = 0;
  bool m_Anchored = false;
  int64_t m_AnchorC = 0;
  uint64_t m_AnchorWall = 0;
  int m_PcrPid = -1;
};
