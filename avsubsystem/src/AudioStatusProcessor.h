// The decoded audio of each audio decoder (index = decoder number): PID, rates, coding,
// decoding (the frame count moves) and sync, sent on change; a PTS watch that only logs.
#pragma once

#include <log4cpp/Category.hh>

#include <cstdint>
#include <vector>

#include "AvTypes.h"
#include "CSharedPtr.h"
#include "IAudioDecoder.h"
#include "IAudioOutput.h"
#include "IDecoderChip.h"
#include "IDemux.h"
#include "StatusProcessor.h"

struct StatusAudio_t {
  uint64_t pts;
  uint16_t pid;
  uint32_t bitRate;
  uint32_t samplingRate;
  uint32_t bitsPerSample;
  AudioChannelCoding_e channelCoding;
  int8_t dialNorm;
  AudioTypeStatus_e encodedType;
  AudioTypeStatus_e audioType;
  uint32_t frameCount;
  Status_e decoding;
  SyncStatus_e syncStatus;
};

class AudioStatusProcessor : public StatusProcessor {
 public:
  // A PTS step above this (4 s at 90 kHz) is logged.
  static constexpr uint64_t kPtsJumpLimit = 360000;

  AudioStatusProcessor(HisiAvOpSender& sender, std::vector<XP::CSharedPtr<IAudioDecoder> >& decoders,
                       IAudioOutput& output, IDemux& demux, IDecoderChip& chip);
  bool Process(bool force) override;
  void Clear() override;

 private:
  log4cpp::Category& m_Log;
  std::vector<XP::CSharedPtr<IAudioDecoder> >& m_Decoders;
  IAudioOutput& m_Output;
  IDemux& m_Demux;
  IDecoderChip& m_Chip;
  std::vector<StatusAudio_t> m_Stored;
};
