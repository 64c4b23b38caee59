// Media-over-IP FPGA block register sequences.
#include "MoipFpgaHal.h"

#include "FpgaFields.h"
#include "InputFpgaHal.h"

namespace {

// Indexed by the connector's enumerator, so IPCONNECTOR_ETH0 and IPCONNECTOR_ETH1 must be 0 and 1.
// No base is 0, which lets RxBase and TxBase return 0 for a connector without a block.
const unsigned int kRxBase[2] = {0x500, 0x600};
// The third block belongs to IPCONNECTOR_INTERNAL, which must therefore be 2.
const unsigned int kTxBase[3] = {0x700, 0x800, 0x900};

// Registers of a receive block, from its base.
const unsigned int kRxMac = 0x01;  // 0x01-0x02, 24 bits each
const unsigned int kRxEnable = 0x10, kRxBypass = 0x11, kRxBufferSize = 0x12, kRxBaseAddress = 0x13,
                   kRxAddressRange = 0x14;
// One filter serves both source and destination matching; kFilterSelect chooses which, and the
// port and address registers are shared.
const unsigned int kFilterEnable = 0x20, kFilterSelect = 0x21, kFilterPort = 0x22, kFilterIp = 0x23;
const unsigned int kRxEncapsulation = 0x32, kRxPacketsPerFrame = 0x34;
const unsigned int kRxRtpCounterReset = 0x70, kRxOutOfOrder = 0x71, kRxDuplicate = 0x72, kRxLost = 0x73,
                   kRxDiscontinuity = 0x74;

// Registers of a transmit block, from its base.
const unsigned int kTxEnable = 0x00, kTxPacketsPerIpPacket = 0x01, kTxEncapsulation = 0x02, kTxPacketLength = 0x03,
                   kTxCustomHeader = 0x04;
const unsigned int kTxSourceIp = 0x05, kTxSourcePort = 0x06, kTxSourceMac = 0x07;  // MAC: 0x07-0x08
const unsigned int kTxDestinationIp = 0x09, kTxDestinationPort = 0x0A, kTxDestinationMac = 0x0B;  // MAC: 0x0B-0x0C
const unsigned int kTxFecReset = 0x30, kTxFecEnable = 0x31, kTxFecRows = 0x32, kTxFecColumns = 0x33;

// Registers outside the blocks.
const unsigned int kHisiNicMac = 0x601, kHisiIp = 0x603;  // the SoC's port: MAC 0x601-0x602
const unsigned int kTxStreamIdMonitor = 0xA31, kTxTsBitrate = 0xA78;
const unsigned int kRxFilterDestMac = 0xB20;

std::string Mac(const XP::CMacAddress& mac) { return mac.ToString(true); }

}  // namespace

MoipFpgaHal::MoipFpgaHal(IMemAdapter& memory)
    : m_Log(log4cpp::Category::getInstance("vmx7400.moipfpgahal")), m_Memory(memory) {}

// Returns 0 when the connector has no receive block, and callers must then not touch a register.
// Only IPCONNECTOR_INVALID is logged; IPCONNECTOR_INTERNAL gets 0 silently, as it only transmits.
unsigned int MoipFpgaHal::RxBase(IpConnector_e nic, const char* invalidText) {
  if (nic == IPCONNECTOR_ETH0 || nic == IPCONNECTOR_ETH1) return kRxBase[nic];
  if (nic == IPCONNECTOR_INVALID) m_Log.error("%s", invalidText);
  return 0;
}

// Same contract as RxBase, but IPCONNECTOR_INTERNAL has a block here.
unsigned int MoipFpgaHal::TxBase(IpConnector_e nic, const char* invalidText) {
  if (nic >= IPCONNECTOR_ETH0 && nic <= IPCONNECTOR_INTERNAL) return kTxBase[nic];
  if (nic == IPCONNECTOR_INVALID) m_Log.error("%s", invalidText);
  return 0;
}

// Splits the address into two halves of three bytes: 00:11:22:33:44:55 is written as 0x001122 and
// then 0x334455. The receive side and the SoC's port use this layout.
void MoipFpgaHal::WriteMac2424(unsigned int first, const XP::CMacAddress& mac) {
  m_Memory.Write(first, static_cast<unsigned int>(mac[0]) << 16 | mac[1] << 8 | mac[2]);
  m_Memory.Write(first + 1, static_cast<unsigned int>(mac[3]) << 16 | mac[4] << 8 | mac[5]);
}

