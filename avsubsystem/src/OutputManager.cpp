/*
 * Turns stored output settings into calls on the video, audio and caption adapters. Values pass
 * through setters that check the index, and in part the value, before they store anything, so a
 * refused call leaves the group and its dirty flag as they were. ApplySettings later reads the
 * stored groups. The video path first works out a raster, from the manual format id or from the
 * decoder, and sends it only if it maps to a known video mode. The digital audio mode skips this
 * store and goes to the adapter at once.
 */
#include "OutputManager.h"

#include "vidformat/UhdVidFormat.h"
#include "UhdVidFormatHelper.h"

namespace {

// The link's raster enumerations from a format id: its scan kinds 0, 1, 2 are 1, 2, 3 here,
// its frame rates share the numbers, and of its aspects only 4:3 and 16:9 have one.
void DecodeFormatId(uint32_t id, unsigned& width, unsigned& height, VideoScanType_e& scan, VideoFrameRate_e& rate,
                    VideoAspectRatio_e& aspect) {
  const UhdVidFormat format(id);
  width = format.GetWidth();
  height = format.GetHeight();
  // A field holding no scan kind reads as unknown.
  const int kind = static_cast<int>(format.GetScanType()) + 1;
  // The sum may exceed the last known kind: a field of 3 gives 4, which is above
  // VIDEO_SCAN_SEGMENTED and must not be cast to the enumeration.
  scan = kind <= VIDEO_SCAN_SEGMENTED ? static_cast<VideoScanType_e>(kind) : VIDEO_SCAN_UNKNOWN;
  rate = static_cast<VideoFrameRate_e>(format.GetFrameRate());
  switch (format.GetAspectRatio()) {
    case VideoFormatBase::AR_4X3: aspect = VIDEO_ASPECT_4_3; break;
    case VideoFormatBase::AR_16X9: aspect = VIDEO_ASPECT_16_9; break;
    default: aspect = VIDEO_ASPECT_UNKNOWN; break;
  }
}

}  // namespace

// Each vector gets one zeroed element, so 0 is the only valid index and no group starts dirty. A
// zero format mode is not manual, so the output follows the decoder until told otherwise. A forced
// apply before any setter therefore mutes the analogue audio, sets its level to 0 and turns both
// caption kinds off. The adapters are held by reference and must outlive this object.
OutputManager::OutputManager(IVideoDecoder& videoDecoder, IVideoOutput& videoOutput, IAudioOutput& audioOutput,
                             IDecoderChip& decoderChip, IClosedCaption& closedCaption, IDemux& demux)
    : m_Log(log4cpp::Category::getInstance("hisiav.outputmanager")),
      m_VideoDecoder(videoDecoder),
      m_VideoOutput(videoOutput),
      m_AudioOutput(audioOutput),
      m_DecoderChip(decoderChip),
      m_ClosedCaption(closedCaption),
      m_Demux(demux),
      m_OutDecodeStatus(STATUS_YES),
      m_VideoSettings(1, VideoSettings_t()),
      m_AudioSettings(1, AudioSettings_t()),
      m_CcSettings(),
      m_AspectSettings(1, AspectRatioSettings_t()) {}

// The caller passes the size of the vector it is about to index, because the video, audio and
// aspect groups are separate vectors. It has to run before the access, since operator[] makes no
// check of its own.
bool OutputManager::ValidIndex(size_t index, size_t count, const char* function) {
  if (index < count) return true;
  m_Log.error("%s: output index %zu is not valid", function, index);
  return false;
}

// The constant false lets a setter log and refuse in a single return statement.
bool OutputManager::Reject(const char* function, int value) {
  m_Log.error("%s: input parameter %d is not valid", function, value);
  return false;
}

bool OutputManager::SetVideoOutDecodeStatus(Status_e status) {
  m_OutDecodeStatus = status;
  return true;
}

// The mode is stored unchecked; DetermineOutputFormat compares it with FORMAT_MODE_MANUAL only.
// Mode and format id are stored apart, so they may arrive in either order before the next apply.
bool OutputManager::SetVideoFormatMode(size_t index, FormatMode_e mode) {
  if (!ValidIndex(index, m_VideoSettings.size(), "SetVideoFormatMode")) return false;
  m_VideoSettings[index].formatMode = mode;
  m_VideoSettings[index].dirty = true;
  return true;
}

