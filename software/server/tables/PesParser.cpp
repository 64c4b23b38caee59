/*
 * Pulls the time stamps out of a PES header with a state machine that survives from one packet to
 * the next. PutTsPacket decides what the packet is: a payload start resets the machine, a private
 * time-stamp packet or an SCTE-35 section finishes it at once, and other payloads go byte by byte
 * to PutByte. PutByte checks the start code, notes which stamps the flags announce, then collects
 * them while counting down the header length. A continuation packet is of use only after a packet
 * with the payload start.
 */
#include "PesParser.h"

#include <log4cpp/Category.hh>

namespace {

// The order matters: PutByte moves on with ++m_State and tests ranges. Values 11 to 13 and 16 to
// 18 have no name but are in use, as the middle bytes of the two stamps.
enum State_e {
  STATE_IDLE = 0,
  STATE_SC1 = 1,
  STATE_SC2 = 2,
  STATE_SC3 = 3,
  STATE_STREAM_ID = 4,
  STATE_LENGTH_HIGH = 5,
  STATE_LENGTH_LOW = 6,
  STATE_FLAGS1 = 7,
  STATE_FLAGS2 = 8,
  STATE_HEADER_LENGTH = 9,
  STATE_PTS1 = 10,
  STATE_PTS5 = 14,
  STATE_DTS1 = 15,
  STATE_DTS5 = 19,
  STATE_SKIP = 20,
  STATE_DONE = 21,
};

const unsigned int FULL_PAYLOAD = 184;
const uint8_t SCTE35_TABLE_ID = 0xFC;

// One of the five bytes of a 33-bit time stamp, by its place (0 to 4).
uint64_t StampBits(unsigned int place, uint8_t byte) {
  // The low bit of bytes 0, 2 and 4 is a marker and is shifted out, leaving 3 + 8 + 7 + 8 + 7 = 33
  // bits. Bytes 21 00 05 BF 21 give 0 + 0 + 65536 + 24448 + 16 = 90000, one second at 90 kHz.
  switch (place) {
    case 0: return static_cast<uint64_t>((byte >> 1) & 7) << 30;
    case 1: return static_cast<uint64_t>(byte) << 22;
    case 2: return static_cast<uint64_t>(byte >> 1) << 15;
    case 3: return static_cast<uint64_t>(byte) << 7;
    default: return static_cast<uint64_t>(byte >> 1);
  }
}

// Looked up once: a parser is built for every PES start the HLS input paces on.
log4cpp::Category& Category() {
  static log4cpp::Category& category = log4cpp::Category::getInstance("kestrel.PesParser");
  return category;
}

}  // namespace

PesParser::PesParser()
    : m_State(STATE_IDLE),
      m_PtsPresent(false),
      m_DtsPresent(false),
      m_HeaderBytesLeft(0),
      m_Pts(0),
      m_Dts(0),
      m_Log(Category()) {}

void PesParser::PutTsPacket(const Vireo::TsPacket& packet) {
  if (packet.GetPayloadUnitStartIndicator()) {
    // Also drops a header that was still being collected.
    m_State = STATE_SC1;
  } else if (m_State == STATE_IDLE) {
    m_Log.error("PesParser:: No PUSI");
    return;
  }
  const unsigned int size = packet.GetPayloadSize();
  if (!size) {
    m_Log.error("PesParser:: No Payload");
    return;
  }
  const uint8_t* payload = packet.GetBytes() + packet.GetPayloadOffset();
  unsigned int offset = 0;
  // A PES start code begins with 00. If the pattern below does not match, the FF goes on to
  // PutByte, which rejects it and returns to idle.
  if (m_State == STATE_SC1 && payload[0] == 0xFF) {
    // The private time-stamp packet: FF 64 00 0E 4D 4D, two bytes, then the stamp.
    if (size == FULL_PAYLOAD && payload[1] == 0x64 && payload[2] == 0x00 && payload[3] == 0x0E &&
        payload[4] == 0x4D && payload[5] == 0x4D) {
      m_PtsPresent = true;
      const uint32_t stamp = (uint32_t(payload[8]) << 24) | (uint32_t(payload[9]) << 16) |
                             (uint32_t(payload[10]) << 8) | payload[11];
      m_Pts = static_cast<int32_t>(stamp);
      m_State = STATE_DONE;
    }
  } else if (m_State == STATE_SC1 && size <= FULL_PAYLOAD) {
    // A section behind its pointer field: an SCTE-35 splice section has no time stamp.
    const unsigned int p = payload[0] + 1u;
    // The pointer field counts the bytes before the section: with 0 the table id is at payload[1].
    // The test against size comes first, as the pointer may lead past the payload.
    if (p < size && payload[p] == SCTE35_TABLE_ID) {
      m_PtsPresent = false;
      offset = p;
      m_State = STATE_DONE;
    }
  }
  for (unsigned int i = offset; i < size && m_State != STATE_IDLE && m_State != STATE_DONE; ++i)
    PutByte(payload[i]);
}

void PesParser::PutByte(uint8_t byte) {
  switch (m_State) {
    case STATE_SC1:
    case STATE_SC2:
      if (byte == 0x00) {
        ++m_State;
      } else {
        m_Log.error(m_State == STATE_SC1 ? "PesParser:: COLLECT_STATE_SC1 BAD" : "PesParser:: COLLECT_STATE_SC2 BAD");
        m_State = STATE_IDLE;
      }
      return;
    case STATE_SC3:
      if (byte == 0x01) {
        m_State = STATE_STREAM_ID;
      } else {
        m_Log.error("PesParser:: COLLECT_STATE_SC3 BAD");
        m_State = STATE_IDLE;
      }
      return;
    case STATE_STREAM_ID:
    case STATE_LENGTH_HIGH:
    case STATE_LENGTH_LOW:
    case STATE_FLAGS1:
      // These bytes are passed over without a look at their values.
      ++m_State;
      return;
    case STATE_FLAGS2: {
      const unsigned int flags = byte >> 6;
      // 2 announces a PTS alone, 3 a PTS and a DTS; 0 and 1 count as no stamp.
      m_PtsPresent = flags >= 2;
      m_DtsPresent = flags == 3;
      m_State = STATE_HEADER_LENGTH;
      return;
    }
    case STATE_HEADER_LENGTH:
      m_HeaderBytesLeft = byte;
      m_State = m_PtsPresent ? STATE_PTS1 : (byte == 0 ? STATE_DONE : STATE_SKIP);
      return;
    case STATE_SKIP:
      if (--m_HeaderBytesLeft == 0)
        m_State = STATE_DONE;
      return;
    default:
      break;
  }
  if (m_State >= STATE_PTS1 && m_State <= STATE_DTS5) {
    const bool dts = m_State >= STATE_DTS1;
    const unsigned int place = m_State - (dts ? STATE_DTS1 : STATE_PTS1);
    int64_t& stamp = dts ? m_Dts : m_Pts;
    // The first byte overwrites the old stamp and the other four are ORed in. With a header length
    // of 10, five bytes remain after the PTS, so the DTS follows and ends at 0.
    stamp = place == 0 ? static_cast<int64_t>(StampBits(0, byte)) : (stamp | static_cast<int64_t>(StampBits(place, byte)));
    --m_HeaderBytesLeft;
    if (place < 4)
      ++m_State;
    else if (m_HeaderBytesLeft == 0)
      m_State = STATE_DONE;
    else if (!dts && m_DtsPresent)
      m_State = STATE_DTS1;
    else
      m_State = STATE_SKIP;
  }
}
