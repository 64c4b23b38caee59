// The model's feature table: which of the 21 features the model supports, each one's
// default-enable flag, and the audio decoder and SDI audio group counts, loaded from the
// base-features file of the software image (named by the discovery file).
// Threads: loaded on the server's start-up thread and read there; no lock.
#pragma once

#include <string>

#include <log4cpp/Category.hh>

class CFeatureInfo {
 public:
  enum Feature_e {
    FEATURE_NONE = 0,
    FEATURE_HDMI_OUTPUT = 1,
    FEATURE_CVBS_OUTPUT = 2,
    FEATURE_SDI_OUTPUT = 3,
    FEATURE_IP_OUTPUT = 4,
    FEATURE_RESERVED_5 = 5,
    FEATURE_UDP_INPUT = 6,
    FEATURE_RTMP_INPUT = 7,
    FEATURE_HLS_INPUT = 8,
    FEATURE_RTSP_INPUT = 9,
    FEATURE_SRT_INPUT = 10,
    FEATURE_ZIXI_INPUT = 11,
    FEATURE_MPEG2_DECODING = 12,
    FEATURE_H264_DECODING = 13,
    FEATURE_HEVC_DECODING = 14,
    FEATURE_MPEG1L2_DECODING = 15,
    FEATURE_AAC_DECODING = 16,
    FEATURE_AC3_DECODING = 17,
    FEATURE_UHD4K_DECODING = 18,
    FEATURE_PLAYBACK_AND_RECORDING = 19,
    FEATURE_WRB_INPUT = 20,
    FEATURE_COUNT = 21
  };

  enum FeatureState_e { Supported = 0, Unsupported = 1 };

  // Key names of the base-features file.
  static constexpr const char* BASE_FEATURES = "BaseFeatures";
  static constexpr const char* FEATURE = "Feature_e";
  static constexpr const char* SUPPORT_STATE = "SupportState";
  static constexpr const char* DEFAULT_STATE = "DefaultState";
  static constexpr const char* AUDIO_FEATURES = "AudioFeatures";
  static constexpr const char* AUDIO_DECODE_COUNT = "AudioDecodeCount";
  static constexpr const char* AUDIO_SDI_GROUP_COUNT = "AudioSdiGroupCount";

  CFeatureInfo();
  CFeatureInfo(const CFeatureInfo&) = delete;
  CFeatureInfo& operator=(const CFeatureInfo&) = delete;

  // Loads the discovery file, then the base-features file it names.
  void DetermineBaseFeatures();

  // A value outside the table answers Unsupported / false.
  FeatureState_e GetFeatureState(const Feature_e& feature) const;
  bool GetFeatureDefState(const Feature_e& feature) const;
  unsigned GetAudioDecodeCount() const { return m_AudioDecodeCount; }
  unsigned GetAudioSdiGroupCount() const { return m_AudioSdiGroupCount; }

 private:
  log4cpp::Category& m_Log;
  FeatureState_e m_States[FEATURE_COUNT];
  bool m_DefaultEnabled[FEATURE_COUNT];
  unsigned m_AudioDecodeCount;
  unsigned m_AudioSdiGroupCount;
};