// Both vectors are checked before the first write, so a bad index cannot leave the format changed
// without the aspect group being marked. The id is not validated here; an unusable one shows up in
// ApplyVideoFormat, when no video mode matches it.
bool OutputManager::SetVideoFormat(size_t index, uint32_t formatId) {
  if (!ValidIndex(index, m_VideoSettings.size(), "SetVideoFormat") ||
      !ValidIndex(index, m_AspectSettings.size(), "SetVideoFormat"))
    return false;
  m_VideoSettings[index].manualFormat = formatId;
  m_VideoSettings[index].dirty = true;
  m_AspectSettings[index].dirty = true;
  return true;
}

// The choice matters only while the output raster is 720x480 interlaced; ApplyVideoFormat ignores
// it for other rasters, but it stays stored for a later change of format.
bool OutputManager::SetComposite525Std(size_t index, Composite525_e standard) {
  const char* const function = "bool OutputManager::SetComposite525Std(size_t, Composite525_e)";
  if (!ValidIndex(index, m_VideoSettings.size(), function)) return false;
  if (standard != COMPOSITE_525_NTSC && standard != COMPOSITE_525_NTSC_J) return Reject(function, standard);
  m_VideoSettings[index].composite525 = standard;
  m_VideoSettings[index].dirty = true;
  return true;
}

// The counterpart for 720x576 interlaced, kept beside the 525-line choice so that switching
// between the two rasters needs no new setting.
bool OutputManager::SetComposite625Std(size_t index, Composite625_e standard) {
  const char* const function = "bool OutputManager::SetComposite625Std(size_t, Composite625_e)";
  if (!ValidIndex(index, m_VideoSettings.size(), function)) return false;
  if (standard != COMPOSITE_625_PAL && standard != COMPOSITE_625_PAL_N) return Reject(function, standard);
  m_VideoSettings[index].composite625 = standard;
  m_VideoSettings[index].dirty = true;
  return true;
}

// The link's 1 (off) and 2 (on) become a bool, so 0 or 3 is refused instead of being read as off.
// ApplyAudio inverts the stored value, because the adapter expects a mute flag.
bool OutputManager::SetAnalogAudioState(size_t index, AnalogAudio_e state) {
  const char* const function = "bool OutputManager::SetAnalogAudioState(size_t, AnalogAudio_e)";
  if (!ValidIndex(index, m_AudioSettings.size(), function)) return false;
  if (state != ANALOG_AUDIO_OFF && state != ANALOG_AUDIO_ON) return Reject(function, state);
  m_AudioSettings[index].analogOn = state == ANALOG_AUDIO_ON;
  m_AudioSettings[index].dirty = true;
  return true;
}

// Both limits are included: -60 and 10 are stored, while -61 and 11 are logged and the former
// level stays.
bool OutputManager::SetAnalogAudioLevelGain(size_t index, int8_t dBv) {
  if (!ValidIndex(index, m_AudioSettings.size(), "SetAnalogAudioLevelGain")) return false;
  if (dBv < kMinAnalogLevel || dBv > kMaxAnalogLevel) {
    m_Log.error("Set analog audio volume with invalid value: %d dBv.", dBv);
    return false;
  }
  m_AudioSettings[index].analogLevel = dBv;
  m_AudioSettings[index].dirty = true;
  return true;
}

// Here 1 means on and 2 means off, the reverse of AnalogAudio_e, so the two enumerations must not
// be interchanged. There is a single caption group, hence no index.
bool OutputManager::SetCompositeLine21Cc(Enable_e state) {
  if (state != ENABLE_ON && state != ENABLE_OFF)
    return Reject("bool OutputManager::SetCompositeLine21Cc(Enable_e)", state);
  m_CcSettings.line21Enabled = state == ENABLE_ON;
  m_CcSettings.dirty = true;
  return true;
}

// Selects which of the two stored data types ApplyClosedCaptions sends. Each keeps its own field,
// so changing the type does not lose the other's selection.
bool OutputManager::SetOverlayCcType(OverlayCcType_e type) {
  if (type != OVERLAY_CC_NTSC && type != OVERLAY_CC_DTV)
    return Reject("bool OutputManager::SetOverlayCcType(OverlayCcType_e)", type);
  m_CcSettings.overlayType = type;
  m_CcSettings.dirty = true;
  return true;
}

// The range test accepts every number between the two ends, so it relies on the enumerators being
// consecutive. The DTV setter below relies on the same.
bool OutputManager::SetOverlayNtscCcDataType(OverlayNtscCcType_e type) {
  if (type < OVERLAY_NTSC_CC1 || type > OVERLAY_NTSC_CC4)
    return Reject("bool OutputManager::SetOverlayNtscCcDataType(OverlayNtscCcType_e)", type);
  m_CcSettings.ntscDataType = type;
  m_CcSettings.dirty = true;
  return true;
}

