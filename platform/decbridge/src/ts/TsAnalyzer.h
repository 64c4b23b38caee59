// Reads a transport stream as a receiver does: resynchronises on lost sync bytes, hands the
// packets to the media layer's table side (TsContainer: PAT, PMTs, SDT and the program map
// they make), follows the elementary streams of those programs through continuity and PES
// headers into their parsers (libavcodec's), and reports each frame completed before
// FeedPackets returns. Nothing is decoded: it tells what arrives.
// One analyzer is fed by one thread at a time; the container reports its tables on that
// thread; the readers are called on the same thread or under the owner's lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "decbridge/decbridge.h"
#include "es/AudioEsParser.h"
#include "es/EsTypes.h"
#include "es/VideoEsParser.h"
#include "CSchedule.h"
#include "vireo/Program.h"
#include "vireo/SectionList.h"
#include "vireo/TsContainer.h"

namespace DecBridge {

// What the analyzer found wrong in its input.
struct InputCounters {
  uint64_t packets = 0;
  uint64_t resyncs = 0;          // sync byte lost, searched again
  uint64_t transportErrors = 0;  // packets flagged with transport_error_indicator
  uint64_t continuityErrors = 0;
  uint64_t crcErrors = 0;        // sections dropped for their CRC
  uint64_t lengthErrors = 0;     // sections dropped for a length past their data or bounds
  uint64_t pesHeaderErrors = 0;  // PES headers not whole in their packet
  uint64_t datagrams = 0;        // datagrams read from the socket (the receiver's)
  uint64_t badDatagrams = 0;     // datagrams not a multiple of 188 bytes (the receiver's)
  uint64_t overflows = 0;        // datagrams dropped for a full receive buffer (the receiver's)
};

class TsAnalyzer : private IFrameSink {
 public:
  class IListener {
   public:
    virtual ~IListener() {}
    virtual void OnVideoFrame(uint16_t pid, const FrameDone& frame, const VideoEsParser& stream) = 0;
    virtual void OnAudioFrame(uint16_t pid, const FrameDone& frame, const AudioEsParser& stream) = 0;
  };

  struct Stream {
    uint16_t pid = 0;
    uint8_t isoType = 0;
    Vireo::Program::StreamType_e type = Vireo::Program::STREAM_TYPE_UNKNOWN;
  };
  struct Program {
    uint16_t number = 0;
    uint16_t pmtPid = 0;
    bool hasPmt = false;  // its PMT gave streams
    uint16_t pcrPid = 0;
    std::vector<Stream> streams;
    std::string name;  // the SDT's (UTF-8), empty without one
  };

  explicit TsAnalyzer(IListener* listener = nullptr);
  ~TsAnalyzer() override;

  // Whole packets from data (a datagram, or a buffer read from memory).
  void FeedPackets(const uint8_t* data, size_t size);
  // Forgets everything received; the input counters stay.
  void Reset();

  // The last PAT's programs (program 0 left out) with their PMTs.
  const std::vector<Program>& Programs() const { return m_Programs; }
  // The SDT's name of a service; empty without one.
  std::string ServiceName(uint16_t serviceNumber) const;
  // The parsers of an elementary stream of those programs; null when the PID is none.
  const VideoEsParser* Video(uint16_t pid) const;
  const AudioEsParser* Audio(uint16_t pid) const;
  // The stream of a PID in the programs; type UNKNOWN when it carries none.
  Stream StreamOf(uint16_t pid) const;

  void FillStreamInfo(AV_STREAM_INFO_S& info) const;
  // The first program with its PIDs and codec values; false before its PMT arrived.
  bool FirstProgram(AV_SETTING_S& settings) const;

  InputCounters Counters() const;

  // The library's codec values of a stream type; -1 for none.
  static int VideoCodecOf(Vireo::Program::StreamType_e type);
  static int AudioCodecOf(Vireo::Program::StreamType_e type);

 private:
  struct PidState;

  void NewContainer();
  // The table side's counts: those of the current container and of those before it.
  InputCounters TableCounters() const;
  void ProcessPacket(const uint8_t* p);
  void EsPayload(PidState& s, const uint8_t* p, size_t n, bool unitStart);
  // Hands the PES bytes gathered in a batch to their parsers.
  void FlushGathered();
  void OnPat(const Vireo::SectionList& pat);
  void OnProgramMap(const Vireo::TsContainer::ProgramMap_t& map);
  void Rebuild();

  void OnVideoFrame(uint16_t pid, const FrameDone& frame) override;
  void OnAudioFrame(uint16_t pid, const FrameDone& frame) override;

  IListener* m_Listener;
  InputCounters m_Counters;       // of the elementary streams and the sync
  InputCounters m_TableCounters;  // of the tables' containers before the last Reset
  // The table side; no timeouts are set, so its schedule never has to run.
  XP::CSchedule m_Schedule;
  std::unique_ptr<Vireo::TsContainer> m_Container;
  std::map<uint16_t, std::unique_ptr<PidState>> m_States;
  std::array<PidState*, 8192> m_Index;
  std::vector<PidState*> m_Gathering;  // streams with bytes not yet parsed
  bool m_RebuildPending;

  std::vector<uint16_t> m_PatOrder;  // program numbers as the last PAT lists them
  std::vector<Program> m_Programs;
};

}  // namespace DecBridge