// The transmit blocks split the address after two bytes: 00:11:22:33:44:55 is written as 0x0011
// and then 0x22334455. The two layouts are not interchangeable, although both take two registers.
void MoipFpgaHal::WriteMac1632(unsigned int first, const XP::CMacAddress& mac) {
  m_Memory.Write(first, static_cast<unsigned int>(mac[0]) << 8 | mac[1]);
  // The cast keeps the shift by 24 unsigned; a byte of 0x80 or more would otherwise reach the sign
  // bit of an int.
  m_Memory.Write(first + 1, static_cast<unsigned int>(mac[2]) << 24 | static_cast<unsigned int>(mac[3]) << 16 |
                                static_cast<unsigned int>(mac[4]) << 8 | mac[5]);
}

void MoipFpgaHal::WriteField(unsigned int reg, unsigned int mask, unsigned int shift, unsigned int value) {
  m_Memory.Write(reg, Fpga::SetField(m_Memory.Read(reg), mask, shift, value));
}

// The filter is off while its registers change, so it never matches on a new port with an old
// address. m_Rx holds one address and port, not one per connector, so the values written are those
// given last, whichever connector they were given for.
void MoipFpgaHal::RewriteDestinationFilter(unsigned int base) {
  m_Memory.Write(base + kFilterEnable, 0);
  m_Memory.Write(base + kFilterSelect, 0);
  m_Memory.Write(base + kFilterPort, m_Rx.port);
  m_Memory.Write(base + kFilterIp, m_Rx.address.GetIpInt());
  m_Memory.Write(base + kFilterEnable, 1);
}

// As in the other setters that test the base inside an if, a connector without a block writes
// nothing and the result is still true.
bool MoipFpgaHal::SetNicMac(IpConnector_e nic, XP::CMacAddress mac) {
  m_Log.debug("%s() nic %d, value %s", __func__, nic, Mac(mac).c_str());
  if (unsigned int base = RxBase(nic)) WriteMac2424(base + kRxMac, mac);
  return true;
}

bool MoipFpgaHal::SetRxState(IpConnector_e nic, bool on) {
  m_Log.debug("%s() nic %d, enable %u", __func__, nic, on ? 1u : 0u);
  if (unsigned int base = RxBase(nic)) m_Memory.Write(base + kRxEnable, on ? 1 : 0);
  return true;
}

bool MoipFpgaHal::SetRxBypass(IpConnector_e nic, bool on) {
  m_Log.debug("%s() nic %d, enable %u", __func__, nic, on ? 1u : 0u);
  if (unsigned int base = RxBase(nic)) m_Memory.Write(base + kRxBypass, on ? 1 : 0);
  return true;
}

bool MoipFpgaHal::SetRxBufferSize(IpConnector_e nic, unsigned short size) {
  m_Log.debug("%s() nic %d, value %u", __func__, nic, static_cast<unsigned int>(size));
  if (unsigned int base = RxBase(nic)) m_Memory.Write(base + kRxBufferSize, size);
  return true;
}

bool MoipFpgaHal::SetRxBaseAddress(IpConnector_e nic, unsigned int address) {
  m_Log.debug("%s() nic %d, value %u", __func__, nic, address);
  if (unsigned int base = RxBase(nic)) m_Memory.Write(base + kRxBaseAddress, address);
  return true;
}

bool MoipFpgaHal::SetRxAddressRange(IpConnector_e nic, unsigned int range) {
  m_Log.debug("%s() nic %d, value %u", __func__, nic, range);
  if (unsigned int base = RxBase(nic)) m_Memory.Write(base + kRxAddressRange, range);
  return true;
}

// The address is remembered before the connector is checked, so even a call for a connector
// without a block changes what the next filter rewrite sends.
bool MoipFpgaHal::SetRxDestinationIp(IpConnector_e nic, XP::CIpAddress address) {
  m_Log.debug("%s() nic %d, value %s", __func__, nic, address.GetIp().c_str());
  m_Rx.address = address;
  if (unsigned int base = RxBase(nic)) RewriteDestinationFilter(base);
  return true;
}

// Writes the remembered address again along with the new port, since the filter is always
// rewritten as a whole.
bool MoipFpgaHal::SetRxDestinationPort(IpConnector_e nic, unsigned short port) {
  m_Log.debug("%s() nic %d, value %u", __func__, nic, static_cast<unsigned int>(port));
  m_Rx.port = port;
  if (unsigned int base = RxBase(nic)) RewriteDestinationFilter(base);
  return true;
}