bool OutputManager::SetOverlayDtvCcDataType(OverlayDtvCcType_e type) {
  if (type < OVERLAY_DTV_SERVICE1 || type > OVERLAY_DTV_SERVICE6)
    return Reject("bool OutputManager::SetOverlayDtvCcDataType(OverlayDtvCcType_e)", type);
  m_CcSettings.dtvDataType = type;
  m_CcSettings.dirty = true;
  return true;
}

bool OutputManager::SetOverlayCcState(Enable_e state) {
  if (state != ENABLE_ON && state != ENABLE_OFF) return Reject("bool OutputManager::SetOverlayCcState(Enable_e)", state);
  m_CcSettings.overlayEnabled = state == ENABLE_ON;
  m_CcSettings.dirty = true;
  return true;
}

// The raster settings share the video group's dirty flag, so a change here also makes the next
// ApplySettings run the format apply.
bool OutputManager::SetRasterMode(size_t index, RasterMode_e mode) {
  if (!ValidIndex(index, m_VideoSettings.size(), "SetRasterMode")) return false;
  m_VideoSettings[index].rasterMode = mode;
  m_VideoSettings[index].dirty = true;
  return true;
}

bool OutputManager::SetRasterColor(size_t index, RasterColor_e color) {
  if (!ValidIndex(index, m_VideoSettings.size(), "SetRasterColor")) return false;
  m_VideoSettings[index].rasterColor = color;
  m_VideoSettings[index].dirty = true;
  return true;
}

// Used when a 4:3 source is shown on a 16:9 output; the SD mode below covers the opposite case.
bool OutputManager::SetHDAspectRatioMode(size_t index, HdDisplayMode_e mode) {
  if (!ValidIndex(index, m_AspectSettings.size(), "SetHDAspectRatioMode")) return false;
  m_AspectSettings[index].hdDisplayMode = mode;
  m_AspectSettings[index].dirty = true;
  return true;
}

bool OutputManager::SetSDAspectRatioMode(size_t index, SdDisplayMode_e mode) {
  if (!ValidIndex(index, m_AspectSettings.size(), "SetSDAspectRatioMode")) return false;
  m_AspectSettings[index].sdDisplayMode = mode;
  m_AspectSettings[index].dirty = true;
  return true;
}

// Both conversions are refused whatever the arguments, so the conversion fields keep their initial
// zero, ASPECT_CONVERSION_NONE.
bool OutputManager::SetHDAspectRatioConversion(size_t, AspectRatioConversion_e) { return false; }
bool OutputManager::SetSDAspectRatioConversion(size_t, AspectRatioConversion_e) { return false; }

// Marks the group without changing a value, so that an unforced ApplySettings sends the stored
// settings again.
void OutputManager::SetVideoDirty(size_t index) {
  if (ValidIndex(index, m_VideoSettings.size(), "SetVideoDirty")) m_VideoSettings[index].dirty = true;
}

void OutputManager::SetAudioDirty(size_t index) {
  if (ValidIndex(index, m_AudioSettings.size(), "SetAudioDirty")) m_AudioSettings[index].dirty = true;
}

void OutputManager::SetClosedCaptionDirty() { m_CcSettings.dirty = true; }

void OutputManager::SetAspectRatioDirty(size_t index) {
  if (ValidIndex(index, m_AspectSettings.size(), "SetAspectRatioDirty")) m_AspectSettings[index].dirty = true;
}

// A bad index gives 0, which is neither automatic nor manual, and logs nothing.
FormatMode_e OutputManager::GetFormatMode(size_t index) const {
  return index < m_VideoSettings.size() ? m_VideoSettings[index].formatMode : FormatMode_e();
}

// The result 0 is ambiguous: it stands for a bad index as well as for a format that was never set.
uint32_t OutputManager::GetVideoFormat(size_t index) const {
  return index < m_VideoSettings.size() ? m_VideoSettings[index].manualFormat : 0;
}

// Any number outside the enumeration, such as 0 or 7, falls back to PCM together with
// AUDIO_DIGITAL_PCM itself.
_AOUT_DIGITAL_OUTPUT_MODE_E OutputManager::AudioDigitalModeToAvDigitalMode(AudioDigitalMode_e mode) {
  switch (mode) {
    case AUDIO_DIGITAL_PASSTHROUGH: return AOUT_DIGITAL_MODE_PASSTHROUGH;
    case AUDIO_DIGITAL_AUTO: return AOUT_DIGITAL_MODE_AUTO;
    default: return AOUT_DIGITAL_MODE_PCM;
  }
}

