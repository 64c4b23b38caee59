// Recording fakes of plover's adapter interfaces: every call is appended to one shared list
// as "Name(arguments)", and what the getters answer is set by the test. A recording link
// endpoint keeps each operation sent (and can be told to fail).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "link/CommBus.h"
#include "IAudioDecoder.h"
#include "IAudioOutput.h"
#include "IClosedCaption.h"
#include "IDecoderChip.h"
#include "IDemux.h"
#include "IVideoDecoder.h"
#include "IVideoOutput.h"
#include "link/SsOp.h"
#include "Str.h"

// The calls of every fake, in order; adapters may be called on a schedule's thread.
class CallLog {
 public:
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Calls.push_back(call);
  }
  // Returns a copy made under the lock, so the caller can walk or compare the list while other
  // threads go on adding to it.
  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Calls;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Calls.clear();
  }
  // Matches whole entries, arguments included. It takes no lock of its own because Calls() does,
  // and locking the same std::mutex twice on one thread is undefined. Each comparison adds 0 or 1.
  size_t Count(const std::string& call) const {
    size_t n = 0;
    for (const std::string& c : Calls()) n += c == call;
    return n;
  }
  // Works on one snapshot, so the list cannot change between the empty check and back(). With no
  // calls the result is an empty string.
  std::string Last() const {
    std::vector<std::string> calls = Calls();
    return calls.empty() ? std::string() : calls.back();
  }

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex m_Lock;
  std::vector<std::string> m_Calls;
};

// Ends the recursion below. Enumerations and bools convert to long long, so they are logged as
// numbers, true as 1. It must stay above the template, whose last step for plain integers finds
// only functions declared before it.
inline std::string Args(long long a) { return std::to_string(a); }
// Joins the arguments with commas and no spaces: Args(1, 8) becomes "1," followed by Args(8),
// giving "1,8". Expected strings in the tests must be written the same way.
template <typename... R>
std::string Args(long long a, R... rest) {
  return std::to_string(a) + "," + Args(rest...);
}

// What a decoder or output fake reports as its picture. The tests fill it with positional braces,
// so the order of the fields is part of its use; a default one has no size and unknown values
// throughout.
struct Raster_t {
  unsigned width = 0, height = 0;
  VideoScanType_e scan = VIDEO_SCAN_UNKNOWN;
  VideoFrameRate_e rate = VIDEO_FRAME_RATE_UNKNOWN;
  VideoAspectRatio_e aspect = VIDEO_ASPECT_UNKNOWN;
};

// The getters answer from the public fields, which a test changes directly between calls. The log
// is held by reference and must outlive the fake.
class FakeVideoDecoder : public IVideoDecoder {
 public:
  explicit FakeVideoDecoder(CallLog& log) : m_Log(log) {}
  // Records the call only. The parameter hides the field of the same name, so GetCodec() goes on
  // answering what the test set.
  bool SetCodec(VideoType_e codec) override { m_Log.Add("SetCodec(" + Args(codec) + ")"); return true; }
  VideoType_e GetCodec() override { return codec; }
  // Succeeds even when nothing was decoded. A test expresses a decoder that is not ready through
  // unknown values in the raster, not through a failed call.
  bool GetFormat(unsigned& w, unsigned& h, VideoScanType_e& s, VideoFrameRate_e& r,
                 VideoAspectRatio_e& a) const override {
    w = raster.width; h = raster.height; s = raster.scan; r = raster.rate; a = raster.aspect;
    return true;
  }
  VideoChromaFormat_e GetChromaFormat() const override { return chroma; }
  VideoProfile_e GetProfile() const override { return profile; }
  VideoLevel_e GetLevel() const override { return level; }
  // The service index is ignored: every index gets the same name.
  std::string GetServiceName(uint16_t) const override { return serviceName; }
  ChromaBitDepth_e GetBitDepth() const override { return bitDepth; }
  uint32_t GetBitrate() const override { return bitrate; }
  uint32_t GetFrameCount() const override { return frames; }
  uint32_t GetDecodeFailureReason() const override { return 0; }
  uint32_t GetVideoSyncStatus() const override { return 0; }
  int PrintDecdoerBufferStatus() const override { return 0; }
  bool IsUdpBuffOverflow() const override { return overflow; }

