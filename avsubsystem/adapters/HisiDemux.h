// The demultiplexer adapter: holds the played service's program settings (PIDs, codecs,
// service number and name) and applies a changed set to the library's player by stopping,
// configuring and restarting it.
// Threads: every call comes from the "poller" thread; no lock.
#pragma once

#include <log4cpp/Category.hh>

#include <cstdint>
#include <string>
#include <vector>

#include "CUncopyable.h"
#include "IDecoderControl.h"
#include "IDemux.h"

class HisiDemux : public IDemux, public IDecoderControl, private XP::CUncopyable {
 public:
  HisiDemux();
  ~HisiDemux() override;

  void BondAvHandle(uint32_t player);

  bool SetPid(uint16_t pid, EsType_e type) override;
  bool SetPid(uint16_t pid, EsType_e type, uint16_t index) override;
  uint16_t GetPid(EsType_e type) override;
  uint16_t GetPid(EsType_e type, uint16_t index) override;
  bool SetServiceName(std::string name) override;
  std::string GetServiceName() override;
  bool SetServiceId(uint16_t serviceId) override;
  uint16_t GetServiceId() override;
  bool SetServiceVideoCodecType(VideoType_e type) override;
  bool SetServiceAudioCodecType(AudioType_e type) override;
  int SetDecoderSyncMode(uint8_t index, _AV_SYNC_MODE_E mode) override;
  int SetDecoderUdpBufferSize(uint8_t index, int size) override;
  int SetDecoderDemuxBufferSize(uint8_t index, int size) override;
  int SetDecoderAudioBufferSize(uint8_t index, int size) override;
  int SetDecoderVideoBufferSize(uint8_t index, int size) override;
  bool ClearBuffer() override;
  // 0 when applied (or nothing changed); otherwise the failed step's code, never 0.
  uint16_t UpdateProgSettings() override;
  bool Subscribe(const XP::CFunctor<void(DecoderEvents_e)>& handler) override;
  bool RaiseEvent(DecoderEvents_e event) override;
  bool Unsubscribe(const XP::CFunctor<void(DecoderEvents_e)>& handler) override;
  _AV_SYNC_MODE_E DecoderSyncModeToAvSyncMode(DecoderSyncMode_e mode) override;

  int GetProgSettings(_AV_SETTING_S* settings);

  bool Start() override;
  bool Stop() override;

  // The library's codec values for the link's codec codes.
  static uint32_t VideoTypeToCodec(VideoType_e type, const char** text = nullptr);
  static uint32_t AudioTypeToCodec(AudioType_e type, const char** text = nullptr);

 private:
  static const unsigned kPidListSize = 4;

  // Takes the library's record as the current settings; false (logged) when it fails.
  bool LoadCurrent(const char* function);
  bool Apply();

  log4cpp::Category& m_Log;
  std::vector<uint16_t> m_AudioPids;
  std::vector<uint16_t> m_SubtitlePids;
  uint16_t m_VideoPid;
  uint16_t m_PcrPid;
  uint16_t m_TeletextPid;
  uint32_t m_Player;
  _AV_SETTING_S m_Current;
  _AV_SETTING_S m_Applied;
  bool m_Changed;
};
