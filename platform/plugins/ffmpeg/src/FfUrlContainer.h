// FfUrlContainer: the "ffmpeg" plug-in's Vireo::UrlContainer, an RTMP player over Debian's
// libavformat. Started, its thread "Vireo-RtmpIn" connects to rtmp://host[:port]/app/stream
// (input format flv, protocols rtmp and tcp only), probes at most 1 MiB and 1 s, sends the
// program map (one program, number 1; PID = stream index; H.264 12, AAC 3, MP3 1 or 2) at
// each connection and whenever a stream appears or changes, and then the access units
// (FfUrlContainerUnits.h). A failed or lost connection is retried every second; a new URL or
// adapter while started reconnects at once, the same one changes nothing.
//
// Refused, nothing opened (state 4): a URL above 2048 bytes, another scheme than rtmp, no
// host; an adapter NetAdapter refuses; on the simulated board's loopback mapping, a host
// that is not a loopback address. libavformat's RTMP cannot bind a local address: the
// connection follows the routing table. URLs are logged with user-info and query redacted.
//
// Time-outs: connect 10 s, no data 5 s; every blocking libavformat call runs under an
// interrupt callback that also sees Stop and a new setting, so Stop returns within about
// 200 ms, and only once no callback of ours runs.
// Threads: setters and Stop from any thread but the delivery thread (m_Lock guards the
// settings; the thread is joined by Stop). Map and units arrive on "Vireo-RtmpIn".
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "CSubscriberList.h"
#include "FfUrlContainerUnits.h"
#include "vireo/UrlContainer.h"

struct AVFormatContext;
struct AVPacket;

class FfUrlContainer : public Vireo::UrlContainer {
 public:
  static constexpr size_t kMaxUrl = 2048;
  static constexpr unsigned int kMaxStreams = 8;
  static constexpr int64_t kProbeBytes = 1 << 20;
  static constexpr std::chrono::milliseconds kConnectTimeout{10000};
  static constexpr std::chrono::milliseconds kDataTimeout{5000};
  static constexpr std::chrono::milliseconds kRetry{1000};

  struct Counters_t {
    uint64_t connections = 0;    // opened
    uint64_t droppedUnits = 0;   // malformed or oversized packets, no header yet
    uint64_t unpooledUnits = 0;  // built outside the pool
  };

  FfUrlContainer();
  ~FfUrlContainer() override;
  FfUrlContainer(const FfUrlContainer&) = delete;
  FfUrlContainer& operator=(const FfUrlContainer&) = delete;

  void SetUrl(const std::string& url) override;
  void SetInterface(const std::string& adapter) override;
  void Start() override;
  void Stop() override;
  void SubscribeProgramMap(const ProgramMapFunctor_t& functor) override { m_MapSubscribers.Subscribe(functor); }
  void UnsubscribeProgramMap(const ProgramMapFunctor_t& functor) override { m_MapSubscribers.Unsubscribe(functor); }
  void SubscribeAccessUnit(const AccessUnitFunctor_t& functor) override { m_UnitSubscribers.Subscribe(functor); }
  void UnsubscribeAccessUnit(const AccessUnitFunctor_t& functor) override { m_UnitSubscribers.Unsubscribe(functor); }
  uint64_t GetTotalBytes() const override { return m_TotalBytes.load(); }
  uint32_t GetState() const override { return m_State.load(); }

  Counters_t GetCounters() const;
  // Empty when the URL and adapter may be opened, else why not.
  static std::string Refusal(const std::string& url, const std::string& adapter);
  // The URL with its user-info and query shown as XP::kRedacted.
  static std::string Redacted(const std::string& url);

 private:
  struct Stream_t {
    enum Kind_e { None, H264, Aac, Mp3 } kind = None;
    FfUnits::AvcConfig_t avc;
    FfUnits::AacConfig_t aac;
    int sampleRate = 0;
    int codecId = 0;
    int extradataSize = 0;  // what the header was read from; a new one is read again
    bool loggedUnsupported = false;
  };
  struct Settings_t {
    std::string url, adapter;
    uint64_t generation = 0;
  };

  void Run();
  void Play(const Settings_t& settings);
  bool Interrupted() const;
  static int InterruptCallback(void* self);
  // Re-reads the streams; true when the map changed (then it is sent).
  bool UpdateStreams(AVFormatContext* context, bool force);
  void Deliver(AVFormatContext* context, AVPacket* packet);
  bool SettingsChanged(uint64_t generation) const;
  // Waits up to d for Stop or a new setting.
  void Pause(std::chrono::milliseconds d, uint64_t generation);

  XP::CSubscriberList<void(const std::map<uint32_t, Vireo::Program>&)> m_MapSubscribers;
  XP::CSubscriberList<void(uint32_t, uint32_t, const Vireo::AccessUnit&)> m_UnitSubscribers;

  mutable std::mutex m_Lock;  // guards m_Settings; m_Wake waits on it
  std::condition_variable m_Wake;
  Settings_t m_Settings;
  std::atomic<uint64_t> m_Generation{0};
  std::atomic<bool> m_Quit{false};
  std::atomic<int64_t> m_DeadlineNs{0};  // steady clock; 0 none
  std::thread m_Thread;                   // started and joined under m_StartLock
  std::mutex m_StartLock;

  std::atomic<uint32_t> m_State{StateIdle};
  std::atomic<uint64_t> m_TotalBytes{0};
  uint64_t m_ClosedBytes = 0;  // delivery thread: bytes of the connections before this one
  std::atomic<uint64_t> m_Connections{0};
  std::atomic<uint64_t> m_Dropped{0};
  std::atomic<uint64_t> m_Unpooled{0};

  // Delivery thread only.
  Stream_t m_Streams[kMaxStreams];
  unsigned int m_StreamCount = 0;
  bool m_Playing = false;
  FfUnits::UnitBuilder m_Builder;
};