  VideoType_e codec = VIDEO_TYPE_NONE;
  Raster_t raster;
  VideoChromaFormat_e chroma = VIDEO_CHROMA_UNKNOWN;
  VideoProfile_e profile = VIDEO_PROFILE_UNKNOWN;
  VideoLevel_e level = VIDEO_LEVEL_UNKNOWN;
  ChromaBitDepth_e bitDepth = CHROMA_BIT_DEPTH_UNKNOWN;
  std::string serviceName;
  uint32_t bitrate = 0, frames = 0;
  bool overflow = false;

 private:
  CallLog& m_Log;
};

// Unlike the other fakes it also remembers a setting: the raster from SetFormat is what GetFormat
// returns. A test may also write the raster directly to pretend that some output format is active.
class FakeVideoOutput : public IVideoOutput {
 public:
  explicit FakeVideoOutput(CallLog& log) : m_Log(log) {}
  bool SetFormat(unsigned w, unsigned h, VideoScanType_e s, VideoFrameRate_e r, VideoAspectRatio_e a,
                 _VOUT_FORMAT_E composite) override {
    // Six numbers in the order width, height, scan, rate, aspect, composite standard. For example
    // 720x480 interlaced at 29.97, 4:3, with composite value 4 is logged as
    // SetFormat(720,480,1,4,2,4).
    m_Log.Add("SetFormat(" + Args(w, h, s, r, a, composite) + ")");
    // The composite standard is not kept, so it can be checked through the log alone.
    raster = {w, h, s, r, a};
    return true;
  }
  bool SetRasterColor(RasterColor_e c) override { m_Log.Add("SetRasterColor(" + Args(c) + ")"); return true; }
  bool SetRasterMode(RasterMode_e m) override { m_Log.Add("SetRasterMode(" + Args(m) + ")"); return true; }
  bool GetFormat(unsigned& w, unsigned& h, VideoScanType_e& s, VideoFrameRate_e& r,
                 VideoAspectRatio_e& a) const override {
    w = raster.width; h = raster.height; s = raster.scan; r = raster.rate; a = raster.aspect;
    return true;
  }
  bool SetColourSpace(ColourSpace c) override { m_Log.Add("SetColourSpace(" + Args(c) + ")"); return true; }
  // Leaves raster.aspect as it was, so a later GetFormat still gives the aspect from SetFormat or
  // from the test.
  bool SetAspectRatio(VideoAspectRatio_e a) override { m_Log.Add("SetAspectRatio(" + Args(a) + ")"); return true; }
  // The two overloads are logged under different names. With a shared name, the same number for an
  // SD and an HD mode would look alike and a test could not see which one was chosen.
  bool SetDisplayMode(SdDisplayMode_e m) override { m_Log.Add("SetSdDisplayMode(" + Args(m) + ")"); return true; }
  bool SetDisplayMode(HdDisplayMode_e m) override { m_Log.Add("SetHdDisplayMode(" + Args(m) + ")"); return true; }
  // This call and SetLatency leave no entry, so tests that compare exact call lists do not see
  // them.
  bool SetCvbsState(bool) override { return true; }
  bool SetLatency(int) override { return true; }

  Raster_t raster;

 private:
  CallLog& m_Log;
};

class FakeAudioOutput : public IAudioOutput {
 public:
  explicit FakeAudioOutput(CallLog& log) : m_Log(log) {}
  // The linear flag appears as 0 or 1 between the device and the level.
  int SetVolume(_AOUT_DEVICE_TYPE_E d, bool linear, int level) override {
    m_Log.Add("SetVolume(" + Args(d, linear, level) + ")");
    return 0;
  }
  bool SetAnalogVolume(int dBv) override { m_Log.Add("SetAnalogVolume(" + Args(dBv) + ")"); return true; }
  bool SetMute(bool mute) override { m_Log.Add("SetMute(" + Args(mute) + ")"); return true; }
  // Returns 0, which a caller that passes the adapter's result on will return as well.
  int SetDigitalMode(uint8_t index, _AOUT_DEVICE_TYPE_E d, _AOUT_DIGITAL_OUTPUT_MODE_E mode) override {
    m_Log.Add("SetDigitalMode(" + Args(index, d, mode) + ")");
    return 0;
  }
  uint8_t GetHdmiAvplayIndex() override { return 0; }
  uint8_t GetSpdifAvplayIndex() override { return 0; }

