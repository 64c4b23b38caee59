// The HLS input's status: the reader's connection and encryption, and in pull mode its
// variant profiles as rows of HlsRxProfile, every 2000 ms while the reader runs (see
// HlsRxInterface.h).
#include "HlsRxInterface.h"

#include "Redact.h"
#include "talon/CServerDataEngine.h"
#include "talon/InternalUsers.h"

namespace {

// text split at its last "/" (the whole text both times without one).
void SplitAtLastSlash(const std::string& text, std::string& folder, std::string& file) {
  // "a/b.m3u8" gives the folder "a" and the file "b.m3u8".
  const size_t slash = text.rfind('/');
  if (slash == std::string::npos) {
    folder = file = text;
    return;
  }
  folder = text.substr(0, slash);
  file = text.substr(slash + 1);
}

bool SameProfile(const Vireo::HlsInputProfile_t& a, const Vireo::HlsInputProfile_t& b) {
  return a.program == b.program && a.bandwidth == b.bandwidth && a.codecs == b.codecs &&
         a.resolution == b.resolution && a.frameRate == b.frameRate;
}

}  // namespace

Vireo::HlsInputStatus_t HlsRxInterface::GetHlsStatus() {
  // The shared pointer keeps the reader alive during the call, even if another thread lets go of
  // it. Without a reader a default status is returned.
  if (std::shared_ptr<Vireo::HlsTsInput> reader = Reader()) return reader->GetStatus(false);
  return Vireo::HlsInputStatus_t();
}

std::vector<Vireo::HlsInputProfile_t> HlsRxInterface::GetProfileList() {
  if (std::shared_ptr<Vireo::HlsTsInput> reader = Reader()) return reader->GetProfileList();
  return std::vector<Vireo::HlsInputProfile_t>();
}

// Records the choice and marks the configuration dirty; nothing is applied to the reader here. The
// inner scope ends before Publish because m_Lock must not be held during a data-engine write.
void HlsRxInterface::UpdateProfile(const std::string& url) {
  {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_Profile = url;
    m_InputConfig.profile = url;
    m_DirtyFlag = true;
  }
  Publish("hlsrxProfile", url);
}

void HlsRxInterface::UpdateHlsInputStatus() { UpdateHlsInputStatus(GetHlsStatus()); }

void HlsRxInterface::UpdateHlsInputStatus(const Vireo::HlsInputStatus_t& status) {
  Publish("hlsrxConnectionState", std::to_string(static_cast<int>(Hls::Translate(status.connectionState))));
  Publish("hlsrxEncryptionMode", std::to_string(static_cast<int>(Hls::Translate(status.encryptionMode))));
  // A stream that cannot be processed loses its chosen variant in the configuration, while
  // m_Profile and the published hlsrxProfile keep it.
  if (status.connectionState != Vireo::HlsStatusUnableToProcess) return;
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // Marks the configuration dirty only when there was a choice to clear, so the same status
  // arriving every 2000 ms does not mark it again.
  if (!m_InputConfig.profile.empty()) {
    m_InputConfig.profile.clear();
    m_DirtyFlag = true;
  }
}

void HlsRxInterface::UpdateHlsProfileListStatus() {
  // One snapshot of the status serves the variant list, the cleaning and the publishing, so all
  // three act on the same state.
  const Vireo::HlsInputStatus_t status = GetHlsStatus();
  if (GetHlsMode() == Vireo::HlsModePull) {
    const std::vector<Vireo::HlsInputProfile_t> list = GetProfileList();
    bool differs;
    {
      std::lock_guard<std::recursive_mutex> lock(m_Lock);
      if (!m_InputConfig.profile.empty())
        for (size_t k = 0; k < list.size(); ++k)
          if (list[k].program == m_InputConfig.profile) {
            // Remembers the position of the chosen variant while it is still listed.
            // UpdateProfileList uses it to find the successor once that URL has gone; until then
            // the last known position stays.
            m_ProfileIndex = static_cast<uint32_t>(k);
            break;
          }
      // Comparing sizes first keeps the index into m_Profiles in range. Order counts: the same
      // variants in another order are a difference, since rows are numbered by position.
      differs = list.size() != m_Profiles.size();
      for (size_t k = 0; !differs && k < list.size(); ++k) differs = !SameProfile(list[k], m_Profiles[k]);
    }
    // Called without the lock because it writes rows to the data engine. An unchanged list leaves
    // the rows alone.
    if (differs) UpdateProfileList(list, m_Vars.Instance(), status);
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_Profiles = list;
  }
  CleanUnusedStreamFiles(status);
  UpdateHlsInputStatus(status);
}

