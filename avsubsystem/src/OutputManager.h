// The output-side settings (video format mode and manual format, composite standards,
// analogue audio, line-21 and overlay captions) kept per group with a dirty flag: setters
// only store and mark, ApplySettings pushes the dirty (or, forced, every) group to the
// adapters. Only the "poller" thread calls it (configuration passes and status polls), so
// there is no lock.
#pragma once

#include <log4cpp/Category.hh>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "AvTypes.h"
#include "CUncopyable.h"
#include "IAudioOutput.h"
#include "IClosedCaption.h"
#include "IDecoderChip.h"
#include "IDemux.h"
#include "IVideoDecoder.h"
#include "IVideoOutput.h"
#include "OutputTypes.h"

class OutputManager : private XP::CUncopyable {
 public:
  struct VideoSettings_t {
    bool dirty;
    FormatMode_e formatMode;
    uint32_t manualFormat;
    RasterMode_e rasterMode;
    RasterColor_e rasterColor;
    Composite525_e composite525;
    Composite625_e composite625;
  };
  struct AudioSettings_t {
    bool dirty;
    bool analogOn;
    int32_t analogLevel;  // dBv, -60 to +10
  };
  struct ClosedCaptionSettings_t {
    bool dirty;
    bool line21Enabled;
    OverlayCcType_e overlayType;
    OverlayNtscCcType_e ntscDataType;
    OverlayDtvCcType_e dtvDataType;
    bool overlayEnabled;
  };
  struct AspectRatioSettings_t {
    bool dirty;
    AspectRatioConversion_e hdConversion;
    HdDisplayMode_e hdDisplayMode;
    AspectRatioConversion_e sdConversion;
    SdDisplayMode_e sdDisplayMode;
  };

  static constexpr int kMinAnalogLevel = -60;
  static constexpr int kMaxAnalogLevel = 10;

  OutputManager(IVideoDecoder& videoDecoder, IVideoOutput& videoOutput, IAudioOutput& audioOutput,
                IDecoderChip& decoderChip, IClosedCaption& closedCaption, IDemux& demux);

  bool SetVideoOutDecodeStatus(Status_e status);
  bool SetVideoFormatMode(size_t index, FormatMode_e mode);
  bool SetVideoFormat(size_t index, uint32_t formatId);
  bool SetComposite525Std(size_t index, Composite525_e standard);
  bool SetComposite625Std(size_t index, Composite625_e standard);
  bool SetAnalogAudioState(size_t index, AnalogAudio_e state);
  bool SetAnalogAudioLevelGain(size_t index, int8_t dBv);
  bool SetCompositeLine21Cc(Enable_e state);
  bool SetOverlayCcType(OverlayCcType_e type);
  bool SetOverlayNtscCcDataType(OverlayNtscCcType_e type);
  bool SetOverlayDtvCcDataType(OverlayDtvCcType_e type);
  bool SetOverlayCcState(Enable_e state);
  bool SetRasterMode(size_t index, RasterMode_e mode);
  bool SetRasterColor(size_t index, RasterColor_e color);
  bool SetHDAspectRatioMode(size_t index, HdDisplayMode_e mode);
  bool SetSDAspectRatioMode(size_t index, SdDisplayMode_e mode);
  bool SetHDAspectRatioConversion(size_t index, AspectRatioConversion_e conversion);
  bool SetSDAspectRatioConversion(size_t index, AspectRatioConversion_e conversion);

  void SetVideoDirty(size_t index);
  void SetAudioDirty(size_t index);
  void SetClosedCaptionDirty();
  void SetAspectRatioDirty(size_t index);

  FormatMode_e GetFormatMode(size_t index) const;
  uint32_t GetVideoFormat(size_t index) const;

  static _AOUT_DIGITAL_OUTPUT_MODE_E AudioDigitalModeToAvDigitalMode(AudioDigitalMode_e mode);
  // Applies at once on the HDMI device; the adapter's result.
  int SetHdmiSetDigitalMode(uint8_t mode);

  // Video, audio, then captions; true when any group's apply reported true.
  bool ApplySettings(bool force);

  // Present for the outputs' raster, colour-space and aspect settings; nothing calls them.
  bool ApplyVideoRasterGroupSetting(size_t index);
  bool ApplyVideoColorSpaceSetting(size_t index);
  bool ApplyAspectRatioSettings(bool force);
  bool IsUHDFormat();

  const VideoSettings_t& GetVideoSettings(size_t index) const { return m_VideoSettings.at(index); }
  const AudioSettings_t& GetAudioSettings(size_t index) const { return m_AudioSettings.at(index); }
  const ClosedCaptionSettings_t& GetClosedCaptionSettings() const { return m_CcSettings; }
  const AspectRatioSettings_t& GetAspectRatioSettings(size_t index) const { return m_AspectSettings.at(index); }

 private:
  // The output raster for output 0 (steps 1 and 2 of the video apply); false when the
  // decoder knows no raster yet.
  bool DetermineOutputFormat(unsigned& width, unsigned& height, VideoScanType_e& scan, VideoFrameRate_e& rate,
                             VideoAspectRatio_e& aspect);
  bool ApplyVideoFormat();
  bool ApplyAudio(AudioSettings_t& settings);
  bool ApplyClosedCaptions();
  bool ValidIndex(size_t index, size_t count, const char* function);
  bool Reject(const char* function, int value);

  log4cpp::Category& m_Log;
  IVideoDecoder& m_VideoDecoder;
  IVideoOutput& m_VideoOutput;
  IAudioOutput& m_AudioOutput;
  IDecoderChip& m_DecoderChip;
  IClosedCaption& m_ClosedCaption;
  IDemux& m_Demux;
  Status_e m_OutDecodeStatus;
  std::vector<VideoSettings_t> m_VideoSettings;
  std::vector<AudioSettings_t> m_AudioSettings;
  ClosedCaptionSettings_t m_CcSettings;
  std::vector<AspectRatioSettings_t> m_AspectSettings;
};
