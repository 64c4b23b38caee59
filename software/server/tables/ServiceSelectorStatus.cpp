// What the selection means for the decoder: the service names of the program map, the
// selected-service status, the selected-PID check, and the program bitrate adjustment.
#include <string>
#include <vector>

#include "ServiceSelector.h"
#include "talon/CDataEngine.h"
#include "talon/CServerDataEngine.h"

namespace {

// Brackets the data-engine work of a thread the framework did not start.
struct Attached {
  // Attaching and detaching are tied to the scope, so a return from the middle of it, as in
  // ProgramBitrateDynamicAdjust, also detaches the thread.
  Attached() { Talon::CDataEngine::AttachThread(); }
  ~Attached() { Talon::CDataEngine::DetachThread(); }
};

// The empty test comes first because a variable may hold no text, and such a text begins with no
// mark.
bool BeginsWith(const std::string& text, char c) { return !text.empty() && text[0] == c; }

}  // namespace

// ---------------------------------------------------------------- program map

void ServiceSelector::HandleProgramMap(const std::map<unsigned, Vireo::Program>& programs) {
  // Must be constructed before the first ReadRows and live until the last Publish, as all of them
  // use the data engine.
  Attached attached;
  for (const Row_t& row : ReadRows("siserviceName", m_Instance)) {
    // The last digit of the row's key is the program number, which is also the key of the map.
    const unsigned program = row.inst.GetDigitR(0);
    // Stays empty for a service that the map does not contain or that has neither name, and that
    // empty text is published over the old one.
    std::string name;
    const auto it = programs.find(program);
    if (it != programs.end()) {
      if (!it->second.serviceName.empty()) name = it->second.serviceName;
      // The short name wins when both are given; the longer service name is used only if the short
      // one is empty.
      if (!it->second.shortName.empty()) name = it->second.shortName;
    }
    Publish("siserviceName", row.inst, name);
  }
}

// ---------------------------------------------------------------- selected-service status

void ServiceSelector::UpdateSelectedService() {
  // One pass over the program map sets the status of every selected PID it meets, and the flags
  // tell which ones to clear afterwards. The loop has no early exit, so if a PID occurs in several
  // programs, the last row decides.
  bool video = false, audio1 = false, audio2 = false;
  for (const Row_t& row : ReadRows("pmtentryEsType", m_Instance)) {
    const uint32_t pid = row.inst.GetDigitL(2);
    const Vireo::PmtInterpreter::Stream_e kind = static_cast<Vireo::PmtInterpreter::Stream_e>(row.value.ToInt32(0));
    if (pid == m_videoPid) {
      video = true;
      m_Log.debug("find video serviceNumber, indexKey %s", row.inst.OidStr().c_str());
      SetVideoPid(TranslateVideoType(kind), m_videoPid);
      const Talon::COid program(row.inst.OidSubStrL(2));
      // The PCR status follows the video: the service number and name come from the program that
      // carries the video PID, not from the one with the PCR.
      SetPcrPid(m_pcrPid, row.inst.GetDigitL(1), ReadText("siserviceName", program));
    }
    // A separate test rather than an else, so one row can serve both audio selections when they
    // name the same PID.
    if (pid == m_audioPid) {
      audio1 = true;
      m_Log.debug("find audio1 pid, indexKey %s", row.inst.OidStr().c_str());
      SetAudioPid(TranslateAudioType(kind), m_audioPid, 0);
    }
    if (pid == m_audio2Pid) {
      audio2 = true;
      m_Log.debug("find audio2 pid, indexKey %s audio2Pid %d", row.inst.OidStr().c_str(),
                  static_cast<int>(m_audio2Pid.load()));
      SetAudioPid(TranslateAudioType(kind), m_audio2Pid, 1);
    }
  }
  // No program is known without the video PID, so the PCR status, which also carries the service
  // name and presence, is cleared with it.
  if (!video) {
    ClearVideoPid();
    ClearPcrPid();
  }
  if (!audio1) ClearAudioPid(0);
  if (!audio2) ClearAudioPid(1);
}

