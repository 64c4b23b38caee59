// Socket address over one system address structure (sockaddr_in, sockaddr_un), owned
// and zero-filled at construction. Not copyable; one object belongs to one thread.
#pragma once

#include "CScopedPtr.h"
#include "ISocketAddress.h"

namespace XP {

template <typename Address>
class CSocketAddressBase : public ISocketAddress {
 public:
  CSocketAddressBase() : m_Address(new Address()) {}
  CSocketAddressBase(const CSocketAddressBase&) = delete;
  CSocketAddressBase& operator=(const CSocketAddressBase&) = delete;

  const sockaddr* GetSockAddr() const override { return reinterpret_cast<const sockaddr*>(m_Address.GetRawPtr()); }
  sockaddr* GetSockAddr() override { return reinterpret_cast<sockaddr*>(m_Address.GetRawPtr()); }
  socklen_t GetSockAddrLength() const override { return sizeof(Address); }

 protected:
  Address& Get() const { return *m_Address; }

 private:
  CScopedPtr<Address> m_Address;
};

}  // namespace XP
