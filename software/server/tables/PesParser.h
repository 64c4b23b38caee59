// Reads the PTS and DTS out of a PES header, fed one transport-stream packet at a time: a
// byte-wise state machine over the packets' payloads, so a header that runs on into the
// next packet of the PID is still read. Keeps no payload bytes. Also recognises a private
// time-stamp packet (a 32-bit stamp carried directly) and an SCTE-35 section (table id
// 0xFC), which carries no time stamp.
// One thread at a time (the HLS input's pacing builds one per packet); no lock.
#pragma once

#include <cstdint>

#include "vireo/TsPacket.h"

namespace log4cpp {
class Category;
}

class PesParser {
 public:
  PesParser();

  void PutTsPacket(const Vireo::TsPacket& packet);

  // What the last packets left, whatever the state.
  bool HasPts() const { return m_PtsPresent; }
  bool HasDts() const { return m_DtsPresent; }
  int64_t GetPts() const { return m_Pts; }
  int64_t GetDts() const { return m_Dts; }
  uint32_t GetState() const { return m_State; }

 private:
  // The state after one payload byte; 0 and 21 end the run over the packet.
  void PutByte(uint8_t byte);

  uint32_t m_State;
  bool m_PtsPresent;
  bool m_DtsPresent;
  uint8_t m_HeaderBytesLeft;  // wraps from 0 to 255, as the header field allows
  int64_t m_Pts;
  int64_t m_Dts;
  log4cpp::Category& m_Log;
};
