// A connected stream socket (local or TCP). The programs reach the serial hub through
// it. One reader and one writer thread may use one connected socket; connecting and
// destroying belong to the owner. A reader blocked in Read is woken by the thread
// wake-up signal (the read fails with EINTR and returns 0).
#pragma once

#include "CScopedPtr.h"
#include "CSlice.h"
#include "CUncopyable.h"
#include "ISocketAddress.h"

namespace XP {

class CStreamSocket : public CUncopyable {
 public:
  struct Handle_t;

  CStreamSocket();
  explicit CStreamSocket(const ISocketAddress& address);
  ~CStreamSocket();

  // False at once when already connected; prints "socket() failed" or
  // "connect() failed" and returns false when that step fails.
  bool Connect(const ISocketAddress& address);
  bool IsValid() const;

  // One read of up to the slice's size; 0 on error or at the end of the stream.
  unsigned int Read(CSlice<unsigned char>& slice);
  // Waits up to ms for input first; 0 when nothing came.
  unsigned int Read(CSlice<unsigned char>& slice, unsigned int ms);
  // One write of the slice's bytes; 0 on error.
  unsigned int Write(const CSlice<unsigned char>& slice);

 private:
  CScopedPtr<Handle_t> m_Handle;
};

}  // namespace XP
