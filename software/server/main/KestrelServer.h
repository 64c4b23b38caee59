// KestrelServer: the application object of kestreld. Its constructor is the whole
// start-up: the framework server and its service objects, the board adapters and the
// control objects, built in a fixed order, then serving clients and, last, the status
// thread. Its destructor is the shutdown.
//
// Objects of subsystems that are not part of this build yet (the other
// contribution and HLS/RTMP inputs, the IP output, the VANC control and
// the output types of the output interface) have
// no member here; the feature-gated writes that go with
// them are made all the same. On the simulated board, the board's module (SimulatedBoard.h)
// runs what it stands in for after the last control object.
//
// Threads: built and destroyed on the main thread. m_StatusThread runs the shared schedule
// (every periodic monitor); framework requests run on the framework server's threads; the
// worker runs the base interface's push work; the panel link has its read thread.
// Shutdown stops all of them before the first member is destroyed (see the destructor).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "CFunctor.h"
#include "CSchedule.h"
#include "CSharedPtr.h"
#include "link/CUartAdapter.h"
#include "FpgaMemAdapter.h"
#include "HisiUpgradeControl.h"
#include "I2cCommunicator.h"
#include "IpFecRowColumnV.h"
#include "It6663Demo.h"
#include "CKestrelDiscoverFeatures.h"
#include "NetworkConnector.h"
#include "NetworkServiceAdapterV.h"
#include "PhyAdapter.h"
#include "RtcChipAdapter.h"
#include "TxnExecuter.h"
#include "panel/FpAdapter.h"
#include "panel/FpControl.h"
#include "talon/CAuth.h"
#include "talon/CDateTime.h"
#include "talon/CDbThread.h"
#include "talon/CHardware.h"
#include "talon/CImageUpdate.h"
#include "talon/CNetworkServices.h"
#include "talon/CNetworkSettings.h"
#include "talon/COem.h"
#include "talon/CSecurity.h"
#include "talon/CSensors.h"
#include "talon/CServerOpts.h"
#include "talon/CSshTunnels.h"
#include "talon/CSshTunnelsImpl.h"
#include "talon/CSyslog.h"
#include "talon/CTalonServer.h"
#include "talon/CUtility.h"
#include "talon/DbWorker.h"
#include "talon/MallardAgent.h"
#include "vireo/TsRtTimestamper.h"

class AsiInterface;
class BaseInterface;
class HdmiInterface;
class HisiAvInterface;
class InputInterface;
class NetworkAdapterOutput;
class IpTxInterface;
class OutputInterface;
class SdiTxInterface;
class VancControl;
class SrtRxInterface;
class ZixiRxInterface;
class ZltpRxInterface;
class RtmpRxInterface;
class HlsRxInterface;
class TableInterface;
class TunerInterface;
class ISystemResources;
namespace log4cpp {
class Category;
}

class KestrelServer {
 public:
  // Defaults of the server's network settings.
  static constexpr const char* kNetworkAddress = "10.0.0.61";
  static constexpr const char* kVirtualInterface = "eth1:1 192.168.37.95 netmask 255.255.255.0";
  static constexpr const char* kVirtualInterfaceName = "eth1:1";
  static constexpr const char* kMediaFilePath = "/var/config/media";
  static constexpr const char* kModelName = "KESTREL52";

  KestrelServer(Talon::CServerOpts& options, ISystemResources& resources);
  ~KestrelServer();
  KestrelServer(const KestrelServer&) = delete;
  KestrelServer& operator=(const KestrelServer&) = delete;

  int64_t GetShutdownTime();
  Talon::CParam GetMallardResource() const;
  static std::string GetOemValue(Talon::CServerDataEngine const& engine, const std::string& key);
  // True when an ifconfig listing names the virtual interface: "eth1:1" at the start of a
  // line, followed by a blank or a tab (net-tools 1.x) or by ':' (net-tools 2.x).
  static bool ListsVirtualInterface(const std::string& listing);