void HlsRxInterface::UpdateProfileList(const std::vector<Vireo::HlsInputProfile_t>& list, const Talon::COid& instance,
                                       const Vireo::HlsInputStatus_t& status) {
  // Rows are replaced as a whole, so a shorter list leaves no old rows at the end.
  ClearProfileList(instance);
  for (size_t n = 0; n < list.size(); ++n) {
    const Vireo::HlsInputProfile_t& p = list[n];
    Talon::CParam row(Talon::PARAM_OBJECT);
    row["hlsrxprofileProgram"] = p.program;
    row["hlsrxprofileBandwidth"] = p.bandwidth;
    row["hlsrxprofileFrameRate"] = p.frameRate;
    row["hlsrxprofileResolution"] = p.resolution;
    row["hlsrxprofileCodecs"] = p.codecs;
    m_Log.debug("HlsRxInterface::%s url:%s bandwidth:%u frameRate:%s resolution:%s codecs:%s", "UpdateProfileList",
                XP::RedactUrl(p.program).c_str(), p.bandwidth, p.frameRate.c_str(), p.resolution.c_str(), p.codecs.c_str());
    Talon::COid row_instance(instance);
    // Rows count from 1 below the instance: for instance .7, list[0] becomes .7.1.
    row_instance.AddDigit(static_cast<uint32_t>(n + 1));
    m_Vars.Engine().InsertRow("HlsRxProfile", m_Vars.Instance(), row_instance, row, Talon::CParam(), Talon::CParam());
  }
  std::string chosen;
  {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // A replacement is sought only when the reader reports the chosen variant as not found; an
    // empty choice has nothing to replace.
    if (m_InputConfig.profile.empty() || status.connectionState != Vireo::HlsStatusProfileNotFound) return;
    std::string folder, file;
    SplitAtLastSlash(m_InputConfig.profile, folder, file);
    for (const Vireo::HlsInputProfile_t& p : list)
      if (p.program == m_InputConfig.profile) return;
    // If the new list is too short to reach the remembered position, the choice stays as it is.
    if (m_ProfileIndex >= list.size()) return;
    std::string otherFolder, otherFile;
    // With "a/v1.m3u8" chosen, "b/v1.m3u8" or "a/v2.m3u8" at the remembered position is accepted.
    // "b/v2.m3u8" differs in both parts and is refused as unrelated.
    SplitAtLastSlash(list[m_ProfileIndex].program, otherFolder, otherFile);
    // The chosen variant moved: the same file in another folder, or another file in the same.
    if ((file == otherFile) == (folder == otherFolder)) return;
    m_Profile = list[m_ProfileIndex].program;
    m_InputConfig.profile = m_Profile;
    chosen = m_Profile;
  }
  // Reached only when a successor was chosen, and after the lock is released. UpdateInput then
  // brings the new profile into force.
  Publish("hlsrxProfile", chosen);
  UpdateInput(false);
}

void HlsRxInterface::ClearProfileList(const Talon::COid& instance) {
  Talon::CParam values;
  // The pattern covers the rows below this instance. If they cannot be read, nothing is removed.
  if (!m_Vars.GetValues(ReceiverVars::Request({"hlsrxprofileProgram" + instance.OidStr() + ".%"}), values)) return;
  const Talon::CParam& rows = values["hlsrxprofileProgram"];
  std::vector<std::string> keys;
  // The keys are copied out first, and each then serves as the full instance of the row to remove.
  for (size_t k = 0; k < rows.Length(); ++k) keys.push_back(rows.GetKey(k));
  for (const std::string& key : keys)
    m_Vars.Engine().RemoveRow("HlsRxProfile", m_Vars.Instance(), Talon::COid(key), false);
}
