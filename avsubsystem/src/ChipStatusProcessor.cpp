/*
 * Puts the reset item and then the heartbeat through SendNewStatus.
 */
#include "ChipStatusProcessor.h"

#include "link/HisiSystemOps.h"

ChipStatusProcessor::ChipStatusProcessor(HisiAvOpSender& sender, IDecoderChip& chip)
    : StatusProcessor(sender), m_Chip(chip), m_Reset(0), m_HeartBeatCount(0) {}

bool ChipStatusProcessor::Process(bool force) {
  const bool reset = SendNewStatus<uint32_t>(HISI_OP_RESET, 0, 0, m_Reset, force);
  const uint32_t heartBeat = m_HeartBeatCount;
  // The send stands left of &&, so a failed reset item does not hold back the heartbeat.
  return SendNewStatus(HISI_OP_HEARTBEAT, 0, heartBeat, m_HeartBeatCount, true) && reset;
}

void ChipStatusProcessor::Clear() {
  m_Reset = 0;
  m_HeartBeatCount = 0;
}
