// Datagram payload reading: RTP or plain TS (see IpPayloadReceive.h).
#include "vireo/IpPayloadReceive.h"

#include "vireo/TsPacket.h"

namespace Vireo {

namespace {
// Recognises a datagram payload as plain transport stream or RTP and reports how many whole
// packets it holds. Parse steps over the RTP header and its extension, cuts off the padding and
// leaves the counting to CountPackets, which stops at the first packet without a sync byte. RTP
// carrying no transport packets is still accepted, with zero packets and everything in leftover.
void CountPackets(const uint8_t* ts, unsigned int size, IpPayloadReceive::Payload_t& p) {
  unsigned int n = 0;
  while ((n + 1) * TsPacket::SIZE <= size && ts[n * TsPacket::SIZE] == TsPacket::SYNC_BYTE) ++n;
  p.packets = n;
  p.leftover = size - n * TsPacket::SIZE;
}
}  // namespace

bool IpPayloadReceive::Parse(const uint8_t* data, unsigned int size, Payload_t& payload) {
  payload = Payload_t();
  if (data == nullptr || size == 0) return false;
  // The sync byte 0x47 has 01 in its top two bits, so it cannot begin an RTP version 2 header.
  if (data[0] == TsPacket::SYNC_BYTE) {
    payload.kind = PayloadUdp;
    CountPackets(data, size, payload);
    return true;
  }
  if (size < RTP_HEADER_SIZE || (data[0] >> 6) != 2) return false;
  unsigned int header = RTP_HEADER_SIZE + 4u * (data[0] & 0x0F);  // CSRCs
  if (header > size) return false;
  if (data[0] & 0x10) {  // extension: 4-byte header, then length words
    if (header + 4 > size) return false;
    unsigned int words = (static_cast<unsigned int>(data[header + 2]) << 8) | data[header + 3];
    // The length excludes the extension's own header: 2 words add 4 + 8 = 12 bytes.
    header += 4 + 4 * words;
    if (header > size) return false;
  }
  unsigned int end = size;
  if (data[0] & 0x20) {  // padding: its count in the last byte
    unsigned int padding = data[size - 1];
    // The count includes its own byte, so zero is malformed, and it may not reach back into the
    // header.
    if (padding == 0 || padding > size - header) return false;
    end -= padding;
  }
  payload.kind = PayloadRtp;
  payload.sequence = static_cast<uint16_t>((data[2] << 8) | data[3]);
  payload.timestamp = (uint32_t(data[4]) << 24) | (uint32_t(data[5]) << 16) | (uint32_t(data[6]) << 8) | data[7];
  payload.ssrc = (uint32_t(data[8]) << 24) | (uint32_t(data[9]) << 16) | (uint32_t(data[10]) << 8) | data[11];
  payload.offset = header;
  CountPackets(data + header, end - header, payload);
  return true;
}

}  // namespace Vireo
