// One player of the library: its settings, its network input, and the thread that reads
// what arrives (TsAnalyzer), counts the frames of the configured, started streams whose
// codec matches, and runs the frame-event callback.
// Threads: API calls on any thread; the receive thread (UdpReceiver) fills the ring; the
// player thread reads it. m_Lock guards the settings, the analyzer, the counts and the ring
// pointer; m_InputLock the receiver's start and stop; the callback runs with no lock held.
// Shutdown joins both threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "decbridge/decbridge.h"
#include "player/DatagramRing.h"
#include "player/UdpReceiver.h"
#include "ts/TsAnalyzer.h"

namespace DecBridge {

class Player : private TsAnalyzer::IListener {
 public:
  // Default sizes of the buffers, in the units of av_set_*_buffer_size.
  static constexpr int kDefaultUdpMib = 4;
  static constexpr int kDefaultDemuxMib = 2;
  static constexpr int kDefaultVideoMib = 8;
  static constexpr int kDefaultAudioKib = 512;

  explicit Player(uint32_t handle);
  ~Player() override;

  uint32_t Handle() const { return m_Handle; }
  // Stops the threads, waiting for a callback in progress. Not from the player's thread.
  void Shutdown();
  bool OnPlayerThread() const;

  int Prepare(const std::string& address, uint16_t port, const std::string& interfaceAddress);
  void SetEventConfig(const AV_EVENT_CONFIG_S& config);
  void StartVideo();
  void StartAudio();
  void Stop();
  void Reset();
  void GetConfig(AV_SETTING_S& settings);
  void SetConfig(const AV_SETTING_S& settings);
  void GetStatus(AV_STATUS_INFO_S& status);
  void GetStreamInfo(AV_STREAM_INFO_S& info);
  bool FirstProgram(AV_SETTING_S& settings);
  // The sizes given are capped at the header's bounds; false for a size below 1.
  bool SetUdpBuffer(int mib);
  bool SetDemuxBuffer(int mib);
  bool SetVideoBuffer(int mib);
  bool SetAudioBuffer(int kib);

  // As if a datagram had arrived (tests and benchmarks of the player without a network).
  void Inject(const uint8_t* data, size_t size);
  InputCounters Counters();

 private:
  struct Event {
    AV_FRAME_INFO_S frame;
  };

  void Run();
  void Notify();
  void ResetDecoding();
  bool VideoMatches(const TsAnalyzer::Stream& stream) const;
  bool AudioMatches(const TsAnalyzer::Stream& stream) const;
  void OnVideoFrame(uint16_t pid, const FrameDone& frame, const VideoEsParser& stream) override;
  void OnAudioFrame(uint16_t pid, const FrameDone& frame, const AudioEsParser& stream) override;

  const uint32_t m_Handle;
  std::mutex m_Lock;
  std::mutex m_InputLock;  // the receiver's start and stop, and the input it was given
  std::mutex m_ProducerLock;
  std::unique_ptr<DatagramRing> m_Ring;
  TsAnalyzer m_Analyzer;
  UdpReceiver::Counters m_ReceiveCounters;
  UdpReceiver m_Receiver;
  int m_Wake;
  std::atomic<bool> m_Stop;
  std::thread m_Thread;

  AV_SETTING_S m_Config;
  AV_EVENT_CALLBACK_FN m_Callback;
  bool m_VideoStarted;
  bool m_AudioStarted;
  uint32_t m_VideoFrames;
  uint32_t m_AudioFrames;
  VideoHeader m_Video;  // of the last frame counted
  AudioHeader m_Audio;
  uint64_t m_AudioPts;
  std::vector<Event> m_Events;
  std::atomic<uint32_t> m_DemuxUsed;  // bytes of the batch being read
  int m_UdpMib, m_DemuxMib, m_VideoMib, m_AudioKib;
  std::string m_Address, m_Interface;
  uint16_t m_Port;
};

}  // namespace DecBridge
