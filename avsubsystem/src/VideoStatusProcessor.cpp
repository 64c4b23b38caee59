/*
 * Polls the demultiplexer, the decoder and the video output into a fresh StatusItems_t, compares
 * it with m_Stored and sends what changed. m_Stored holds the last sent values and also serves as
 * the reference for noticing decode progress and format changes, so both checks must run before
 * Send overwrites it. Process drives the whole sequence and ends with the recovery from an input
 * buffer overflow.
 */
#include "VideoStatusProcessor.h"

#include "ConfigManager.h"
#include "OutputManager.h"
#include "UhdVidFormatHelper.h"
#include "link/LinkItems.h"
#include "vidformat/VideoFormatText.h"

VideoStatusProcessor::VideoStatusProcessor(HisiAvOpSender& sender, ConfigManager& config, OutputManager& output,
                                           IVideoDecoder& decoder, IVideoOutput& videoOutput, IDemux& demux)
    : StatusProcessor(sender),
      m_Log(log4cpp::Category::getInstance("plover.videoStatusProcess")),
      m_Config(config),
      m_Output(output),
      m_Decoder(decoder),
      m_VideoOutput(videoOutput),
      m_Demux(demux),
      m_Stored() {}

// After this the stored values are zero and empty, so the next unforced poll sends only items that
// differ from that.
void VideoStatusProcessor::Clear() { m_Stored = StatusItems_t(); }

uint32_t VideoStatusProcessor::CurrentOutputFormat(unsigned& width, unsigned& height, VideoScanType_e& scan,
                                                   VideoFrameRate_e& rate, VideoAspectRatio_e& aspect) const {
  // The arguments are reset first, so whatever GetFormat does not fill in reads as zero or unknown
  // instead of the caller's uninitialised variables.
  width = height = 0;
  scan = VIDEO_SCAN_UNKNOWN;
  rate = VIDEO_FRAME_RATE_UNKNOWN;
  aspect = VIDEO_ASPECT_UNKNOWN;
  m_VideoOutput.GetFormat(width, height, scan, rate, aspect);
  const UhdVidFormat format(SizeToResolution(height, width), GetUhdScanType(scan), GetUhdAspectRatio(aspect),
                            GetUhdFrameRate(rate));
  return format.GetId();
}

// Decoding counts as running when the frame counter moved since the last poll: 100 then 130 gives
// yes, 130 then 130 gives no. A counter that restarted at a lower value counts as moved too.
void VideoStatusProcessor::UpdateDecodeStatus(StatusItems_t& now) {
  now.frameCount = m_Decoder.GetFrameCount();
  if (now.frameCount == m_Stored.frameCount) {
    now.decodeStatus = STATUS_NO;
  } else {
    now.decodeStatus = STATUS_YES;
    // The counter is stored here because Send does not transmit it and so would not update it.
    m_Stored.frameCount = now.frameCount;
  }
}

// Compares with the values last sent, so a change whose send failed is noticed again on the next
// poll. After a poll with width 0 has been sent, the return of the same raster also counts as a
// change.
void VideoStatusProcessor::CheckFormatChange(const StatusItems_t& now) {
  const bool raster = now.width != m_Stored.width || now.height != m_Stored.height ||
                      now.aspectRatio != m_Stored.aspectRatio;
  // In manual mode the output raster does not follow the input, so a change is only logged and no
  // configuration pass is scheduled.
  if (m_Output.GetFormatMode(0) == FORMAT_MODE_MANUAL) {
    if (raster && now.width != 0)
      m_Log.error("%s %d, %d ,%d", "CheckFormatChange", now.width, now.height, static_cast<int>(now.aspectRatio));
    return;
  }
  if (raster || now.frameRate != m_Stored.frameRate || now.scanType != m_Stored.scanType) {
    // The mark is set before the pass is scheduled, so a pass that starts at once already finds
    // it.
    m_Output.SetVideoDirty(0);
    m_Config.ScheduleConfiguration();
  }
}

