// Receive side of MPEG over IP: the configuration a socket input is given
// (TsInputIpSocket::ConfigureIp) and the reading of one datagram's payload.
//
// A payload is RTP when it is version 2 and its header (CSRCs, extension, padding) fits the
// datagram, or plain UDP when it starts with 0x47; anything else is neither and is dropped.
// The transport stream found is the whole 188-byte packets from the first byte; a tail that
// is no whole packet (or does not start with 0x47) is counted, not delivered.
// Stateless parsing; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CIpAddress.h"

namespace Vireo {

class IpPayloadReceive {
 public:
  // How the listed sources filter a multicast group: 0 receive all but them (no sources:
  // every source), 1 receive only them (no sources: nothing).
  enum IgmpFilterMode_e : uint32_t { IgmpFilterExclude = 0, IgmpFilterInclude = 1 };

  struct IpConfig_t {
    std::string nic;
    XP::CIpAddress destinationIp;  // the group or unicast address to receive
    uint16_t destinationPort = 0;
    IgmpFilterMode_e igmpFilterMode = IgmpFilterExclude;
    std::vector<XP::CIpAddress> igmpFilterList;  // the source filter
  };

  enum PayloadKind_e : uint32_t { PayloadNone = 0, PayloadUdp = 1, PayloadRtp = 2 };

  struct Payload_t {
    PayloadKind_e kind = PayloadNone;
    uint16_t sequence = 0;   // RTP only
    uint32_t timestamp = 0;  // RTP only
    uint32_t ssrc = 0;       // RTP only
    unsigned int offset = 0;     // first TS byte
    unsigned int packets = 0;    // whole 188-byte packets led by 0x47 from offset
    unsigned int leftover = 0;   // TS bytes after them that are no such packet
  };

  static constexpr unsigned int RTP_HEADER_SIZE = 12;

  // Reads one datagram of size bytes. False (kind PayloadNone) when it is neither RTP nor
  // TS, or when an RTP header's CSRCs, extension or padding run past the datagram.
  static bool Parse(const uint8_t* data, unsigned int size, Payload_t& payload);
};

}  // namespace Vireo
