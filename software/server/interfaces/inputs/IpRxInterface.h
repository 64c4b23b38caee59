// IpRxInterface: MPEG over IP received in the FPGA's media-over-IP block (input source 2,
// "MPEG/IP"), in place of the software receiver MpegIpReceive on a board whose lookup says
// its FPGA receives it. It programs one receive port of the block (the adapter's MAC, the
// destination address and UDP port, on or off), holds the kernel's IGMP membership of the
// group with a source filter on the adapter, announces the adapter by gratuitous ARP and
// publishes the port's status. It moves no packets: the FPGA takes the stream.
// Sources: settings and programming here (IpRxInterface.cpp), the status pass and the
// counter reset (IpRxInterfaceStatus.cpp), the membership and the source rows
// (IpRxInterfaceIgmp.cpp).
//
// Connector 1 is also the port through which the internal stream (every software input)
// reaches the FPGA: the receiver switches it off only when it last held it, and hands it
// back to the internal stream (restoreInternalPort) when it moves off it.
//
// Threads: framework threads (writes, row handlers, transaction end, change events) and the
// schedule's thread (status pass, ARP). m_Lock (recursive) guards requested, applied,
// m_Dirty, the socket and the source list; it is never held while this object writes to the
// data engine, since a write comes back through HandleEvent and InputInterface on the same
// thread. The status pass publishes a snapshot taken under the lock.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <log4cpp/Category.hh>

#include "CIpAddress.h"
#include "CMacAddress.h"
#include "CSchedule.h"
#include "HwTypes.h"
#include "IMemAdapter.h"
#include "InputReceiver.h"
#include "KestrelTypes.h"
#include "MoipFpgaHal.h"
#include "OpExecuterBase.h"
#include "ReceiverKit.h"
#include "talon/COid.h"
#include "talon/CParam.h"
#include "talon/IManagedEventSink.h"

namespace Talon {
class CServerDataEngine;
class CRowS;
}  // namespace Talon

class IpRxInterface : public OpExecuterBase, private Talon::IManagedEventSink {
 public:
  static constexpr unsigned STATUS_PERIOD_MS = 2000;
  static constexpr unsigned ARP_PERIOD_MS = 180000;

  struct RxStreamSettings_t {
    Enable_e rxState = ENABLE_DISABLED;
    XP::CIpAddress destinationIp;
    unsigned short destinationPort = 0;
    IpStreamMode_e streamMode = static_cast<IpStreamMode_e>(0);
    IgmpFilterMode_e igmpFilterMode = static_cast<IgmpFilterMode_e>(0);
    bool groupJoined = false;
    std::string nic;
    XP::CIpAddress nicIp;
    XP::CMacAddress nicMac;
    std::string nicName;
    IpConnector_e connector = IPCONNECTOR_INVALID;
    MoipFpgaHal::RtpCounters_t rtpCounters;
  };
  struct RxStreamInfo_t {
    RxStreamSettings_t applied;
    RxStreamSettings_t requested;
  };

  // restoreInternalPort: gives connector 1 back to the internal stream (the input
  // selection's IpRxInternalInterface::RestorePort); may be empty.
  IpRxInterface(Talon::CServerDataEngine& engine, IMemAdapter& memory, XP::CSchedule& schedule,
                std::function<void()> restoreInternalPort = {});
  ~IpRxInterface() override;
  IpRxInterface(const IpRxInterface&) = delete;
  IpRxInterface& operator=(const IpRxInterface&) = delete;

