// The A/V library as a whole: brings it up in its fixed order, opens the player on the
// internal multicast stream, hands the library's handles to the other adapters, installs
// upgrade packages, and tears everything down in reverse.
// Threads: HisiControlInit and the teardown on the main thread; Initialize and Upgrade on
// "poller"; no lock (the two never overlap).
#pragma once

#include <log4cpp/Category.hh>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "CSharedPtr.h"
#include "CUncopyable.h"
#include "FfAvProbe.h"
#include "HisiAudioDecoder.h"
#include "HisiAudioOutput.h"
#include "HisiClosedCaption.h"
#include "HisiDemux.h"
#include "HisiVideoDecoder.h"
#include "HisiVideoOutput.h"
#include "IDecoderChip.h"

class HisiDecoderChip : public IDecoderChip, private XP::CUncopyable {
 public:
  HisiDecoderChip(HisiDemux& demux, std::vector<XP::CSharedPtr<HisiAudioDecoder> >& audioDecoders,
                  size_t audioDecoderCount, HisiVideoDecoder& videoDecoder, HisiVideoOutput& videoOutput,
                  HisiAudioOutput& audioOutput, HisiClosedCaption& closedCaption, FfAvProbe& probe);
  // Tears the library down (HisiControlDeinit).
  ~HisiDecoderChip() override;

  // 0, or -1 when a step failed (the earlier steps stay done).
  int HisiControlInit();

  bool Initialize() override;
  bool Reset() override;
  bool CommitConfig() override;
  bool Upgrade() override;

  // address in host order; the library's code of av_prepare.
  int SetIpInputParam(uint32_t address, uint16_t port);
  void DisplayStart();

  void SearchProgInfo();
  void SetServiceConfig();
  void SetServiceConfig(_AV_SETTING_S* settings);

 private:
  struct IpInput_t {
    uint32_t address;  // host order
    uint16_t port;
    _AV_IP_INPUT_S input;
  };

  int HisiControlDeinit();

  log4cpp::Category& m_Log;
  HisiDemux& m_Demux;
  std::vector<XP::CSharedPtr<HisiAudioDecoder> >& m_AudioDecoders;
  size_t m_AudioDecoderCount;
  HisiVideoDecoder& m_VideoDecoder;
  HisiVideoOutput& m_VideoOutput;
  HisiAudioOutput& m_AudioOutput;
  HisiClosedCaption& m_ClosedCaption;
  FfAvProbe& m_Probe;

  IpInput_t m_IpInput;
  uint32_t m_Player;
  uint32_t m_Display;
  uint32_t m_Window;
  uint32_t m_AudioOut;
  uint32_t m_Track;
  _AOUT_INIT_ATTR_S m_AoutInitAttr;
  _VOUT_INIT_ATTR_S m_VoutInitAttr;
  _VOUT_CHANNEL_ATTR_S m_ChannelAttr;
  _AV_INIT_ATTR_S m_AvInitAttr;
  _AOUT_OPEN_ATTR_S m_AoutOpenAttr;
  _VOUT_DISPLAY_SETTING_S m_DisplaySettings;
  _AV_CREATE_ATTR_S m_CreateAttr;
  _AV_SETTING_S m_ProgSettings;
};
