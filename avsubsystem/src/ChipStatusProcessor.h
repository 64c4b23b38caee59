// The SoC's own items: the reset item on a forced poll and the heartbeat on every poll. Both
// carry 0 (only Clear writes them); the controller reacts to the operation itself.
#pragma once

#include <cstdint>

#include "IDecoderChip.h"
#include "StatusProcessor.h"

class ChipStatusProcessor : public StatusProcessor {
 public:
  ChipStatusProcessor(HisiAvOpSender& sender, IDecoderChip& chip);
  bool Process(bool force) override;
  void Clear() override;

 private:
  IDecoderChip& m_Chip;
  uint32_t m_Reset;
  uint32_t m_HeartBeatCount;
};