bool ServiceSelector::SetPcrPid(unsigned pcrPid, unsigned serviceNumber, std::string serviceName) {
  // Only the PCR PID is guarded against repeats. The service lines below are published on each
  // call, since the name or number can change while the PCR PID stays the same.
  if (pcrPid != m_selectedPcrPid) {
    m_selectedPcrPid = static_cast<uint16_t>(pcrPid);
    Publish("selectedservicePcrPid", std::to_string(m_selectedPcrPid));
  }
  Publish("selectedserviceServiceNum", std::to_string(serviceNumber));
  Publish("selectedserviceServicePresence", std::to_string(static_cast<int>(PRESENCE_PRESENT)));
  Publish("selectedserviceServiceName", serviceName);
  return true;
}

bool ServiceSelector::ClearPcrPid() {
  if (m_selectedPcrPid == 0) return true;
  Publish("selectedserviceServiceNum", "0");
  Publish("selectedserviceServicePresence", std::to_string(static_cast<int>(PRESENCE_ABSENT)));
  Publish("selectedserviceServiceName", "");
  Publish("selectedservicePcrPid", "0");
  m_selectedPcrPid = 0;
  return true;
}

bool ServiceSelector::SetVideoPid(VideoCodecType_e codec, unsigned pid) {
  // Checked before anything is stored, so a codec outside the range leaves both the stored and the
  // published video as they were. The test relies on the numeric order of the enum values.
  if (codec < VIDEO_CODEC_MPEG2 || codec > VIDEO_CODEC_AVS) {
    m_Log.error("%s()%d: Selected video codec (%d) not currently supported.", "SetVideoPid", 1033,
                static_cast<int>(codec));
    return false;
  }
  if (codec != m_selectedVideoType) {
    m_selectedVideoType = codec;
    Publish("selectedserviceVideoType", std::to_string(static_cast<int>(codec)));
  }
  if (m_selectedVideoPid == 0 || pid != m_selectedVideoPid) {
    m_selectedVideoPid = static_cast<uint16_t>(pid);
    m_Log.debug("%s()%d: subscribing to video pid %u codec %d", "SetVideoPid", 1049, pid, static_cast<int>(codec));
    Publish("selectedserviceVideoPid", std::to_string(m_selectedVideoPid));
  }
  return true;
}

bool ServiceSelector::ClearVideoPid() {
  // A stored PID of 0 marks that no video is selected, so repeated clears publish nothing.
  if (m_selectedVideoPid == 0) return true;
  Publish("selectedserviceVideoPid", "0");
  Publish("selectedserviceVideoType", "0");
  m_selectedVideoPid = 0;
  m_selectedVideoType = VIDEO_CODEC_NONE;
  return true;
}

// The index counts from 0, while the published rows count from 1. It must lie below both the
// configured count and the size of the list, or the call returns false without an effect.
bool ServiceSelector::SetAudioPid(AudioCodecType_e codec, unsigned pid, unsigned index) {
  if (index >= m_AudioServiceCount || index >= m_AudioServices.size()) return false;
  AudioService_t& record = *m_AudioServices[index];
  if (codec < AUDIO_CODEC_MPEG1 || codec > AUDIO_CODEC_DRA) {
    m_Log.error("%s()%d: Selected audio not currently available for decoding %d", "SetAudioPid", 1080,
                static_cast<int>(codec));
    // Forgets the PID, so the next call with a supported codec publishes it again even if it has
    // not changed.
    record.pid = 0;
    return false;
  }
  // The digit is added to a copy, which keeps m_Instance itself unchanged. For instance 1 and
  // index 1 the row is 1.2.
  const Talon::COid inst = Talon::COid(m_Instance).AddDigit(index + 1);
  record.codecType = codec;
  if (record.pid == 0 || pid != record.pid) {
    record.pid = static_cast<uint16_t>(pid);
    Publish("selectedaudioPid", inst, std::to_string(record.pid));
  }
  Publish("selectedaudioType", inst, std::to_string(static_cast<int>(codec)));
  return true;
}

bool ServiceSelector::ClearAudioPid(unsigned char index) {
  if (index >= m_AudioServiceCount || index >= m_AudioServices.size()) return false;
  AudioService_t& record = *m_AudioServices[index];
  if (record.pid == 0) return true;
  const Talon::COid inst = Talon::COid(m_Instance).AddDigit(index + 1u);
  Publish("selectedaudioPid", inst, "0");
  Publish("selectedaudioType", inst, "0");
  // Reset after the zeros are published. The PID of 0 is what makes the next ClearAudioPid return
  // early.
  record = AudioService_t{0, AUDIO_CODEC_NONE};
  return true;
}