// Switches the shared filter to source matching and overwrites its address, ending any destination
// match on this connector. m_Rx is left alone, so a later call to SetRxDestinationIp or
// SetRxDestinationPort switches back. The port register is not written here.
bool MoipFpgaHal::SetRxSourceIP(IpConnector_e nic, XP::CIpAddress address) {
  m_Log.debug("%s() nic %d, value %s", __func__, nic, address.GetIp().c_str());
  if (unsigned int base = RxBase(nic)) {
    m_Memory.Write(base + kFilterEnable, 0);
    m_Memory.Write(base + kFilterSelect, 0x100);
    m_Memory.Write(base + kFilterIp, address.GetIpInt());
    m_Memory.Write(base + kFilterEnable, 1);
  }
  return true;
}

bool MoipFpgaHal::SetRxSourcePort(IpConnector_e nic, unsigned short port) {
  m_Log.debug("%s() nic %d, value %u", __func__, nic, static_cast<unsigned int>(port));
  RxBase(nic);
  return true;
}

bool MoipFpgaHal::SetRxSourceMac(IpConnector_e nic, XP::CMacAddress mac) {
  m_Log.debug("%s() nic %d, value %s", __func__, nic, Mac(mac).c_str());
  RxBase(nic);
  return true;
}

// This address pair is not part of a connector's block; one setting stands for the whole receive
// side.
bool MoipFpgaHal::SetRxFilterDestMac(XP::CMacAddress mac) {
  m_Log.debug("%s() , value %s", __func__, Mac(mac).c_str());
  WriteMac2424(kRxFilterDestMac, mac);
  return true;
}

// With ETH1's block at 0x600 and kRxMac at 1, these are the same two registers that SetNicMac
// writes for IPCONNECTOR_ETH1, so the later of the two calls decides their content.
bool MoipFpgaHal::SetHisiNicMac(XP::CMacAddress mac) {
  m_Log.debug("%s() , value %s", __func__, Mac(mac).c_str());
  WriteMac2424(kHisiNicMac, mac);
  return true;
}

bool MoipFpgaHal::SetHisiIp(XP::CIpAddress address) {
  m_Log.debug("%s() , value %s", __func__, address.GetIp().c_str());
  m_Memory.Write(kHisiIp, address.GetIpInt());
  return true;
}

// Only the low byte of the register is returned. 0 also stands for a connector without a block.
unsigned char MoipFpgaHal::GetRxPacketsPerFrame(IpConnector_e nic) {
  unsigned int base = RxBase(nic);
  return base ? static_cast<unsigned char>(m_Memory.Read(base + kRxPacketsPerFrame) & 0xFF) : 0;
}

// Translates the register's code for callers: 0 becomes 1, 1 becomes 2, and anything else becomes
// 3. A connector without a block also gives 3, so that value cannot be told from an unknown code.
unsigned int MoipFpgaHal::GetRxEncapsulation(IpConnector_e nic) {
  unsigned int base = RxBase(nic);
  if (!base) return 3;
  unsigned int code = m_Memory.Read(base + kRxEncapsulation);
  return code == 0 ? 1 : code == 1 ? 2 : 3;
}

// The pulse begins with 0 so that the 1 is a rising edge whatever the register held, and ends with
// 0 to release the reset.
void MoipFpgaHal::RxRtpCntReset(IpConnector_e nic) {
  if (unsigned int base = RxBase(nic)) {
    m_Memory.Write(base + kRxRtpCounterReset, 0);
    m_Memory.Write(base + kRxRtpCounterReset, 1);
    m_Memory.Write(base + kRxRtpCounterReset, 0);
  }
}

// The counters are read one after another and are not a single snapshot; packets arriving in
// between may show in the later ones only. Without a block the structure is returned as
// constructed.
MoipFpgaHal::RtpCounters_t MoipFpgaHal::GetRxRtpStatus(IpConnector_e nic) {
  RtpCounters_t c;
  if (unsigned int base = RxBase(nic)) {
    c.outOfOrder = m_Memory.Read(base + kRxOutOfOrder);
    c.duplicate = m_Memory.Read(base + kRxDuplicate);
    c.lost = m_Memory.Read(base + kRxLost);
    c.discontinuity = m_Memory.Read(base + kRxDiscontinuity);
  }
  return c;
}

