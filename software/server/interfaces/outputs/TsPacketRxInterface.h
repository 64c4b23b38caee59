// TsPacketRxInterface: the receiver of the FPGA's copy of the output stream. It programs
// the FPGA's copy entry (group 227.10.20.85, port 1234), switches the copy to the adapter
// the SRT or Zixi output uses (register 1376: 1 eth0, 2 eth1, 0 off), joins the group there
// with a socket input and hands every packet and the packets-per-datagram count to its
// subscribers. The output selection owns one; the SRT and Zixi outputs drive it.
//
// Process reports whether the socket started (IsStarted): a refused configuration leaves
// the receiver stopped, and the output that drives it retries from its status job, logging
// the failure once per run of failures.
//
// Threads: PutTsPacket and UpdateStatus on the socket's receive thread; the rest on the
// framework's threads through one output at a time (no lock of its own). The subscriber
// lists are quiescent: once Unsubscribe returns, the subscriber runs no more.
// The group is joined without a source filter: nothing names the FPGA's source address.
#pragma once

#include <atomic>
#include <string>

#include <log4cpp/Category.hh>

#include "CIpAddress.h"
#include "CSubscriberList.h"
#include "IMemAdapter.h"
#include "Pause.h"
#include "vireo/IpPayloadReceive.h"
#include "vireo/TsInputIpSocket.h"
#include "vireo/TsPacket.h"

class TsPacketRxInterface {
 public:
  typedef XP::CFunctor<void(const Vireo::TsPacket&)> PacketFunctor_t;
  typedef XP::CFunctor<void(const unsigned int&)> CountFunctor_t;

  static constexpr unsigned int kRegEntryStrobe = 1360;
  static constexpr unsigned int kRegEntrySelect = 1361;
  static constexpr unsigned int kRegEntryWord0 = 1362;
  static constexpr unsigned int kRegEntryWord1 = 1363;
  static constexpr unsigned int kRegCopySwitch = 1376;
  static constexpr unsigned int kAttempts = 3;

  // pause: how the 100 ms waits of the entry programming sleep (tests give their own).
  explicit TsPacketRxInterface(IMemAdapter& memory, Pause::Function_t pause = Pause::Function_t(&Pause::Sleep));
  ~TsPacketRxInterface();
  TsPacketRxInterface(const TsPacketRxInterface&) = delete;
  TsPacketRxInterface& operator=(const TsPacketRxInterface&) = delete;

  void SetNic(const std::string& name);
  void SetDestinationIp(const XP::CIpAddress& address);
  void SetDestinationPort(unsigned short port);
  void ConfigureRegister();
  void Configure();
  // Up to three attempts to configure the socket; true when it started.
  bool Process();
  bool IsStarted() const { return m_started.load(); }
  void Start();
  void Stop();
  void Update(bool restart);

  void Subscribe(const PacketFunctor_t& f) { m_tsPackets.Subscribe(f); }
  void Unsubscribe(const PacketFunctor_t& f) { m_tsPackets.Unsubscribe(f); }
  void SubscribePacketsPerFrame(const CountFunctor_t& f) { m_packetsPerFrameStatus.Subscribe(f); }
  void UnsubscribePacketsPerFrame(const CountFunctor_t& f) { m_packetsPerFrameStatus.Unsubscribe(f); }

  void PutTsPacket(const Vireo::TsPacket& packet) { m_tsPackets(packet); }
  void UpdateStatus(const Vireo::TsInputIp::IpStatus_t& status);

  std::string GetNic() const { return m_ipConfig.nic; }
  unsigned int GetPacketsPerFrame() const { return m_packetsPerFrame.load(); }
  Vireo::TsInputIpSocket::Counters_t GetCounters() const { return m_socket.GetCounters(); }

 private:
  Vireo::TsInput::PacketFunctor_t PacketFunctor();
  Vireo::TsInputIp::IpStatusFunctor_t StatusFunctor();
  void Pulse();

  bool m_nicSet = false;
  IMemAdapter& m_memAdapter;
  Vireo::TsInputIpSocket m_socket;
  std::atomic<unsigned int> m_packetsPerFrame{0};
  XP::CSubscriberList<void(const Vireo::TsPacket&)> m_tsPackets;
  XP::CSubscriberList<void(const unsigned int&)> m_packetsPerFrameStatus;
  Vireo::IpPayloadReceive::IpConfig_t m_ipConfig;
  log4cpp::Category& m_logger;
  Pause::Function_t m_pause;
  std::atomic<bool> m_started{false};
  bool m_failureLogged = false;  // one error line per run of failed Process calls
};