bool ServiceSelector::SetScte35Pid(unsigned pid) {
  if (pid == m_scte35Pid) return true;
  m_scte35Pid = static_cast<uint16_t>(pid);
  Publish("selectedscte35Pid", std::to_string(m_scte35Pid));
  return true;
}

// ---------------------------------------------------------------- selected-PID check

void ServiceSelector::CheckSelectedPidSettings() {
  static const char* const kFunction = "CheckSelectedPidSettings";
  // Instance 1 reads the primary source setting and any other instance the backup one. The setting
  // is itself an OID in text form, and its first digit is the input type.
  const std::string source = ReadText(m_Instance == Talon::COid(1) ? "inputPrimarySrc" : "inputBackupSrc", Talon::COid(0));
  const unsigned input = Talon::COid(source).GetDigitL(0);
  const std::string pcrText = ReadText("serviceselectionPcr", m_Instance);
  const std::string videoText = ReadText("serviceselectionVideo", m_Instance);
  const std::string audio1Text = ReadText("serviceselectionAudio1", m_Instance);
  const std::string audio2Text = ReadText("serviceselectionAudio2", m_Instance);
  m_Log.debug("%s inputSrc %d, pcr %s, video %s, audio1 %s, audio2 %s", kFunction, static_cast<int>(input),
              pcrText.c_str(), videoText.c_str(), audio1Text.c_str(), audio2Text.c_str());
  // Turns a yes or no into the text of the lock enum, the form in which all four sync variables
  // are published.
  auto lock = [](bool locked) { return std::to_string(static_cast<int>(locked ? LOCK_LOCKED : LOCK_UNLOCKED)); };
  auto publish4 = [&](const std::string& pcr, const std::string& video, const std::string& a1, const std::string& a2) {
    Publish("serviceselectionPcrSync", pcr);
    Publish("serviceselectionVideoSync", video);
    Publish("serviceselectionAudio1Sync", a1);
    Publish("serviceselectionAudio2Sync", a2);
  };
  // HDMI and SDI have no stream tables to search, so the selection texts alone decide. On HDMI,
  // PCR "0", video "HDMI" and an audio text that is "0" or begins with A are locked; on SDI the
  // video must be "SDI" and the audio mark is G.
  if (input == INPUT_HDMI || input == INPUT_SDI) {
    const char* videoSource = input == INPUT_HDMI ? "HDMI" : "SDI";
    const char audioMark = input == INPUT_HDMI ? 'A' : 'G';
    auto audioLocked = [&](const std::string& t) { return t == "0" || BeginsWith(t, audioMark); };
    publish4(lock(pcrText == "0"), lock(videoText == videoSource), lock(audioLocked(audio1Text)),
             lock(audioLocked(audio2Text)));
    return;
  }

  const uint32_t programCount = ReadNum("siprogramCount", m_Instance);
  Talon::CParam request(Talon::PARAM_LIST);
  // The pattern covers the rows below this instance. All six columns are asked for in one request,
  // and the lookups that follow use its reply instead of reading again.
  const std::string below = m_Instance.OidStr() + ".%";
  for (const char* label :
       {"sivideoPid", "sivideoSrvNum", "siaudioPid", "siaudioSrvNum", "siservicePcrPid", "siserviceNum"})
    request.AddParam(Talon::CParam(label + below));
  const Talon::CRet reply = m_Engine.GetVars(Talon::DB_AUTH_USER, request);
  const Talon::CParam tables = reply.Success() ? reply.Val() : Talon::CParam();
  const Talon::CParam& videos = tables["sivideoPid"];
  // Tables that are still being filled would make a good selection look lost. If siprogramCount
  // says 3 and only 2 service numbers are there, everything is reported as locked until a later
  // check.
  if (videos.Length() == 0 || tables["siserviceNum"].Length() != programCount) {
    m_Log.debug("Table extraction was not finished, so ignore and set LOCKED");
    publish4(lock(true), lock(true), lock(true), lock(true));
    return;
  }

  std::vector<std::string> programs;
  if (videoText != "HDMI" && videoText != "SDI" && m_videoPid != 0) {
    for (size_t i = 0; i < videos.Length(); ++i) {
      if (videos[i].ToUInt32(0) != m_videoPid) continue;
      const Talon::COid row(videos.GetKey(i));
      m_Log.debug("video %d found in service %d", static_cast<int>(m_videoPid.load()),
                  static_cast<int>(tables["sivideoSrvNum"][videos.GetKey(i)].ToUInt32(0)));
      // Collects each program that carries the video PID, because the same PID may occur in more
      // than one. Key 1.5.257 gives 1.5, the form in which the PCR rows are keyed.
      programs.push_back(Talon::COid(row.OidSubStrL(2)).OidStr());
    }
  }
  // The video anchors the check: without a program for it, PCR and audio cannot be matched to one,
  // so all four are unlocked.
  if (programs.empty()) {
    if (videoText == "HDMI" || videoText == "SDI") Publish("serviceselectionVideoSync", lock(false));
    m_Log.debug("video pid is not valid, so set UNLOCK");
    publish4(lock(false), lock(false), lock(false), lock(false));
    return;
  }
  Publish("serviceselectionVideoSync", lock(true));

  const Talon::CParam& pcrs = tables["siservicePcrPid"];
  // A PCR PID of 0 means none is selected and needs no search. Otherwise any program may supply it
  // at this stage; whether it belongs to the video's program is decided in the loop further down.
  bool pcrFound = m_pcrPid == 0;
  for (size_t i = 0; !pcrFound && i < pcrs.Length(); ++i) {
    if (pcrs[i].ToUInt32(0) != m_pcrPid) continue;
    pcrFound = true;
    m_Log.debug("pcr %d found in service %d", static_cast<int>(m_pcrPid.load()),
                static_cast<int>(Talon::COid(pcrs.GetKey(i)).GetDigitL(1)));
  }
  if (!pcrFound) {
    m_Log.debug("pcr pid is not valid, so set UNLOCK");
    Publish("serviceselectionPcrSync", lock(false));
  }

  const Talon::CParam& audios = tables["siaudioPid"];
  // Asks only whether the PID exists in some program. A failure publishes unlocked at once, while
  // a success publishes nothing, as the final state depends on the program comparison below.
  auto audioFound = [&](const std::string& text, uint32_t pid, int n, const char* sync) {
    // Texts with these marks belong to HDMI or SDI audio, and the input is neither here, so they
    // cannot be locked.
    if (BeginsWith(text, 'A') || BeginsWith(text, 'G')) {
      Publish(sync, lock(false));
      return false;
    }
    if (pid == 0) {
      m_Log.debug(n == 1 ? "audio 1 is valid for it's value is 0" : "audio 2 is valid for it's value is 0");
      return true;
    }
    for (size_t i = 0; i < audios.Length(); ++i) {
      if (audios[i].ToUInt32(0) != pid) continue;
      m_Log.debug(n == 1 ? "audio 1 in service %d" : "audio 2 in service %d",
                  static_cast<int>(tables["siaudioSrvNum"][audios.GetKey(i)].ToUInt32(0)));
      return true;
    }
    m_Log.debug(n == 1 ? "audio 1 pid is not valid, so set UNLOCK" : "audio 2 pid is not valid, so set UNLOCK");
    Publish(sync, lock(false));
    return false;
  };
  const bool audio1Found = audioFound(audio1Text, m_audioPid, 1, "serviceselectionAudio1Sync");
  const bool audio2Found = audioFound(audio2Text, m_audio2Pid, 2, "serviceselectionAudio2Sync");
  if (!pcrFound) return;

  bool pcr = false, audio1 = false, audio2 = false;
  // Looks up the row of this program and PID directly: program 1.5 and PID 258 give key 1.5.258,
  // whose value must be 258 again. PID 0 asks for no audio and fits every program.
  auto audioOfProgram = [&](const std::string& program, uint32_t pid) {
    if (pid == 0) return true;
    return tables["siaudioPid"][program + "." + std::to_string(pid)].ToUInt32(0) == pid;
  };
  // PCR and audio must be in a program that also has the video. If programs 1.5 and 1.6 both carry
  // the video but only 1.6 has the selected PCR, 1.5 is skipped and the audio is looked for in
  // 1.6. The loop stops at the first program that satisfies both audio selections.
  for (const std::string& program : programs) {
    if (pcrs[program].ToUInt32(0) != m_pcrPid) continue;
    pcr = true;
    if (audio1Found) audio1 = audioOfProgram(program, m_audioPid);
    if (audio2Found) audio2 = audioOfProgram(program, m_audio2Pid);
    if (audio1 && audio2) break;
  }
  m_Log.debug("%s: serviceselectionPcrSync = %d", kFunction, pcr ? LOCK_LOCKED : LOCK_UNLOCKED);
  Publish("serviceselectionPcrSync", lock(pcr));
  m_Log.debug("%s: serviceselectionAudio1Sync = %d", kFunction, audio1 ? LOCK_LOCKED : LOCK_UNLOCKED);
  Publish("serviceselectionAudio1Sync", lock(audio1));
  m_Log.debug("%s: serviceselectionAudio2Sync = %d", kFunction, audio2 ? LOCK_LOCKED : LOCK_UNLOCKED);
  Publish("serviceselectionAudio2Sync", lock(audio2));
}

