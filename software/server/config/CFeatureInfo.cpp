// The model's feature table (see CFeatureInfo.h).
#include "CFeatureInfo.h"

#include "CKestrelDiscoverHardware.h"
#include "sysenv/SysPath.h"
#include "talon/CParam.h"

// Keeps a support state and a default flag per feature, plus two audio counts, filled from the
// base-features file. The constructor first marks the features Unsupported and not enabled and
// sets both counts to 1, then DetermineBaseFeatures overwrites what the file provides. A missing
// section therefore leaves those starting values in place and logs an error. The getters only read
// the stored result.
CFeatureInfo::CFeatureInfo()
    : m_Log(log4cpp::Category::getInstance("kestrel.feature")), m_AudioDecodeCount(1), m_AudioSdiGroupCount(1) {
  for (unsigned f = 0; f < FEATURE_COUNT; ++f) {
    m_States[f] = Unsupported;
    m_DefaultEnabled[f] = false;
  }
  DetermineBaseFeatures();
}

void CFeatureInfo::DetermineBaseFeatures() {
  Talon::CParam discover;
  discover.DeserializeFile(SysEnv::Path(CKestrelDiscoverHardware::kDiscoverFile));
  Talon::CParam table;
  const std::string path = discover["baseFeaturesFile"].ToString();
  if (!path.empty()) table.DeserializeFile(SysEnv::Path(path));

  if (table.KeyExists(BASE_FEATURES)) {
    // Rows in ascending key order: of two rows for one feature the later key wins.
    const Talon::CParam& rows = table[BASE_FEATURES];
    for (size_t i = 0; i < rows.Length(); ++i) {
      const Talon::CParam& row = rows.At(i);
      const uint32_t f = row[FEATURE].ToUInt32(0);
      // f indexes both arrays, so a row numbered past the table is skipped without a log entry; 20
      // is the highest number accepted.
      if (f >= FEATURE_COUNT) continue;
      const std::string support = row[SUPPORT_STATE].ToString();
      if (support == "Supported")
        m_States[f] = Supported;
      else if (support == "Unsupported")
        m_States[f] = Unsupported;
      else
        m_Log.error("%s Unknown feature state", "DetermineBaseFeatures");
      // Set independently of the support state: a row with an unknown state keeps the feature's
      // earlier state but still updates this flag. Text other than exactly "enable" gives false.
      m_DefaultEnabled[f] = row[DEFAULT_STATE].ToString() == "enable";
    }
  } else {
    m_Log.error("%s unable to find BASE_FEATURES", "DetermineBaseFeatures");
  }

  if (table.KeyExists(AUDIO_FEATURES)) {
    const Talon::CParam& audio = table[AUDIO_FEATURES];
    m_AudioDecodeCount = audio[AUDIO_DECODE_COUNT].ToUInt32(0);
    m_AudioSdiGroupCount = audio[AUDIO_SDI_GROUP_COUNT].ToUInt32(0);
  } else {
    m_Log.error("%s unable to find AUDIO_FEATURES", "DetermineBaseFeatures");
  }
}

CFeatureInfo::FeatureState_e CFeatureInfo::GetFeatureState(const Feature_e& feature) const {
  const unsigned f = static_cast<unsigned>(feature);
  return f < FEATURE_COUNT ? m_States[f] : Unsupported;
}

bool CFeatureInfo::GetFeatureDefState(const Feature_e& feature) const {
  const unsigned f = static_cast<unsigned>(feature);
  return f < FEATURE_COUNT && m_DefaultEnabled[f];
}
