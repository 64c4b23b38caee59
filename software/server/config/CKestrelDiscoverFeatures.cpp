// Feature availability (see CKestrelDiscoverFeatures.h).
#include "CKestrelDiscoverFeatures.h"

// Answers availability questions from two sources: the feature table in m_FeatureInfo and the
// subsystem list inherited from the hardware discovery. Construction order matters: the base class
// loads the configuration and lookup documents, then m_FeatureInfo loads its table, and only then
// does the body call Initialize, which walks the boards and fills the subsystem and device lists.
// The result of Initialize is not kept, so after a failed walk the subsystem questions simply find
// an empty list. The feature questions go through IsSupported and do not depend on the walk.
CKestrelDiscoverFeatures::CKestrelDiscoverFeatures() {
  m_Log.debug("%s", "CKestrelDiscoverFeatures");
  Initialize();
}

CKestrelDiscoverFeatures::~CKestrelDiscoverFeatures() = default;

bool CKestrelDiscoverFeatures::IsSupported(CFeatureInfo::Feature_e feature) const {
  // The table answers Unsupported for a value outside its range, so such a feature is reported as
  // not available.
  return m_FeatureInfo.GetFeatureState(feature) == CFeatureInfo::Supported;
}

bool CKestrelDiscoverFeatures::GetHdmiOutputAvail() const { return IsSupported(CFeatureInfo::FEATURE_HDMI_OUTPUT); }
bool CKestrelDiscoverFeatures::GetCvbsOutputAvail() const { return IsSupported(CFeatureInfo::FEATURE_CVBS_OUTPUT); }
bool CKestrelDiscoverFeatures::GetSdiOutputAvail() const { return IsSupported(CFeatureInfo::FEATURE_SDI_OUTPUT); }
bool CKestrelDiscoverFeatures::GetIpOutputAvail() const { return IsSupported(CFeatureInfo::FEATURE_IP_OUTPUT); }
bool CKestrelDiscoverFeatures::GetUdpInputAvail() const { return IsSupported(CFeatureInfo::FEATURE_UDP_INPUT); }
bool CKestrelDiscoverFeatures::GetRtmpInputAvail() const { return IsSupported(CFeatureInfo::FEATURE_RTMP_INPUT); }
bool CKestrelDiscoverFeatures::GetHlsInputAvail() const { return IsSupported(CFeatureInfo::FEATURE_HLS_INPUT); }
bool CKestrelDiscoverFeatures::GetRtspInputAvail() const { return IsSupported(CFeatureInfo::FEATURE_RTSP_INPUT); }
bool CKestrelDiscoverFeatures::GetSrtInputAvail() const { return IsSupported(CFeatureInfo::FEATURE_SRT_INPUT); }
bool CKestrelDiscoverFeatures::GetZixiInputAvail() const { return IsSupported(CFeatureInfo::FEATURE_ZIXI_INPUT); }
bool CKestrelDiscoverFeatures::GetMpeg2DecodingAvail() const {
  return IsSupported(CFeatureInfo::FEATURE_MPEG2_DECODING);
}
bool CKestrelDiscoverFeatures::GetH264DecodingAvail() const { return IsSupported(CFeatureInfo::FEATURE_H264_DECODING); }
bool CKestrelDiscoverFeatures::GetHevcDecodingAvail() const { return IsSupported(CFeatureInfo::FEATURE_HEVC_DECODING); }
bool CKestrelDiscoverFeatures::GetMpeg1l2DecodingAvail() const {
  return IsSupported(CFeatureInfo::FEATURE_MPEG1L2_DECODING);
}
bool CKestrelDiscoverFeatures::GetAacDecodingAvail() const { return IsSupported(CFeatureInfo::FEATURE_AAC_DECODING); }
bool CKestrelDiscoverFeatures::GetAc3DecodingAvail() const { return IsSupported(CFeatureInfo::FEATURE_AC3_DECODING); }
bool CKestrelDiscoverFeatures::GetUhd4kDecodingAvail() const {
  return IsSupported(CFeatureInfo::FEATURE_UHD4K_DECODING);
}
bool CKestrelDiscoverFeatures::GetPlaybackAndRecordingAvail() const {
  return IsSupported(CFeatureInfo::FEATURE_PLAYBACK_AND_RECORDING);
}
bool CKestrelDiscoverFeatures::GetWrbInputAvail() const { return IsSupported(CFeatureInfo::FEATURE_WRB_INPUT); }

void CKestrelDiscoverFeatures::GetAvailableAudioCounts(unsigned& analogCount, unsigned& decodeCount,
                                                       unsigned& sdiGroupCount) const {
  m_Log.debug("%s", "GetAvailableAudioCounts");
  // GetAudioCounts leaves its argument alone when there is no A/V subsystem, so without this reset
  // the caller's old value would come back as the analog count.
  analogCount = 0;
  GetAudioCounts(analogCount);
  decodeCount = m_FeatureInfo.GetAudioDecodeCount();
  sdiGroupCount = m_FeatureInfo.GetAudioSdiGroupCount();
  m_Log.debug("%s audioSdiGroupCount %u", "GetAvailableAudioCounts", sdiGroupCount);
}

// Asks whether the board walk found the A/V subsystem, not what the feature table says, so it can
// differ from the individual decoding features.
bool CKestrelDiscoverFeatures::GetDecoderAvail() const { return GetSubsystemAvail("HISI_AV"); }

bool CKestrelDiscoverFeatures::GetSubsystemAvail(const std::string& description) const {
  // Compares the whole description, case included, and stops at the first match. The list is built
  // afresh on each call.
  for (const BasicSubsystemInfo& ss : GetBasicSubsystemList())
    if (ss.description == description) return true;
  return false;
}

Talon::CParam CKestrelDiscoverFeatures::GetUndetectableOptions() const {
  return CKestrelDiscoverHardware::GetUndetectableOptions();
}