  // False when the framework could not listen for clients: no client could ever reach the
  // unit, so the process ends rather than run unreachable.
  bool IsListening() const { return m_Listening; }

  // For tests: the parts a caller may look at.
  Talon::CTalonServer& GetTalonServer() { return m_TalonServer; }
  const std::shared_ptr<BaseInterface>& GetBaseInterface() const { return m_BaseInterface; }
  const XP::CSharedPtr<HisiAvInterface>& GetHisiAvInterface() const { return m_HisiAvInterface; }
  HisiUpgradeControl& GetHisiUpgradeControl() { return m_HisiUpgradeControl; }
  const XP::CSharedPtr<SdiTxInterface>& GetSdiTxInterface() const { return m_SdiTxInterface; }
  const std::shared_ptr<VancControl>& GetVancControl() const { return m_VancControl; }
  const XP::CSharedPtr<TableInterface>& GetTableInterface() const { return m_TableInterface; }
  const XP::CSharedPtr<InputInterface>& GetInputInterface() const { return m_InputInterface; }
  const XP::CSharedPtr<OutputInterface>& GetOutputInterface() const { return m_OutputInterface; }
  const std::map<std::string, std::shared_ptr<NetworkAdapterOutput>>& GetNetworkAdapterOutputs() const {
    return m_NetworkAdapterOutputs;
  }
  const XP::CSharedPtr<SrtRxInterface>& GetSrtRxInterface() const { return m_SrtRxInterface; }
  const XP::CSharedPtr<HlsRxInterface>& GetHlsRxInterface() const { return m_HlsRxInterface; }
  const std::shared_ptr<AsiInterface>& GetAsiInterface() const { return m_AsiInterface; }
  const std::shared_ptr<TunerInterface>& GetTunerInterface() const { return m_TunerInterface; }
  const std::shared_ptr<HdmiInterface>& GetHdmiInterface() const { return m_HdmiInterface; }
  const XP::CSharedPtr<IpTxInterface>& GetIpTxInterface() const { return m_IpTxInterface; }
  const std::shared_ptr<ZltpRxInterface>& GetZltpRxInterface() const { return m_ZltpRxInterface; }
  const XP::CSharedPtr<RtmpRxInterface>& GetRtmpRxInterface() const { return m_RtmpRxInterface; }
  bool HasSshTunnels() const { return m_SshTunnels != nullptr; }

 private:
  void InitializeInterfaces();
  void InitializeHisiAvInterface();
  void InitializeBaseInterface();
  void InitializeInputInterface();
  void CreateOutputInterfaces();
  void InitializeOutputInterface();
  void InitializeTableInterface();
  void InitializeBasebandInputs();
  void AddAllServices();
  void CheckVirtualIp();
  // Lets a socket join the 64 IGMP sources that a receiver takes.
  void RaiseIgmpSourceLimit();
  static constexpr unsigned kIgmpSources = 64;
  void InitNetworkName();
  void StopThreads();

  Talon::CServerDataEngine& Engine() { return m_TalonServer.GetDataEngine(); }

