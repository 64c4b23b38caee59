// The video decoder adapter: describes the decoded video from the library's status, the
// probe's stream cache and what the library's frame event reports.
// Threads: the getters run on "poller"; AvEventCallback runs on the library's player
// thread. The values they share are class-wide 32-bit atomics, written and read whole.
#pragma once

#include <log4cpp/Category.hh>

#include <atomic>
#include <cstdint>
#include <string>

#include "FfAvProbe.h"
#include "HisiDemux.h"
#include "IDecoderControl.h"
#include "IVideoDecoder.h"

class HisiVideoDecoder : public IVideoDecoder, public IDecoderControl {
 public:
  // Resets the class-wide values: one decoder lives for the program.
  HisiVideoDecoder(FfAvProbe& probe, HisiDemux& demux);
  ~HisiVideoDecoder() override;

  static void BondAvHandle(uint32_t player);
  static void BondWindowHandle(uint32_t window);
  bool Initialize();

  bool SetCodec(VideoType_e codec) override;
  VideoType_e GetCodec() override;
  bool GetFormat(unsigned& width, unsigned& height, VideoScanType_e& scan, VideoFrameRate_e& rate,
                 VideoAspectRatio_e& aspect) const override;
  VideoChromaFormat_e GetChromaFormat() const override;
  VideoProfile_e GetProfile() const override;
  VideoLevel_e GetLevel() const override;
  std::string GetServiceName(uint16_t serviceNumber) const override;
  ChromaBitDepth_e GetBitDepth() const override;
  uint32_t GetBitrate() const override;
  uint32_t GetFrameCount() const override;
  uint32_t GetDecodeFailureReason() const override;
  uint32_t GetVideoSyncStatus() const override;
  int PrintDecdoerBufferStatus() const override;
  bool IsUdpBuffOverflow() const override;

  bool Start() override;
  bool Stop() override;

  // The library's frame-event callback (event 2); other events are ignored. Returns 0.
  static int AvEventCallback(uint32_t handle, _AV_EVENT_E event, const void* info);

  // The tables of the getters, by library value.
  static VideoFrameRate_e MapFrameRate(uint32_t numerator, uint32_t denominator, bool interlaced);
  static VideoProfile_e MapProfile(VideoType_e codec, uint32_t value);
  static VideoLevel_e MapLevel(VideoType_e codec, uint32_t value);
  static VideoChromaFormat_e MapChromaFormat(uint32_t value);
  static ChromaBitDepth_e MapBitDepth(uint32_t value);

 private:
  bool ReadStatus(_AV_STATUS_INFO_S& status) const;

  log4cpp::Category& m_Log;
  FfAvProbe& m_Probe;
  HisiDemux& m_Demux;
  VideoType_e m_Codec;

  static std::atomic<uint32_t> s_Player;
  static std::atomic<uint32_t> s_Window;
  static std::atomic<int32_t> s_AspectRatio;
  static std::atomic<int32_t> s_LastHeight;
  static std::atomic<int32_t> s_NewHeight;
  static std::atomic<int32_t> s_ChromaFormat;
};