bool VideoStatusProcessor::Process(bool force) {
  // Value-initialising the snapshot matters: fields that a path below does not fill go out as zero
  // or empty.
  StatusItems_t now = StatusItems_t();
  now.videoPid = m_Demux.GetPid(ES_TYPE_VIDEO);
  now.serviceNumber = m_Demux.GetServiceId();
  const VideoType_e codec = m_Decoder.GetCodec();
  // The cast passes the decoder's number on unchanged, so both enumerations have to number the
  // codecs alike.
  now.codec = static_cast<VideoStatusType_e>(codec);
  if (codec == VIDEO_TYPE_MPEG2 || codec == VIDEO_TYPE_H264 || codec == VIDEO_TYPE_HEVC) m_Decoder.SetCodec(codec);

  // GetFormat writes through unsigned references, and uint32_t need not be that same type on every
  // platform, hence the locals.
  unsigned width = 0, height = 0;
  m_Decoder.GetFormat(width, height, now.scanType, now.frameRate, now.aspectRatio);
  now.width = width;
  now.height = height;

  unsigned outWidth, outHeight;
  VideoScanType_e outScan;
  VideoFrameRate_e outRate;
  VideoAspectRatio_e outAspect;
  if (width == 0 || height == 0 || now.frameRate == VIDEO_FRAME_RATE_UNKNOWN) {
    // The output keeps its format: no format-change check.
    m_Log.debug("%s(%u) The input source cannot be fully recognized. Keep the last setting",
                "virtual bool VideoStatusProcessor::Process(bool)", 78u);
    now.currentOutputFormat = CurrentOutputFormat(outWidth, outHeight, outScan, outRate, outAspect);
    UpdateDecodeStatus(now);
  } else {
    now.serviceName = m_Decoder.GetServiceName(now.serviceNumber);
    now.profile = m_Decoder.GetProfile();
    now.level = m_Decoder.GetLevel();
    now.decodeFailureReason = m_Decoder.GetDecodeFailureReason();
    now.chromaFormat = m_Decoder.GetChromaFormat();
    now.bitRate = m_Decoder.GetBitrate();
    UpdateDecodeStatus(now);
    now.bitDepth = m_Decoder.GetBitDepth();
    m_Decoder.PrintDecdoerBufferStatus();
    now.currentOutputFormat = CurrentOutputFormat(outWidth, outHeight, outScan, outRate, outAspect);
    // The class comes from the output's height and not from the decoded one: 576 is SD, 720 and
    // 1080 are HD, 2160 is UHD.
    now.resolutionType = outHeight < 720    ? VIDEO_RESOLUTION_SD
                         : outHeight < 2160 ? VIDEO_RESOLUTION_HD
                                            : VIDEO_RESOLUTION_UHD;
    CheckFormatChange(now);
    if (m_Output.GetFormatMode(0) == FORMAT_MODE_AUTO)
      now.autoFormatStatus =
          m_Formats.GetFormat(outHeight, outWidth, outScan, outRate, outAspect).valid ? STATUS_YES : STATUS_NO;
  }

  // An empty name is normally held back, so the controller keeps the previous one while the source
  // is not recognised.
  bool sendName = !now.serviceName.empty();
  // Without a video PID only the identity of the service, the output format and the frame count
  // survive; the codec, raster and decode values go out as zero. The name is then sent even when
  // empty, which clears an old one.
  if (IsNoStream(now.videoPid)) {
    StatusItems_t reset = StatusItems_t();
    reset.videoPid = now.videoPid;
    reset.serviceNumber = now.serviceNumber;
    reset.serviceName = now.serviceName;
    reset.currentOutputFormat = now.currentOutputFormat;
    reset.frameCount = now.frameCount;
    now = reset;
    sendName = true;
  }
  const bool sent = Send(now, sendName, force);

  // The recovery comes after Send and does not affect the result. The buffer is emptied before the
  // program settings and the outputs are applied again.
  if (m_Decoder.IsUdpBuffOverflow()) {
    m_Demux.ClearBuffer();
    m_Demux.UpdateProgSettings();
    m_Output.ApplySettings(false);
  }
  return sent;
}

