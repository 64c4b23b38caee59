// The caption decoder: NTSC (line 21) or DTV mode, overlay and line-21 VBI insertion.
#pragma once

#include "AvTypes.h"

class IClosedCaption {
 public:
  virtual ~IClosedCaption() {}
  virtual int Initialize() = 0;
  virtual int Deinitialize() = 0;
  virtual bool SetVbiLine21CcState(bool on) = 0;
  virtual bool SetOverlayCc(OverlayCcType_e type, OverlayNtscCcType_e dataType) = 0;
  virtual bool SetOverlayCc(OverlayCcType_e type, OverlayDtvCcType_e dataType) = 0;
  virtual bool SetOverlayCcState(bool on) = 0;
};
