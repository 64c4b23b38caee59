// A UDP socket kept with its (address, port): the base of the receive and transmit
// sockets. One object belongs to one thread at a time.
#pragma once

#include "CInetSocketAddress.h"
#include "CIpAddress.h"
#include "CScopedPtr.h"

namespace XP {

class CDatagramSocket {
 public:
  struct Handle_t;

  // Opens the socket; on failure prints "socket creation failed" and stays invalid.
  CDatagramSocket(const CIpAddress& address, unsigned short port);
  virtual ~CDatagramSocket();
  CDatagramSocket(const CDatagramSocket&) = delete;
  CDatagramSocket& operator=(const CDatagramSocket&) = delete;

  // Joins the socket's address as multicast group on interface unless interface is
  // 0.0.0.0, then binds to the socket's address. On failure closes the socket.
  bool Bind(const CIpAddress& interface);
  bool IsValid() const;

 protected:
  int GetDescriptor() const;
  CInetSocketAddress& GetAddress();
  void CloseSocket();

 private:
  CScopedPtr<Handle_t> m_Handle;
};

}  // namespace XP