bool VideoStatusProcessor::Send(const StatusItems_t& now, bool sendName, bool force) {
  StatusItems_t& s = m_Stored;
  // The call stands before "&& ok" in each line, so every item is tried even after an earlier
  // failure; with the operands swapped, the first failure would skip the rest. Items that
  // succeeded are stored, and only the failed ones are still due on the next unforced poll.
  bool ok = true;
  if (sendName) ok = SendNewStatus(AV_OP_SELECTEDSERVICE_SERVICE_NAME, 0, now.serviceName, s.serviceName, force) && ok;
  ok = SendNewStatus(AV_OP_SELECTEDSERVICE_VIDEO_PID, 0, now.videoPid, s.videoPid, force) && ok;
  ok = SendNewStatus(AV_OP_SELECTEDSERVICE_SERVICE_NUM, 0, now.serviceNumber, s.serviceNumber, force) && ok;
  ok = SendNewStatus(AV_OP_SELECTEDSERVICE_VIDEO_TYPE, 0, now.codec, s.codec, force) && ok;
  ok = SendNewStatus(AV_OP_SELECTEDSERVICE_VIDEO_SYNC_STATUS, 0, now.videoSyncStatus, s.videoSyncStatus, force) && ok;
  ok = SendNewStatus(AV_OP_VIDEOOUTPUT_DECODE, 0, now.decodeStatus, s.decodeStatus, force) && ok;
  ok = SendNewStatus(AV_OP_VIDEO_WIDTH, 0, now.width, s.width, force) && ok;
  ok = SendNewStatus(AV_OP_VIDEO_HEIGHT, 0, now.height, s.height, force) && ok;
  ok = SendNewStatus(AV_OP_VIDEO_ASPECT_RATIO, 0, now.aspectRatio, s.aspectRatio, force) && ok;
  ok = SendNewStatus(AV_OP_VIDEO_FRAME_RATE, 0, now.frameRate, s.frameRate, force) && ok;
  ok = SendNewStatus(AV_OP_VIDEO_SCAN_TYPE, 0, now.scanType, s.scanType, force) && ok;
  ok = SendNewStatus(AV_OP_VIDEO_PROFILE, 0, now.profile, s.profile, force) && ok;
  ok = SendNewStatus(AV_OP_VIDEO_LEVEL, 0, now.level, s.level, force) && ok;
  ok = SendNewStatus(AV_OP_VIDEO_INPUT_SUPPORTED, 0, now.decodeFailureReason, s.decodeFailureReason, force) && ok;
  ok = SendNewStatus(AV_OP_VIDEO_CHROMA_FORMAT, 0, now.chromaFormat, s.chromaFormat, force) && ok;
  ok = SendNewStatus(AV_OP_VIDEO_AVERAGE_BITRATE, 0, now.bitRate, s.bitRate, force) && ok;
  ok = SendNewStatus(AV_OP_VIDEO_CHROMA_BIT_DEPTH, 0, now.bitDepth, s.bitDepth, force) && ok;
  ok = SendNewStatus(AV_OP_VIDEOOUTPUT_CURRENT_OUTPUT_FORMAT, 0,
      now.currentOutputFormat, s.currentOutputFormat, force) && ok;
  ok = SendNewStatus(AV_OP_VIDEO_RESOLUTION_TYPE, 0, now.resolutionType, s.resolutionType, force) && ok;
  ok = SendNewStatus(AV_OP_VIDEOOUTPUT_AUTO_FORMAT_STATUS, 0, now.autoFormatStatus, s.autoFormatStatus, force) && ok;
  ok = SendNewStatus(AV_OP_VIDEO_PCR_DISCON_STATUS, 0,
      now.pcrDiscontinuityStatus, s.pcrDiscontinuityStatus, force) && ok;
  return ok;
}