 private:
  CallLog& m_Log;
};

class FakeClosedCaption : public IClosedCaption {
 public:
  explicit FakeClosedCaption(CallLog& log) : m_Log(log) {}
  int Initialize() override { return 0; }
  int Deinitialize() override { return 0; }
  bool SetVbiLine21CcState(bool on) override { m_Log.Add("SetVbiLine21CcState(" + Args(on) + ")"); return true; }
  // Both overloads log the same name, and the first argument tells them apart: in the output
  // manager's tests 1 is the NTSC type and 2 the DTV type, so SetOverlayCc(2,3) is DTV service 3.
  bool SetOverlayCc(OverlayCcType_e t, OverlayNtscCcType_e d) override {
    m_Log.Add("SetOverlayCc(" + Args(t, d) + ")");
    return true;
  }
  bool SetOverlayCc(OverlayCcType_e t, OverlayDtvCcType_e d) override {
    m_Log.Add("SetOverlayCc(" + Args(t, d) + ")");
    return true;
  }
  bool SetOverlayCcState(bool on) override { m_Log.Add("SetOverlayCcState(" + Args(on) + ")"); return true; }

 private:
  CallLog& m_Log;
};

// The logged Initialize() entry lets a test see how often the chip was initialised; CommitConfig
// succeeds without an entry.
class FakeDecoderChip : public IDecoderChip {
 public:
  explicit FakeDecoderChip(CallLog& log) : m_Log(log) {}
  bool Initialize() override { m_Log.Add("Initialize()"); return true; }
  bool Reset() override { m_Log.Add("Reset()"); return true; }
  bool CommitConfig() override { return true; }
  bool Upgrade() override { m_Log.Add("Upgrade()"); return true; }

 private:
  CallLog& m_Log;
};

class FakeDemux : public IDemux {
 public:
  explicit FakeDemux(CallLog& log) : m_Log(log) {}
  // Forwards with index 0, so both forms leave the same entry, such as SetPid(256,3,0), and a test
  // need not know which was called.
  bool SetPid(uint16_t pid, EsType_e type) override { return SetPid(pid, type, 0); }
  bool SetPid(uint16_t pid, EsType_e type, uint16_t index) override {
    m_Log.Add("SetPid(" + Args(pid, type, index) + ")");
    return true;
  }
  uint16_t GetPid(EsType_e type) override { return GetPid(type, 0); }
  // Every type other than video gets audioPid, and the index plays no part.
  uint16_t GetPid(EsType_e type, uint16_t) override { return type == ES_TYPE_VIDEO ? videoPid : audioPid; }
  // The name is put in as text; Args is for numbers.
  bool SetServiceName(std::string name) override { m_Log.Add("SetServiceName(" + name + ")"); return true; }
  std::string GetServiceName() override { return ""; }
  // Only logged: GetServiceId() answers from the serviceId field, which the test sets.
  bool SetServiceId(uint16_t id) override { m_Log.Add("SetServiceId(" + Args(id) + ")"); return true; }
  uint16_t GetServiceId() override { return serviceId; }
  bool SetServiceVideoCodecType(VideoType_e t) override {
    m_Log.Add("SetServiceVideoCodecType(" + Args(t) + ")");
    return true;
  }
  bool SetServiceAudioCodecType(AudioType_e t) override {
    m_Log.Add("SetServiceAudioCodecType(" + Args(t) + ")");
    return true;
  }
  int SetDecoderSyncMode(uint8_t, _AV_SYNC_MODE_E) override { return 0; }
  // The four buffer setters share one entry form, decoder index and then size, so
  // SetDecoderUdpBufferSize(1,4) is size 4 for decoder 1.
  int SetDecoderUdpBufferSize(uint8_t i, int s) override { m_Log.Add("SetDecoderUdpBufferSize(" + Args(i, s) + ")"); return 0; }
  int SetDecoderDemuxBufferSize(uint8_t i, int s) override { m_Log.Add("SetDecoderDemuxBufferSize(" + Args(i, s) + ")"); return 0; }
  int SetDecoderAudioBufferSize(uint8_t i, int s) override { m_Log.Add("SetDecoderAudioBufferSize(" + Args(i, s) + ")"); return 0; }
  int SetDecoderVideoBufferSize(uint8_t i, int s) override { m_Log.Add("SetDecoderVideoBufferSize(" + Args(i, s) + ")"); return 0; }
  bool ClearBuffer() override { m_Log.Add("ClearBuffer()"); return true; }
  uint16_t UpdateProgSettings() override { m_Log.Add("UpdateProgSettings()"); return 0; }
  // The handler is not kept, and RaiseEvent calls nobody, so code that waits for a decoder event
  // gets none from this fake.
  bool Subscribe(const XP::CFunctor<void(DecoderEvents_e)>&) override { return true; }
  bool RaiseEvent(DecoderEvents_e) override { return true; }
  bool Unsubscribe(const XP::CFunctor<void(DecoderEvents_e)>&) override { return true; }
  _AV_SYNC_MODE_E DecoderSyncModeToAvSyncMode(DecoderSyncMode_e) override { return AV_SYNC_MODE_PCR; }

