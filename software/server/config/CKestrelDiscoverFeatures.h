// Feature availability of the unit: the model's feature table joined to the hardware
// discovery. The server asks it, before creating its control objects, which inputs,
// outputs and decoder functions exist.
// Threads: built on the server's start-up thread, which asks all its questions; no lock.
#pragma once

#include <string>

#include "CFeatureInfo.h"
#include "CKestrelDiscoverHardware.h"
#include "talon/CParam.h"

class CKestrelDiscoverFeatures : public CKestrelDiscoverHardware {
 public:
  // Loads the discovery, configuration, lookup and base-features files and walks the boards.
  CKestrelDiscoverFeatures();
  ~CKestrelDiscoverFeatures() override;

  // Each is true exactly when the feature table marks the feature Supported.
  bool GetHdmiOutputAvail() const;
  bool GetCvbsOutputAvail() const;
  bool GetSdiOutputAvail() const;
  bool GetIpOutputAvail() const;
  bool GetUdpInputAvail() const;
  bool GetRtmpInputAvail() const;
  bool GetHlsInputAvail() const;
  bool GetRtspInputAvail() const;
  bool GetSrtInputAvail() const;
  bool GetZixiInputAvail() const;
  bool GetMpeg2DecodingAvail() const;
  bool GetH264DecodingAvail() const;
  bool GetHevcDecodingAvail() const;
  bool GetMpeg1l2DecodingAvail() const;
  bool GetAacDecodingAvail() const;
  bool GetAc3DecodingAvail() const;
  bool GetUhd4kDecodingAvail() const;
  bool GetPlaybackAndRecordingAvail() const;
  bool GetWrbInputAvail() const;

  // analogCount from the A/V subsystem (0 without one); the others from the feature table.
  void GetAvailableAudioCounts(unsigned& analogCount, unsigned& decodeCount, unsigned& sdiGroupCount) const;
  bool GetDecoderAvail() const;
  bool GetSubsystemAvail(const std::string& description) const;
  Talon::CParam GetUndetectableOptions() const;

  const CFeatureInfo& GetFeatureInfo() const { return m_FeatureInfo; }

 private:
  bool IsSupported(CFeatureInfo::Feature_e feature) const;

  CFeatureInfo m_FeatureInfo;
};
