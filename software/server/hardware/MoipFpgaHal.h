// The FPGA's media-over-IP block: two receive ports (MAC, filters, RTP statistics) and
// three transmit channels (headers, packet format, FEC), plus the transmit stream-id
// monitor. Fixed register sequences through an IMemAdapter; the only state is the last
// receive destination given to this object.
// Threads: each user owns its object and calls it from its own paths; no lock.
#pragma once

#include "CIpAddress.h"
#include "CMacAddress.h"
#include "HwTypes.h"
#include "IMemAdapter.h"

#include <log4cpp/Category.hh>

enum IpFec_e : int { IPFEC_0 = 0, IPFEC_1 = 1, IPFEC_2 = 2, IPFEC_3 = 3, IPFEC_4 = 4 };

class MoipFpgaHal {
 public:
  enum PortSelection_e : int { PORT_0 = 0, PORT_1 = 1 };
  struct RxSpecialData_t {
    XP::CIpAddress address;
    unsigned short port = 0;
  };
  struct RtpCounters_t {
    unsigned int outOfOrder = 0;
    unsigned int duplicate = 0;
    unsigned int lost = 0;
    unsigned int discontinuity = 0;
  };

  explicit MoipFpgaHal(IMemAdapter& memory);

  // Receive side (connectors 0 and 1).
  bool SetNicMac(IpConnector_e nic, XP::CMacAddress mac);
  bool SetRxState(IpConnector_e nic, bool on);
  bool SetRxBypass(IpConnector_e nic, bool on);
  bool SetRxBufferSize(IpConnector_e nic, unsigned short size);
  bool SetRxBaseAddress(IpConnector_e nic, unsigned int address);
  bool SetRxAddressRange(IpConnector_e nic, unsigned int range);
  bool SetRxDestinationIp(IpConnector_e nic, XP::CIpAddress address);
  bool SetRxDestinationPort(IpConnector_e nic, unsigned short port);
  bool SetRxSourceIP(IpConnector_e nic, XP::CIpAddress address);
  bool SetRxSourcePort(IpConnector_e nic, unsigned short port);
  bool SetRxSourceMac(IpConnector_e nic, XP::CMacAddress mac);
  bool SetRxFilterDestMac(XP::CMacAddress mac);
  bool SetHisiNicMac(XP::CMacAddress mac);
  bool SetHisiIp(XP::CIpAddress address);
  unsigned char GetRxPacketsPerFrame(IpConnector_e nic);
  unsigned int GetRxEncapsulation(IpConnector_e nic);
  void RxRtpCntReset(IpConnector_e nic);
  RtpCounters_t GetRxRtpStatus(IpConnector_e nic);

  // Transmit side (connectors 0, 1 and 2).
  bool SetTxState(IpConnector_e nic, bool on);
  bool SetTxCustomedHeader(IpConnector_e nic, bool on);
  bool SetTxTsPacketsPerIpPacket(IpConnector_e nic, unsigned int packets);
  bool SetTxEncapsulationMode(IpConnector_e nic, unsigned int mode);
  bool SetTxPacketLength(IpConnector_e nic, unsigned int length);
  bool SetTxSourceIp(IpConnector_e nic, XP::CIpAddress address);
  bool SetTxDestinationIp(IpConnector_e nic, XP::CIpAddress address);
  bool SetTxSourcePort(IpConnector_e nic, unsigned short port);
  bool SetTxDestinationPort(IpConnector_e nic, unsigned short port);
  bool SetTxSourceMac(IpConnector_e nic, XP::CMacAddress mac);
  bool SetTxDestinationMac(IpConnector_e nic, XP::CMacAddress mac);
  bool SetTxFecReset(IpConnector_e nic, Enable_e reset);
  bool SetTxFecState(IpConnector_e nic, IpFec_e fec);
  bool SetTxFecRows(IpConnector_e nic, unsigned char rows);
  bool SetTxFecColumns(IpConnector_e nic, unsigned char columns);
  bool SetTxFecBlockAlignment(IpConnector_e nic, Enable_e enable);
  bool SetTxStreamIdMonitor(InputId_e input, PortSelection_e port);
  unsigned int GetTxTsBitrate();

 private:
  // Base of a receive port's bank, or 0 (after logging "invalid nic" for value 3).
  unsigned int RxBase(IpConnector_e nic, const char* invalidText = "invalid nic");
  unsigned int TxBase(IpConnector_e nic, const char* invalidText = "invalid nic");
  void WriteMac2424(unsigned int first, const XP::CMacAddress& mac);
  void WriteMac1632(unsigned int first, const XP::CMacAddress& mac);
  void WriteField(unsigned int reg, unsigned int mask, unsigned int shift, unsigned int value);
  void RewriteDestinationFilter(unsigned int base);

  log4cpp::Category& m_Log;
  IMemAdapter& m_Memory;
  RxSpecialData_t m_Rx;
};