  XP::CSchedule m_Schedule;
  ISystemResources& m_Resources;
  // Built before the status thread, which is given its data engine; the thread still
  // starts last.
  Talon::CTalonServer m_TalonServer;
  Talon::CDbThread m_StatusThread;
  Talon::COem m_Oem;
  Talon::CNetworkSettings m_NetworkSettings;
  Talon::CSyslog m_Syslog;
  Talon::CAuth m_Auth;
  I2cCommunicator m_I2cBus0;
  I2cCommunicator m_I2cBus1;  // held open; nothing uses it
  RtcChipAdapter m_Rtc;
  std::shared_ptr<Talon::CDateTime> m_DateTime;
  Talon::CHardware m_Hardware;
  Talon::CImageUpdate m_ImageUpdate;
  Talon::CSecurity m_Security;
  Talon::CUtility m_Utility;
  Talon::DbWorker m_Worker;
  Talon::CSensors m_Sensors;
  TxnValidators m_TxnValidators;
  TxnExecuter m_TxnExecuter;
  std::shared_ptr<XP::CStreamSocket> m_FpSocket;  // shared with the system resources
  FP::FpAdapter m_FpAdapter;
  FP::FpControl m_FpControl;
  FpgaMemAdapter m_Fpga;
  CUartAdapter m_SpareUart;  // opened with the server; nothing goes through it
  PhyAdapter m_Phy;
  NetworkConnector m_NetworkConnector;
  // Stamps the active software receiver's packets for the internal transmitter and the
  // outputs; fed on the receiver's thread.
  Vireo::TsRtTimestamper m_Timestamper;
  // Each network adapter's raw frame output, by adapter instance text. Declared before the
  // interfaces that send into them, and those are released first at shutdown anyway.
  std::map<std::string, std::shared_ptr<NetworkAdapterOutput>> m_NetworkAdapterOutputs;
  std::shared_ptr<Talon::CSshTunnelsImpl> m_SshTunnelState;
  std::unique_ptr<Talon::CSshTunnels> m_SshTunnels;
  bool m_Listening = false;
  std::shared_ptr<BaseInterface> m_BaseInterface;
  // The HDMI splitter, whatever the unit's features; polled on the status thread.
  It6663Demo m_It6663Demo;
  // Keeps the A/V SoC's software in step with the installed package; owns the SoC's
  // start-up monitor. Its thread "UpgradeHisi" ends in StopThreads.
  HisiUpgradeControl m_HisiUpgradeControl;
  XP::CSharedPtr<HisiAvInterface> m_HisiAvInterface;
  // The SRT input (when the unit has it); released after the input selection that uses it.
  XP::CSharedPtr<SrtRxInterface> m_SrtRxInterface;
  XP::CSharedPtr<HlsRxInterface> m_HlsRxInterface;
  // The FPGA's MPEG-over-IP output (when the unit has it), held with the output selection;
  // released after it in StopThreads.
  XP::CSharedPtr<IpTxInterface> m_IpTxInterface;
  std::shared_ptr<ZixiRxInterface> m_ZixiRxInterface;
  std::shared_ptr<ZltpRxInterface> m_ZltpRxInterface;
  // The SDI output (when the unit has it), shared with the output selection.
  XP::CSharedPtr<SdiTxInterface> m_SdiTxInterface;
  // The VANC control (closed captions), built right after the SDI output; its threads end
  // in StopThreads.
  std::shared_ptr<VancControl> m_VancControl;
  // The RTMP input (every unit); released after the input selection that uses it.
  XP::CSharedPtr<RtmpRxInterface> m_RtmpRxInterface;
  // Released once the status thread stops (its receivers feed the timestamper above).
  XP::CSharedPtr<InputInterface> m_InputInterface;
  // Its transmitter is fed by the timestamper and sends into the adapter outputs: released
  // in StopThreads before either.
  XP::CSharedPtr<OutputInterface> m_OutputInterface;
  XP::CSharedPtr<TableInterface> m_TableInterface;
  // The ASI, 8VSB and HDMI inputs, where the board lookup says they are fitted.
  std::shared_ptr<AsiInterface> m_AsiInterface;
  std::shared_ptr<TunerInterface> m_TunerInterface;
  std::shared_ptr<HdmiInterface> m_HdmiInterface;
  std::shared_ptr<void> m_SimulatedBoardRun;  // simulated board only; goes first
  CKestrelDiscoverFeatures m_Features;
  Talon::CNetworkServices m_NetworkServices;
  NetworkServiceAdapterV m_NetworkServiceV;
  Talon::MallardAgent m_Mallard;
  log4cpp::Category& m_Logger;
  XP::CFunctor<void(Talon::CParam, Talon::CParam)> m_ToSyslog;
};
