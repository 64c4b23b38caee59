// A UDP receiver bound to (address, port), joining address as multicast group on
// interface unless interface is 0.0.0.0. One object belongs to one thread at a time.
#pragma once

#include "CDatagramSocket.h"
#include "CSlice.h"
#include "CUncopyable.h"

namespace XP {

class CDatagramReceive : public CDatagramSocket, public CUncopyable {
 public:
  CDatagramReceive(const CIpAddress& address, unsigned short port, const CIpAddress& interface);

  // One datagram into the slice (the rest of a longer one is lost); waits up to ms
  // first when ms is not 0. The datagram's length, 0 when none.
  unsigned int Read(CSlice<unsigned char>& slice, unsigned int ms);
};

}  // namespace XP