// The number is cast unchecked to the audio library's own mode, so it must already be in that
// numbering and not in that of AudioDigitalMode_e.
int OutputManager::SetHdmiSetDigitalMode(uint8_t mode) {
  return m_AudioOutput.SetDigitalMode(m_AudioOutput.GetHdmiAvplayIndex(), AOUT_DEVICE_HDMI,
                                      static_cast<_AOUT_DIGITAL_OUTPUT_MODE_E>(mode));
}

bool OutputManager::ApplySettings(bool force) {
  bool applied = false;
  for (VideoSettings_t& video : m_VideoSettings) {
    // The apply call stands left of the || on purpose: the other way round, an earlier success
    // would short-circuit it and the group would not be sent.
    if (video.dirty || force) applied = ApplyVideoFormat() || applied;
    video.dirty = false;
  }
  for (AudioSettings_t& audio : m_AudioSettings) {
    if (audio.dirty || force) applied = ApplyAudio(audio) || applied;
    audio.dirty = false;
  }
  if (m_CcSettings.dirty || force) applied = ApplyClosedCaptions() || applied;
  m_CcSettings.dirty = false;
  return applied;
}

// On false the output arguments hold incomplete values and must not be used. The manual branch
// does not consult the decoder and so cannot fail here.
bool OutputManager::DetermineOutputFormat(unsigned& width, unsigned& height, VideoScanType_e& scan,
                                          VideoFrameRate_e& rate, VideoAspectRatio_e& aspect) {
  const VideoSettings_t& video = m_VideoSettings[0];
  if (video.formatMode == FORMAT_MODE_MANUAL) {
    DecodeFormatId(video.manualFormat, width, height, scan, rate, aspect);
    m_Log.debug("%s Manual width[%d]-height[%d]-scanType[%d]-frameRate[%d]", __PRETTY_FUNCTION__, width, height,
                static_cast<int>(scan), static_cast<int>(rate));
  } else {
    // Cleared first, so that a decoder which writes nothing is recognised below as having no
    // raster. An unknown scan or aspect alone does not count as missing.
    width = height = 0;
    scan = VIDEO_SCAN_UNKNOWN;
    rate = VIDEO_FRAME_RATE_UNKNOWN;
    aspect = VIDEO_ASPECT_UNKNOWN;
    m_VideoDecoder.GetFormat(width, height, scan, rate, aspect);
    m_Log.debug("%s Auto width[%d]-height[%d]-scanType[%d]-frameRate[%d]", __PRETTY_FUNCTION__, width, height,
                static_cast<int>(scan), static_cast<int>(rate));
    if (width == 0 || height == 0 || rate == VIDEO_FRAME_RATE_UNKNOWN) {
      m_Log.debug("%s() Decoder is not initialized return false", __FUNCTION__);
      return false;
    }
  }
  // Height comes before width here and in getVideoMode, unlike in the rest of this class; both are
  // unsigned, so a swap would still compile.
  GetValidScalerSettings(height, width, scan, rate, aspect, 0);
  return true;
}

bool OutputManager::ApplyVideoFormat() {
  unsigned width = 0, height = 0;
  // These may stay uninitialised because both branches of DetermineOutputFormat write them before
  // anything reads them.
  VideoScanType_e scan;
  VideoFrameRate_e rate;
  VideoAspectRatio_e aspect;
  if (!DetermineOutputFormat(width, height, scan, rate, aspect)) return false;
  // Checked before the output is touched, so a raster without a video mode leaves the current
  // output format in place.
  if (getVideoMode(height, width, scan, rate, aspect, 0) == kInvalidVideoMode) {
    m_Log.error("%s video mode is not valid", __FUNCTION__);
    return false;
  }
  const VideoSettings_t& video = m_VideoSettings[0];
  // The adapter takes a composite standard with every raster, so NTSC serves as the filler for the
  // others, such as 1920x1080. For 720x576 interlaced, a stored COMPOSITE_625_PAL gives PAL and
  // any other value PAL_N.
  _VOUT_FORMAT_E composite = VOUT_FORMAT_NTSC;
  if (width == 720 && height == 480 && scan == VIDEO_SCAN_INTERLACED)
    composite = video.composite525 == COMPOSITE_525_NTSC ? VOUT_FORMAT_NTSC : VOUT_FORMAT_NTSC_J;
  else if (width == 720 && height == 576 && scan == VIDEO_SCAN_INTERLACED)
    composite = video.composite625 == COMPOSITE_625_PAL ? VOUT_FORMAT_PAL : VOUT_FORMAT_PAL_N;
  m_VideoOutput.SetFormat(width, height, scan, rate, aspect, composite);
  return false;
}

