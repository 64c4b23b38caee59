// The FPGA's internal receive port (connector 1) as the simulated board has it: it reads
// eth1's wire at layer 2 (a packet socket on the wire's end of eth1) and takes a frame when
// the port is on (1552 = 1 and 1568 = 1), the frame is an unfragmented IPv4/UDP datagram
// for the address of 1571 and the port of 1570, and its destination MAC is the filter MAC
// (2848: bytes 0-2, 2849: bytes 3-5, first byte in bits 23-16) or a multicast one. The
// UDP payload is the primary side's input. Opening the socket needs CAP_NET_RAW.
// Threads: Filter and Take are pure; the socket is read on the input stage's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "simboard/FpgaWindow.h"

namespace SimInput {

class InternalRxPort {
 public:
  static constexpr unsigned kRegState = 1552;
  static constexpr unsigned kRegAddressValid = 1568;
  static constexpr unsigned kRegPort = 1570;
  static constexpr unsigned kRegAddress = 1571;
  static constexpr unsigned kRegFilterMacHigh = 2848;
  static constexpr unsigned kRegFilterMacLow = 2849;

  struct Filter_t {
    bool on = false;
    uint32_t address = 0;  // host order, first octet in the top byte
    uint16_t port = 0;
    uint8_t mac[6] = {0, 0, 0, 0, 0, 0};
  };

  // The filter as the registers hold it now.
  static Filter_t ReadFilter(const SimBoard::FpgaWindow& window);
  // The UDP payload of a frame the port takes (its size in *size), or null.
  static const uint8_t* Take(const Filter_t& filter, const uint8_t* frame, size_t length, size_t* size);

  InternalRxPort() = default;
  ~InternalRxPort();
  InternalRxPort(const InternalRxPort&) = delete;
  InternalRxPort& operator=(const InternalRxPort&) = delete;

  // A packet socket for IPv4 frames arriving on the interface; false with the reason.
  bool Open(const std::string& interfaceName, std::string* why);
  int Fd() const { return m_Socket; }
  void Close();

 private:
  int m_Socket = -1;
};

}  // namespace SimInput