bool MoipFpgaHal::SetTxState(IpConnector_e nic, bool on) {
  m_Log.debug("%s() nic %d, enable %u", __func__, nic, on ? 1u : 0u);
  if (unsigned int base = TxBase(nic)) m_Memory.Write(base + kTxEnable, on ? 1 : 0);
  return true;
}

bool MoipFpgaHal::SetTxCustomedHeader(IpConnector_e nic, bool on) {
  m_Log.debug("%s() nic %d, enable %u", __func__, nic, on ? 1u : 0u);
  if (unsigned int base = TxBase(nic)) m_Memory.Write(base + kTxCustomHeader, on ? 1 : 0);
  return true;
}

bool MoipFpgaHal::SetTxTsPacketsPerIpPacket(IpConnector_e nic, unsigned int packets) {
  m_Log.debug("%s() nic %d, value %u", __func__, nic, packets);
  if (unsigned int base = TxBase(nic)) m_Memory.Write(base + kTxPacketsPerIpPacket, packets);
  return true;
}

// The mode goes to the register as given, without the translation that GetRxEncapsulation applies
// to the receive side's code.
bool MoipFpgaHal::SetTxEncapsulationMode(IpConnector_e nic, unsigned int mode) {
  m_Log.debug("%s() nic %d, value %u", __func__, nic, mode);
  if (unsigned int base = TxBase(nic)) m_Memory.Write(base + kTxEncapsulation, mode);
  return true;
}

// The register holds a code and not the length: 188 bytes is 0 and 204 bytes is 1. Another length
// is logged and the register keeps its old code, yet the result is still true.
bool MoipFpgaHal::SetTxPacketLength(IpConnector_e nic, unsigned int length) {
  m_Log.debug("%s() nic %d, value %u", __func__, nic, length);
  unsigned int base = TxBase(nic);
  if (!base) return true;
  if (length == 188)
    m_Memory.Write(base + kTxPacketLength, 0);
  else if (length == 204)
    m_Memory.Write(base + kTxPacketLength, 1);
  else
    m_Log.error("invalid length value %d", length);
  return true;
}

bool MoipFpgaHal::SetTxSourceIp(IpConnector_e nic, XP::CIpAddress address) {
  m_Log.debug("%s() nic %d, value %s", __func__, nic, address.GetIp().c_str());
  if (unsigned int base = TxBase(nic)) m_Memory.Write(base + kTxSourceIp, address.GetIpInt());
  return true;
}

bool MoipFpgaHal::SetTxDestinationIp(IpConnector_e nic, XP::CIpAddress address) {
  m_Log.debug("%s() nic %d, value %s", __func__, nic, address.GetIp().c_str());
  if (unsigned int base = TxBase(nic)) m_Memory.Write(base + kTxDestinationIp, address.GetIpInt());
  return true;
}

bool MoipFpgaHal::SetTxSourcePort(IpConnector_e nic, unsigned short port) {
  m_Log.debug("%s() nic %d, value %u", __func__, nic, static_cast<unsigned int>(port));
  if (unsigned int base = TxBase(nic)) m_Memory.Write(base + kTxSourcePort, port);
  return true;
}

bool MoipFpgaHal::SetTxDestinationPort(IpConnector_e nic, unsigned short port) {
  m_Log.debug("%s() nic %d, value %u", __func__, nic, static_cast<unsigned int>(port));
  if (unsigned int base = TxBase(nic)) m_Memory.Write(base + kTxDestinationPort, port);
  return true;
}

// Takes two registers in the 16 and 32 bit layout: for IPCONNECTOR_ETH0 these are 0x707 and 0x708.
bool MoipFpgaHal::SetTxSourceMac(IpConnector_e nic, XP::CMacAddress mac) {
  m_Log.debug("%s() nic %d, value %s", __func__, nic, Mac(mac).c_str());
  if (unsigned int base = TxBase(nic)) WriteMac1632(base + kTxSourceMac, mac);
  return true;
}

bool MoipFpgaHal::SetTxDestinationMac(IpConnector_e nic, XP::CMacAddress mac) {
  m_Log.debug("%s() nic %d, value %s", __func__, nic, Mac(mac).c_str());
  if (unsigned int base = TxBase(nic)) WriteMac1632(base + kTxDestinationMac, mac);
  return true;
}