  void Initialize();
  void SetupDG();
  void UpdateVars();
  void UpdateRx();
  void HandleVars(const std::string& label, const Talon::COid& instance, const Talon::CParam& value);
  void HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                   const std::string& newValue, const Talon::CParam& extra) override;
  void SubscribeAll();
  void UnsubscribeAll();
  void SendGratuitousArp();
  bool GetValues(const Talon::CParam& request, Talon::CParam& out) const;

  // Status.
  void UpdateStatus();
  void ResetCounters();
  IgmpVersion_e GetNicIgmpVer(std::string adapter) const;

  // IGMP membership and source rows.
  bool CreateSocket();
  void DestroySocket();
  int SendIgmpRequest(int option);
  void SendIgmpJoin();
  void SendIgmpLeave();
  void SetIgmpFilterList();
  void SendUnsolicitedIgmpReport();
  static XP::CIpAddress InstToIp(const Talon::COid& instance);
  void InitRow(const std::string& label, const Talon::COid& listInstance, const Talon::COid& rowInstance,
               Talon::CParam& values) override;
  void RecordRowCreate(Talon::CRowS& row, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;
  void ExecuteRowCreate(Talon::CRowS& row, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;
  void RecordRowDestroy(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;
  void ExecuteRowDestroy(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;

  // What the input selection reads (under the lock).
  std::string GetNic() const;
  Enable_e GetReceiveState() const;
  // For tests and the run's status.
  RxStreamInfo_t GetStreamInfo() const;
  std::vector<XP::CIpAddress> GetIgmpSources() const;
  bool IsDirty() const;

 protected:
  void DoApplySettings(const VarCache& cache) override;
  void HandleOps(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;

 private:
  struct Adapter_t {
    std::string name;
    XP::CIpAddress ip;
    XP::CMacAddress mac;
  };
  Adapter_t ReadAdapter(const std::string& instance) const;
  // The adapter's name, address and MAC into requested (and the instance as its NIC); dirty.
  void TakeAdapter(const std::string& instance, bool asNic);
  std::string ReadLinkStatus(const std::string& instance) const;
  void Publish(const std::string& label, const std::string& value) const { m_Vars.Publish(label, value); }
  std::string Read(const std::string& label) const { return m_Vars.Read(label); }

  MoipFpgaHal m_Fpga;
  Talon::CServerDataEngine& m_DataEngine;
  log4cpp::Category& m_Log;
  RxStreamInfo_t m_StreamInfo;
  bool m_Dirty = false;
  const Talon::COid m_Oid;
  XP::CSchedule& m_Schedule;
  XP::CSchedule::CEvent m_StatusEvent;
  XP::CSchedule::CEvent m_ArpEvent;
  std::vector<XP::CIpAddress> m_IgmpSources;
  int m_IgmpSocket = -1;
  ReceiverVars m_Vars;
  std::function<void()> m_RestoreInternalPort;
  bool m_HoldsPort1 = false;  // the last programming left this receiver receiving on connector 1
  mutable std::recursive_mutex m_Lock;
};

// The receiver contract for IpRxInterface, as the input selection walks it: the FPGA takes
// the stream, so switching, packet subscriptions and adapter pushes do nothing (the receiver
// follows inputsrcState and its adapter itself); the bitrate is the FPGA's monitor.
class IpRxContract : public InputReceiver {
 public:
  IpRxContract(IpRxInterface& receiver, std::function<uint64_t()> bitrate)
      : m_Receiver(receiver), m_Bitrate(std::move(bitrate)) {}
  void Initialize() override { m_Receiver.Initialize(); }
  void SetReceiveState(Enable_e) override {}
  void UpdateInput(bool) override {}
  void Subscribe(const PacketFunctor_t&) override {}
  void Unsubscribe(const PacketFunctor_t&) override {}
  Enable_e GetReceiveState() override { return m_Receiver.GetReceiveState(); }
  std::string GetNic() const override { return m_Receiver.GetNic(); }
  void SetLinkStatus(LinkStatus_e) override {}
  void SetLocalIpAddress(const XP::CIpAddress&) override {}
  uint64_t GetBitrate() override { return m_Bitrate ? m_Bitrate() : 0; }

 private:
  IpRxInterface& m_Receiver;
  std::function<uint64_t()> m_Bitrate;
};
