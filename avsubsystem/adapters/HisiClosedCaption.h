// The caption adapter over the library's one caption decoder: start-up in DTV mode, mode
// changes between NTSC (line 21) and DTV, overlay and line-21 VBI switches.
// Threads: Initialize and Deinitialize on the main thread, the rest on "poller"; no lock.
#pragma once

#include <log4cpp/Category.hh>

#include <cstdint>

#include "CUncopyable.h"
#include "IClosedCaption.h"

class HisiClosedCaption : public IClosedCaption, private XP::CUncopyable {
 public:
  HisiClosedCaption();
  // Deinitializes the decoder unless that was done already.
  ~HisiClosedCaption() override;

  int Initialize() override;
  // The first call after Initialize deinitializes the library's decoder; further calls
  // do nothing and return 0.
  int Deinitialize() override;
  bool SetVbiLine21CcState(bool on) override;
  bool SetOverlayCc(OverlayCcType_e type, OverlayNtscCcType_e dataType) override;
  bool SetOverlayCc(OverlayCcType_e type, OverlayDtvCcType_e dataType) override;
  bool SetOverlayCcState(bool on) override;

 private:
  // Re-creates the decoder for the type; true when a step failed.
  bool Reinitialize(OverlayCcType_e type, uint8_t dataType);
  bool SetOverlay(OverlayCcType_e type, uint8_t dataType);

  log4cpp::Category& m_Log;
  bool m_Deinitialized;
};
