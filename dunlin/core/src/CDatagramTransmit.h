// A UDP transmitter to (address, port), optionally tied to one network device. One
// object belongs to one thread at a time.
#pragma once

#include <string>

#include "CDatagramSocket.h"
#include "CSlice.h"
#include "CUncopyable.h"

namespace XP {

class CDatagramTransmit : public CDatagramSocket, public CUncopyable {
 public:
  // A device name (at most 31 characters) ties the socket to that device; when that
  // fails "SO_BINDTODEVICE failed" is printed and the socket stays usable.
  CDatagramTransmit(const CIpAddress& address, unsigned short port, std::string device);

  // One datagram; the bytes sent, 0 on error.
  unsigned int Write(const CSlice<unsigned char>& slice);
};

}  // namespace XP