  uint16_t videoPid = 0, audioPid = 0, serviceId = 0;

 private:
  CallLog& m_Log;
};

// Has no call log: its setters succeed without a trace and its getters give the fields below.
class FakeAudioDecoder : public IAudioDecoder {
 public:
  bool SetCodec(AudioType_e) override { return true; }
  AudioTypeStatus_e GetCodec() const override { return codec; }
  AudioChannelCoding_e GetCodingMode() const override { return coding; }
  uint32_t GetBitRate() const override { return bitRate; }
  uint32_t GetBitsPerSample() const override { return bitsPerSample; }
  uint32_t GetSamplingRate() const override { return samplingRate; }
  int8_t GetDialNorm() const override { return dialNorm; }
  uint32_t GetFrameCount() const override { return frames; }
  bool SetAudioMode(int) override { return true; }
  uint64_t GetPts() const override { return pts; }
  SyncStatus_e GetSyncStatus() const override { return SYNC_STATUS_UNKNOWN; }

  AudioTypeStatus_e codec = AUDIO_STATUS_NONE;
  AudioChannelCoding_e coding = AUDIO_CODING_UNKNOWN;
  uint32_t bitRate = 0, bitsPerSample = 0, samplingRate = 0, frames = 0;
  int8_t dialNorm = 0;
  uint64_t pts = 0;
};

// The link endpoint: keeps every operation sent; fails the sends while failing is set.
class RecordingBus : public CommBus {
 public:
  bool SendOperation(SsOp& op) override {
    std::lock_guard<std::mutex> lock(m_Lock);
    // A failed send keeps nothing, so the list holds the operations whose send succeeded.
    if (failing) return false;
    // Stores a copy, because the operation belongs to the caller and may be gone once the send
    // returns.
    sent.push_back(op);
    return true;
  }
  // Returns a copy taken under the lock, so a reference into one result does not follow later
  // sends.
  std::vector<SsOp> Sent() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return sent;
  }
  void ClearSent() {
    std::lock_guard<std::mutex> lock(m_Lock);
    sent.clear();
  }
  // "opId=value" of each Set sent (texts as they are, numbers as their unsigned value).
  std::vector<std::string> Items() {
    std::vector<std::string> out;
    for (const SsOp& op : Sent()) {
      std::string value;
      // Eight bytes are the most that fit the number below, so longer values are taken as text.
      // The listed ids carry texts that may be shorter than that and would otherwise be turned
      // into numbers.
      if (op.GetDataLength() > 8 || op.GetOpId() == 2 || op.GetOpId() == 3 || op.GetOpId() == 9 || op.GetOpId() == 226) {
        value = op.GetDataString();
      } else {
        unsigned long long v = 0;
        // The first byte is the most significant: 0x1F, 0xFF gives 0x1F * 256 + 255 = 8191. A
        // signed value shows its unsigned form, so a byte of -12 reads 244, and empty data gives
        // 0.
        for (unsigned char b : op.GetRawData()) v = (v << 8) | b;
        value = std::to_string(v);
      }
      out.push_back(std::to_string(op.GetOpId()) + "=" + value);
    }
    return out;
  }

  bool failing = false;
  std::vector<SsOp> sent;

 private:
  // Not recursive, so Items() reads through Sent() and does not lock it again.
  std::mutex m_Lock;
};
