// The A/V library as a whole: playback start, upgrade.
#pragma once

class IDecoderChip {
 public:
  virtual ~IDecoderChip() {}
  virtual bool Initialize() = 0;
  virtual bool Reset() = 0;
  virtual bool CommitConfig() = 0;
  virtual bool Upgrade() = 0;
};
