// The video output adapter: the display's output format and rate, and the video window's
// aspect. Threads: "poller" only; no lock.
#pragma once

#include <log4cpp/Category.hh>

#include <cstdint>

#include "CUncopyable.h"
#include "IDecoderControl.h"
#include "IDecoderEventSource.h"
#include "IVideoOutput.h"

// Sets the display's format and rate and the video window's aspect through two library handles,
// and remembers what was accepted. The owner bonds both handles, then calls SetFormat; GetFormat
// reads back the members it filled. The handles are plain numbers that the destructor does not
// release.
class HisiVideoOutput : public IVideoOutput,
                        public IDecoderEventSource,
                        public IDecoderControl,
                        private XP::CUncopyable {
 public:
  HisiVideoOutput();
  ~HisiVideoOutput() override;

  void BondOutHandle(uint32_t display);
  void BondWindowHandle(uint32_t window);

  // True when the display took the format; a window failure is only logged. compositeStd matters
  // for interlaced 720 alone.
  bool SetFormat(unsigned width, unsigned height, VideoScanType_e scan, VideoFrameRate_e rate,
                 VideoAspectRatio_e aspect, _VOUT_FORMAT_E compositeStd) override;
  bool SetRasterColor(RasterColor_e color) override;
  bool SetRasterMode(RasterMode_e mode) override;
  bool GetFormat(unsigned& width, unsigned& height, VideoScanType_e& scan, VideoFrameRate_e& rate,
                 VideoAspectRatio_e& aspect) const override;
  bool SetColourSpace(ColourSpace space) override;
  bool SetAspectRatio(VideoAspectRatio_e aspect) override;
  bool SetDisplayMode(SdDisplayMode_e mode) override;
  bool SetDisplayMode(HdDisplayMode_e mode) override;
  bool SetCvbsState(bool on) override;
  bool SetLatency(int latency) override;

  bool Subscribe(const XP::CFunctor<void(DecoderEvents_e)>& handler) override;
  bool Unsubscribe(const XP::CFunctor<void(DecoderEvents_e)>& handler) override;
  bool Start() override;
  bool Stop() override;

 private:
  log4cpp::Category& m_Log;
  uint32_t m_Width;
  uint32_t m_Height;
  uint32_t m_Scan;
  uint32_t m_Rate;
  // Stored when either the display or the window call succeeds, so it can be newer than the four
  // values above.
  uint32_t m_Aspect;
  uint32_t m_Display;
  uint32_t m_Window;
};
