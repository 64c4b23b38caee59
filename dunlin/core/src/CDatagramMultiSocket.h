// Waits on many multicast UDP sockets at once through one epoll instance. One object
// belongs to one thread at a time.
#pragma once

#include <vector>

#include "CIpAddress.h"
#include "CScopedPtr.h"
#include "CSlice.h"

namespace XP {

class CDatagramMultiSocket {
 public:
  struct EpollInfo_t;

  enum WaitResult_e { WAIT_READY = 0, WAIT_ERROR = 1, WAIT_TIMEOUT = 2 };

  CDatagramMultiSocket();
  ~CDatagramMultiSocket();
  CDatagramMultiSocket(const CDatagramMultiSocket&) = delete;
  CDatagramMultiSocket& operator=(const CDatagramMultiSocket&) = delete;

  bool IsValid() const;

  // A socket joined to group on interface and bound to (group, port), registered for
  // input; its descriptor, or -1.
  int AddConnection(const CIpAddress& group, const CIpAddress& interface, unsigned short port,
                    bool reuseAddress);
  // Unregisters and closes the socket.
  bool RemoveConnection(int descriptor);

  // 0 when sockets are ready (appended to ready), 1 on error, 2 when ms passed
  // without input (-1 waits without limit).
  int Wait(std::vector<int>& ready, int ms);
  unsigned int Read(int descriptor, CSlice<unsigned char>& slice);

 private:
  CScopedPtr<EpollInfo_t> m_Info;
};

}  // namespace XP