// The reset bit is active low: ENABLE_ENABLED writes 0 and holds the block in reset,
// ENABLE_DISABLED writes 1 and releases it. Unlike the plain transmit setters, this reports a
// missing block or a bad value with false.
bool MoipFpgaHal::SetTxFecReset(IpConnector_e nic, Enable_e reset) {
  m_Log.debug("%s() nic %d, value %d", __func__, nic, static_cast<int>(reset));
  unsigned int base = TxBase(nic, "Invalid nic.");
  if (!base) return false;
  if (reset != ENABLE_ENABLED && reset != ENABLE_DISABLED) {
    m_Log.error("Invalid mode.");
    return false;
  }
  WriteField(base + kTxFecReset, Fpga::MOIPTX_FEC_RST_MASK, Fpga::MOIPTX_FEC_RST_SHIFT, reset == ENABLE_ENABLED ? 0 : 1);
  return true;
}

// The register codes are not consecutive: the three modes map to 0, 1 and 3, and 2 is never
// written. An unknown mode returns before the register is touched.
bool MoipFpgaHal::SetTxFecState(IpConnector_e nic, IpFec_e fec) {
  m_Log.debug("%s() nic %d, fecMode %u", __func__, nic, static_cast<unsigned int>(fec));
  unsigned int base = TxBase(nic, "Invalid nic.");
  if (!base) return false;
  unsigned int mode;
  switch (fec) {
    case IPFEC_1:
      mode = 0;
      break;
    case IPFEC_2:
      mode = 1;
      break;
    case IPFEC_3:
      mode = 3;
      break;
    default:
      m_Log.error("Invalid fec mode.");
      return false;
  }
  WriteField(base + kTxFecEnable, Fpga::MOIPTX_FEC_EN_MASK, Fpga::MOIPTX_FEC_EN_SHIFT, mode);
  return true;
}

// Returns false when the connector has no block. The count is placed in its field by read and
// write back, with no range check here.
bool MoipFpgaHal::SetTxFecRows(IpConnector_e nic, unsigned char rows) {
  m_Log.debug("%s() nic %d, rows %u", __func__, nic, static_cast<unsigned int>(rows));
  unsigned int base = TxBase(nic);
  if (!base) return false;
  WriteField(base + kTxFecRows, Fpga::MOIPTX_FEC_ROW_CONF_MASK, Fpga::MOIPTX_FEC_ROW_CONF_SHIFT, rows);
  return true;
}

bool MoipFpgaHal::SetTxFecColumns(IpConnector_e nic, unsigned char columns) {
  m_Log.debug("%s() nic %d, columns %u", __func__, nic, static_cast<unsigned int>(columns));
  unsigned int base = TxBase(nic);
  if (!base) return false;
  WriteField(base + kTxFecColumns, Fpga::MOIPTX_FEC_COL_CONF_MASK, Fpga::MOIPTX_FEC_COL_CONF_SHIFT, columns);
  return true;
}

bool MoipFpgaHal::SetTxFecBlockAlignment(IpConnector_e nic, Enable_e enable) {
  m_Log.debug("%s() nic %d, enable %u", __func__, nic, static_cast<unsigned int>(enable));
  return TxBase(nic) != 0;
}

// Chooses the stream that GetTxTsBitrate reports on. The three inputs without a monitor id are
// logged, and the selection is then still written, as stream 0x00.
bool MoipFpgaHal::SetTxStreamIdMonitor(InputId_e input, PortSelection_e port) {
  m_Log.debug("%s() inputSrc:%d port:%d", __func__, input, port);
  if (input == INPUT_INVALID || input == INPUT_HDMI || input == INPUT_SDI) m_Log.error("invalid input");
  // The two classes have separate port enums, so the value is translated by name; anything but
  // PORT_1 counts as port 0.
  unsigned int id = InputFpgaHal::StreamId(input, port == PORT_1 ? InputFpgaHal::PORT_1 : InputFpgaHal::PORT_0);
  WriteField(kTxStreamIdMonitor, 0xFF, 0, id);
  return true;
}

// 1504 is the 188 bytes of a transport packet in bits, so 10000 packets per second give 15040000
// bit/s. The product is 32 bits wide and wraps above 2855696 packets per second.
unsigned int MoipFpgaHal::GetTxTsBitrate() { return 1504 * m_Memory.Read(kTxTsBitrate); }