// ---------------------------------------------------------------- program bitrate

bool ServiceSelector::Wait(unsigned ms) { return m_Sleep ? m_Sleep(ms) : XP::CThread::Sleep(ms); }

// Adds up the bitrates of the PIDs listed under the program, and gives 0 if it has no rows.
uint32_t ServiceSelector::MeasureProgramBitrate(uint32_t program) {
  uint32_t sample = 0;
  for (const Row_t& row : ReadRows("pidbitrateBitrate", Program(program)))
    sample += ReadNum("pidbitrateBitrate", row.inst);
  return sample;
}

// Runs one cycle: average several samples, move the smoothing bitrate if the average has drifted
// too far, write it to the FPGA, then pause. Both exits return true, also the one after a
// cancelled wait, which leaves the stored bitrate unchanged.
bool ServiceSelector::ProgramBitrateDynamicAdjust() {
  uint32_t total = 0, sample = 0;
  {
    // The inner scope detaches the thread once the samples are taken, so it is not attached during
    // the pause at the end of the cycle.
    Attached attached;
    for (unsigned i = 0; i < kBitrateSamples; ++i) {
      // A wait cut short is the destructor's cancel: the cycle ends here.
      if (!Wait(kBitrateSampleMs)) return true;
      // The service number is read for each sample, so a selection made during the cycle counts
      // from the next sample on.
      sample = MeasureProgramBitrate(m_serviceNumber.load());
      total += sample;
    }
  }
  uint32_t average = total / kBitrateSamples;
  uint32_t rate = m_smoothingBitrate.load();
  // A very low average, such as 0 when no service is selected, is raised to the floor, and the
  // rate is set to match. The comparison below can then only arrive at the same rate, floor plus
  // margin.
  if (average < kBitrateFloor) {
    average = kBitrateFloor;
    rate = kBitrateFloor + kBitrateMargin;
    m_bitrateChanged = true;
  }
  // The larger value has to be found first because the numbers are unsigned: 5 minus 7 would wrap
  // to 4294967294 and pass any threshold test. A difference within the threshold keeps the old
  // rate, so small fluctuations do not cause a new setting.
  if (average < rate) {
    if (rate - average > kBitrateThreshold) {
      rate = average + kBitrateMargin;
      m_bitrateChanged = true;
    }
  } else if (average - rate > kBitrateThreshold) {
    rate = average + kBitrateMargin;
    m_bitrateChanged = true;
  }
  // Stored even when the FPGA is bypassed, so the next cycle compares with the rate worked out
  // here.
  m_smoothingBitrate = rate;
  // The flag is a member and is cleared only together with the write, so a change found during
  // bypass stays pending.
  if (!m_inputOutputBypass && m_bitrateChanged) {
    m_bitrateChanged = false;
    // The headroom is added only for the hardware. The stored rate goes without it, and that is
    // the value the threshold test uses.
    m_InputFpga.SetSmoothingBitrate(rate + kBitrateHeadroom);
    m_Log.debug("[%s:%d] ProgramBitrateDynamicAdjust", "ProgramBitrateDynamicAdjust", 1997);
    m_Log.debug("ProbeProgramBitrate: curBitRateBps = %dbps, DecodeOutputBitRateBps = %dbps", static_cast<int>(sample),
                static_cast<int>(rate + kBitrateHeadroom));
  }
  // The result can be ignored here, unlike in the sampling loop, since the cycle is over whether
  // or not the pause was cut short.
  Wait(kBitrateCyclePauseMs);
  return true;
}
