// The decoded video and the service: PIDs, name, codec, raster, profile, level, chroma, the
// output's current format, sent on change. It also reacts: a new decoded raster in automatic
// format mode marks the video output dirty and schedules a configuration pass, and a filling
// input buffer restarts the player.
#pragma once

#include <log4cpp/Category.hh>

#include <cstdint>
#include <string>

#include "AvTypes.h"
#include "IDemux.h"
#include "IVideoDecoder.h"
#include "IVideoOutput.h"
#include "OutputTypes.h"
#include "StatusProcessor.h"
#include "VideoOutputFormatGenerator.h"

class ConfigManager;
class OutputManager;

struct StatusItems_t {
  uint16_t videoPid;
  std::string serviceName;
  uint16_t serviceNumber;
  VideoStatusType_e codec;
  SyncStatus_e videoSyncStatus;
  Status_e decodeStatus;
  uint32_t width;
  uint32_t height;
  VideoAspectRatio_e aspectRatio;
  VideoFrameRate_e frameRate;
  VideoScanType_e scanType;
  VideoProfile_e profile;
  VideoLevel_e level;
  uint32_t decodeFailureReason;
  VideoChromaFormat_e chromaFormat;
  uint32_t bitRate;
  uint32_t frameCount;
  ChromaBitDepth_e bitDepth;
  uint32_t currentOutputFormat;
  VideoResolutionType_e resolutionType;
  Status_e pcrDiscontinuityStatus;
  Status_e autoFormatStatus;
};

class VideoStatusProcessor : public StatusProcessor {
 public:
  VideoStatusProcessor(HisiAvOpSender& sender, ConfigManager& config, OutputManager& output,
                       IVideoDecoder& decoder, IVideoOutput& videoOutput, IDemux& demux);
  bool Process(bool force) override;
  void Clear() override;

 private:
  // The output's current format id and (when wanted) its raster.
  uint32_t CurrentOutputFormat(unsigned& width, unsigned& height, VideoScanType_e& scan, VideoFrameRate_e& rate,
                               VideoAspectRatio_e& aspect) const;
  void UpdateDecodeStatus(StatusItems_t& now);
  void CheckFormatChange(const StatusItems_t& now);
  bool Send(const StatusItems_t& now, bool sendName, bool force);

  log4cpp::Category& m_Log;
  ConfigManager& m_Config;
  OutputManager& m_Output;
  IVideoDecoder& m_Decoder;
  IVideoOutput& m_VideoOutput;
  IDemux& m_Demux;
  VideoOutputFormatGenerator m_Formats;
  StatusItems_t m_Stored;
};