// Both results are taken before they are combined, so a failed mute does not keep the level from
// being sent.
bool OutputManager::ApplyAudio(AudioSettings_t& settings) {
  const bool muted = m_AudioOutput.SetMute(!settings.analogOn);
  const bool levelled = m_AudioOutput.SetAnalogVolume(settings.analogLevel);
  return muted && levelled;
}

bool OutputManager::ApplyClosedCaptions() {
  bool ok = true;
  if (!m_CcSettings.overlayEnabled) {
    ok = m_ClosedCaption.SetOverlayCcState(false);
  } else {
    if (m_CcSettings.overlayType == OVERLAY_CC_NTSC)
      ok = m_ClosedCaption.SetOverlayCc(OVERLAY_CC_NTSC, m_CcSettings.ntscDataType);
    else if (m_CcSettings.overlayType == OVERLAY_CC_DTV)
      ok = m_ClosedCaption.SetOverlayCc(OVERLAY_CC_DTV, m_CcSettings.dtvDataType);
    ok = m_ClosedCaption.SetOverlayCcState(true) && ok;
  }
  return m_ClosedCaption.SetVbiLine21CcState(m_CcSettings.line21Enabled) && ok;
}

bool OutputManager::ApplyVideoRasterGroupSetting(size_t index) {
  if (!ValidIndex(index, m_VideoSettings.size(), "ApplyVideoRasterGroupSetting")) return false;
  const bool mode = m_VideoOutput.SetRasterMode(m_VideoSettings[index].rasterMode);
  return m_VideoOutput.SetRasterColor(m_VideoSettings[index].rasterColor) && mode;
}

// BT.2020 needs both dimensions to reach the limit: 3840x2160 gets it, 1920x1080 gets BT.709.
bool OutputManager::ApplyVideoColorSpaceSetting(size_t index) {
  if (!ValidIndex(index, m_VideoSettings.size(), "ApplyVideoColorSpaceSetting")) return false;
  unsigned width = 0, height = 0;
  VideoScanType_e scan;
  VideoFrameRate_e rate;
  VideoAspectRatio_e aspect;
  if (!DetermineOutputFormat(width, height, scan, rate, aspect)) return false;
  return m_VideoOutput.SetColourSpace(width < 3840 || height < 2160 ? COLOUR_SPACE_BT709 : COLOUR_SPACE_BT2020);
}

bool OutputManager::ApplyAspectRatioSettings(bool force) {
  bool ok = true;
  for (AspectRatioSettings_t& settings : m_AspectSettings) {
    if (!settings.dirty && !force) continue;
    unsigned width = 0, height = 0;
    VideoScanType_e scan = VIDEO_SCAN_UNKNOWN;
    VideoFrameRate_e rate = VIDEO_FRAME_RATE_UNKNOWN;
    VideoAspectRatio_e source = VIDEO_ASPECT_UNKNOWN, output = VIDEO_ASPECT_UNKNOWN;
    // The second call reuses the size, scan and rate variables, as only the two aspects matter
    // here; these need separate variables to be compared.
    m_VideoDecoder.GetFormat(width, height, scan, rate, source);
    m_VideoOutput.GetFormat(width, height, scan, rate, output);
    ok = m_VideoOutput.SetAspectRatio(output) && ok;
    // The display mode is sent only for a 4:3 and 16:9 mismatch. Equal or unknown aspects leave it
    // untouched, and with no group to handle the result is true.
    if (source == VIDEO_ASPECT_4_3 && output == VIDEO_ASPECT_16_9)
      ok = m_VideoOutput.SetDisplayMode(settings.hdDisplayMode) && ok;
    else if (source == VIDEO_ASPECT_16_9 && output == VIDEO_ASPECT_4_3)
      ok = m_VideoOutput.SetDisplayMode(settings.sdDisplayMode) && ok;
  }
  return ok;
}

// The answer rests on the order of the video mode numbers, where those below kFirstHdVideoMode
// count as UHD. False may also mean that the decoder has no raster yet.
bool OutputManager::IsUHDFormat() {
  unsigned width = 0, height = 0;
  VideoScanType_e scan;
  VideoFrameRate_e rate;
  VideoAspectRatio_e aspect;
  if (!DetermineOutputFormat(width, height, scan, rate, aspect)) return false;
  return getVideoMode(height, width, scan, rate, aspect, 0) < kFirstHdVideoMode;
}
