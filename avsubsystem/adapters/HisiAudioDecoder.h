// The audio decoder adapter: describes the decoded audio from the library's status and the
// probe's stream cache. Threads: "poller" only; no lock.
#pragma once

#include <log4cpp/Category.hh>

#include <cstdint>

#include "CUncopyable.h"
#include "FfAvProbe.h"
#include "IAudioDecoder.h"
#include "IDecoderControl.h"
#include "IDecoderEventSource.h"

// Joins three interfaces in one adapter: questions about the decoded audio, event subscription and
// start/stop control. The answers combine the library's status for the bonded player with stream
// details from the probe, while the event and control methods have no effect here. BondAvHandle
// comes first, since the status is read through that handle.
class HisiAudioDecoder : public IAudioDecoder,
                         public IDecoderEventSource,
                         public IDecoderControl,
                         private XP::CUncopyable {
 public:
  explicit HisiAudioDecoder(FfAvProbe& probe);
  ~HisiAudioDecoder() override;

  void BondAvHandle(uint32_t player);

  bool SetCodec(AudioType_e codec) override;
  AudioTypeStatus_e GetCodec() const override;
  AudioChannelCoding_e GetCodingMode() const override;
  uint32_t GetBitRate() const override;
  uint32_t GetBitsPerSample() const override;
  uint32_t GetSamplingRate() const override;
  int8_t GetDialNorm() const override;
  uint32_t GetFrameCount() const override;
  bool SetAudioMode(int mode) override;
  uint64_t GetPts() const override;
  SyncStatus_e GetSyncStatus() const override;

  bool Subscribe(const XP::CFunctor<void(DecoderEvents_e)>& handler) override;
  bool Unsubscribe(const XP::CFunctor<void(DecoderEvents_e)>& handler) override;
  virtual bool RaiseEvent(DecoderEvents_e event);
  bool Start() override;
  bool Stop() override;

  // The mappings need no object state, so they can be called without a player or a probe.
  static AudioTypeStatus_e MapFormat(uint32_t format);
  static AudioChannelCoding_e MapChannels(uint32_t channels);
  static uint32_t MapBitWidth(uint32_t bits);

 private:
  bool ReadStatus(_AV_STATUS_INFO_S& status) const;

  log4cpp::Category& m_Log;
  // Held by reference, so the probe must outlive this adapter.
  FfAvProbe& m_Probe;
  uint32_t m_Player;
  // The codec last given to SetCodec, not what the library reports; GetCodec does not use it.
  AudioType_e m_Codec;
};
