// KestrelServer: start-up order and shutdown. The network, service and OEM steps are in
// KestrelServerNetwork.cpp.
#include "KestrelServer.h"

#include <log4cpp/Category.hh>

#include "BaseInterface.h"
#include "HisiAvInterface.h"
#include "InputInterface.h"
#include "NetworkAdapterOutput.h"
#include "IpTxInterface.h"
#include "OutputInterface.h"
#include "SdiTxInterface.h"
#include "VancControl.h"
#include "TableInterface.h"
#include "SimulatedBoard.h"
#include "RtmpRxInterface.h"
#include "HlsRxInterface.h"
#include "SrtRxInterface.h"
#include "ZixiRxInterface.h"
#include "ZltpRxInterface.h"
#include "sysenv/SysPath.h"
#include "Bind.h"
#include "CThread.h"
#include "ISystemResources.h"
#include "VmxSystemConfig.h"
#include "talon/CVersions.h"

namespace {

// FPGA registers written at start-up (their meaning lies with the FPGA image).
const unsigned int kRegStartup = 0x110;
const unsigned int kRegSdiOutput = 0xC02;
const uint32_t kVerrinNtpIntervalMs = 120000;

}  // namespace

KestrelServer::KestrelServer(Talon::CServerOpts& options, ISystemResources& resources)
    : m_Schedule(),
      m_Resources(resources),
      m_TalonServer(options),
      m_StatusThread(m_TalonServer.GetDataEngine(),
                     XP::INTERNAL::GetFunctorFactory(&XP::CSchedule::ProcessSchedule)
                         .Bind<&XP::CSchedule::ProcessSchedule>(&m_Schedule),
                     XP::CThread::GetPriority(), "StatusThread"),
      m_Oem(Engine()),
      m_NetworkSettings(m_TalonServer, m_Schedule, kNetworkAddress, std::vector<std::string>(),
                        std::vector<std::string>{kVirtualInterface}, false),
      m_Syslog(Engine(), GetOemValue(Engine(), "headerModel"), GetOemValue(Engine(), "enterpriseNumber")),
      m_Auth(Engine()),
      m_I2cBus0("/dev/i2c-0"),
      m_I2cBus1("/dev/i2c-1"),
      m_Rtc(Engine(), m_I2cBus0),
      m_DateTime(),
      m_Hardware(Engine()),
      m_ImageUpdate(Engine()),
      m_Security(Engine()),
      m_Utility(Engine()),
      m_Worker(Engine(), XP::CThread::GetPriority()),
      m_Sensors(Engine(), !resources.GetConfig()->GetFans().empty(), false),
      m_TxnValidators(Engine()),
      m_TxnExecuter(),
      m_FpSocket(resources.GetFpHardware()),
      m_FpAdapter(*m_FpSocket),
      m_FpControl(m_FpAdapter),
      m_Fpga(FpgaMemAdapter::TYPE_0),
      m_SpareUart(CUartAdapter::UART_PORT_3, CUartAdapter::BAUD_115200),
      m_Phy(Engine(), m_Schedule),
      m_NetworkConnector(Engine(), m_Schedule, m_Fpga, m_Phy),
      m_SshTunnelState(std::make_shared<Talon::CSshTunnelsImpl>()),
      m_SshTunnels(),
      m_BaseInterface(),
      m_It6663Demo(Engine(), m_Schedule),
      m_HisiUpgradeControl(Engine(), m_Schedule, m_Fpga),
      m_HisiAvInterface(),
      m_TableInterface(),
      m_SimulatedBoardRun(),
      m_Features(),
      m_NetworkServices(m_TalonServer),
      m_NetworkServiceV(),
      m_Mallard(m_TalonServer, m_Schedule, m_SshTunnelState),
      m_Logger(log4cpp::Category::getInstance("kestrel52.KestrelServer")),
      m_ToSyslog(XP::INTERNAL::GetFunctorFactory(&Talon::CSyslog::AddManEvent)
                     .Bind<&Talon::CSyslog::AddManEvent>(&m_Syslog)) {
  m_Mallard.SetResourceCallback(XP::INTERNAL::GetFunctorFactory(&KestrelServer::GetMallardResource)
                                    .Bind<&KestrelServer::GetMallardResource>(this));
  m_Security.GenerateSelfSignedCertificate(true, false);
  AddAllServices();
  m_TalonServer.GetEventLog() += m_ToSyslog;
  m_TalonServer.RegTalonEventHandler(m_TxnExecuter);
  if (m_Features.GetZixiInputAvail())
    m_SshTunnels.reset(new Talon::CSshTunnels(m_TalonServer, m_Schedule, m_SshTunnelState));
  CheckVirtualIp();
  RaiseIgmpSourceLimit();

  m_Logger.debug("Start server");
  m_TalonServer.StartServer();
  Talon::CVersions::AddVersion("Talon", "Talon", "trunk.r9060", "");
  Talon::CVersions::AddVersion("TalonSVN", "Talon SVN#", "b'9060'", "");

  m_Rtc.Initialize();
  m_DateTime = std::make_shared<Talon::CDateTime>(Engine(), GetShutdownTime());
  Talon::CRet productId = Engine().GetVar(Talon::DB_AUTH_USER, "updateProductId", Talon::COid(0), true);
  if (productId.Success() && !productId.Val().IsEmpty() && productId.Val().ToString() == "VERRINLIVEDEC")
    m_DateTime->SetNtpUpdateUserIntervalMs(kVerrinNtpIntervalMs);

  InitializeInterfaces();
  InitNetworkName();
  m_HisiUpgradeControl.Initialize();

  m_Logger.debug("Listen for clients");
  m_Listening = m_TalonServer.StartListening();
  if (!m_Listening) {
    m_Logger.error("cannot listen for clients");
    return;
  }
  m_Logger.debug("m_StatusThread Start running");
  m_StatusThread.Run();
}

KestrelServer::~KestrelServer() {
  m_Logger.debug("Shutting down the server...");
  m_TalonServer.GetEventLog() -= m_ToSyslog;
  StopThreads();
  // The members now go in reverse order, with no other thread left to call them.
}

// Members are destroyed in reverse order, but other threads can reach them until they
// are stopped: clients (write handlers, transaction ends), the status thread (periodic
// monitors), the panel link's reader (pushes into the base interface, which queue work on
// the worker) and the worker itself (which calls the base interface). Each is stopped here,
// in the order in which they feed one another.
void KestrelServer::StopThreads() {
  m_TalonServer.StopListening();
  // An upgrade attempt under way ends here, the FPGA's port towards the SoC back on.
  m_HisiUpgradeControl.Stop();
  // The A/V link's threads (receive, watchdog, ready check) and its serial reader.
  if (m_HisiAvInterface.GetRawPtr()) m_HisiAvInterface->Stop();
  // The table filter's threads (capture passes, SDT/PSIP decision).
  if (m_TableInterface.GetRawPtr()) m_TableInterface->Stop();
  // The caption receiver and interrupt threads feed the data engine.
  if (m_VancControl) m_VancControl->StopThreads();
  // Cancel wakes the schedule thread out of its wait, also with no event due.
  m_StatusThread.Cancel();
  // The output interface goes first: its transmitter is fed by the timestamper and sends
  // into the adapter outputs. Then the input selection and its receivers, before the
  // timestamper they feed, while the members they use are still there.
  m_OutputInterface = XP::CSharedPtr<OutputInterface>();
  m_IpTxInterface = XP::CSharedPtr<IpTxInterface>();
  m_VancControl.reset();
  m_SdiTxInterface = XP::CSharedPtr<SdiTxInterface>();
  m_InputInterface = XP::CSharedPtr<InputInterface>();
  m_SrtRxInterface = XP::CSharedPtr<SrtRxInterface>();
  m_ZixiRxInterface.reset();
  m_ZltpRxInterface.reset();
  m_RtmpRxInterface = XP::CSharedPtr<RtmpRxInterface>();
  m_HlsRxInterface = XP::CSharedPtr<HlsRxInterface>();
  m_FpAdapter.Stop();
  // Nothing queues work any more: let what is queued run.
  m_Worker.WaitIdle();
  m_TxnExecuter.Clear();
  m_Logger.debug("server threads stopped");
}

int64_t KestrelServer::GetShutdownTime() { return m_Rtc.GetSystemShutdownTime(); }

void KestrelServer::InitializeInterfaces() {
  m_Fpga.Write(kRegStartup, 0);
  InitializeHisiAvInterface();
  InitializeBaseInterface();
  if (m_Features.GetSrtInputAvail()) {
    m_Logger.debug("Creating SRT Rx Interface");
    m_SrtRxInterface = XP::CSharedPtr<SrtRxInterface>(new SrtRxInterface(Engine(), m_Schedule));
  }
  m_Logger.debug("Creating HLS Rx Interface");
  m_HlsRxInterface =
      XP::CSharedPtr<HlsRxInterface>(new HlsRxInterface(Engine(), SysEnv::Path(kMediaFilePath)));
  if (m_Features.GetZixiInputAvail()) {
    m_Logger.debug("Creating Zixi Rx Interface");
    m_ZixiRxInterface = std::make_shared<ZixiRxInterface>(Engine(), m_Schedule);
  }
  m_Logger.debug("Creating RTMP Rx Interface");
  m_RtmpRxInterface = XP::CSharedPtr<RtmpRxInterface>(new RtmpRxInterface(Engine(), m_Schedule));
  if (m_Features.GetWrbInputAvail()) {
    m_Logger.debug("Creating ZLTP Rx Interface");
    m_ZltpRxInterface = std::make_shared<ZltpRxInterface>(Engine(), m_Schedule);
  }
  const bool ipOutput = m_Features.GetIpOutputAvail();
  if (ipOutput) {
    m_Logger.debug("Creating IP Tx Interface");
    m_IpTxInterface = XP::CSharedPtr<IpTxInterface>(new IpTxInterface(Engine(), m_Fpga, m_Schedule));
  }
  // The VANC control follows the SDI output.
  if (m_Features.GetSdiOutputAvail()) {
    m_Logger.debug("Creating SDI Tx Interface");
    m_SdiTxInterface = XP::CSharedPtr<SdiTxInterface>(new SdiTxInterface(Engine(), m_Schedule, m_Fpga, m_I2cBus0));
    m_Logger.debug("Creating VANC control");
    m_VancControl = std::make_shared<VancControl>(Engine(), m_Schedule, m_Fpga);
  } else {
    m_Fpga.Write(kRegSdiOutput, 0);
  }
  CreateOutputInterfaces();
  InitializeInputInterface();
  InitializeOutputInterface();
  InitializeTableInterface();
  InitializeBasebandInputs();
  if (ISimulatedBoard* board = SimulatedBoard::Get())
    m_SimulatedBoardRun = board->StartInServer(SimServerParts{Engine(), m_Schedule, m_Fpga, m_Timestamper});
  m_Rtc.ClearSystemBootCount();
  if (!ipOutput)
    Engine().UpdateVar("outputTransmitType", Talon::COid(".0"), "0", false, Talon::CParam(Talon::PARAM_OBJECT), true);
}

void KestrelServer::InitializeHisiAvInterface() {
  m_Logger.debug("Creating Hisi Av Interface");
  unsigned analog = 0, decode = 0, sdiGroups = 0;
  m_Features.GetAvailableAudioCounts(analog, decode, sdiGroups);
  m_HisiAvInterface = XP::CSharedPtr<HisiAvInterface>(
      new HisiAvInterface(Engine(), m_Features.GetUhd4kDecodingAvail(), m_Features.GetPlaybackAndRecordingAvail(),
                          m_Features.GetAc3DecodingAvail(), analog, decode, sdiGroups));
  m_HisiAvInterface->Initialize(m_TalonServer);
}

void KestrelServer::InitializeBaseInterface() {
  m_Logger.debug("Creating Base Interface");
  m_BaseInterface = std::make_shared<BaseInterface>(Engine(), *m_Resources.GetConfig(), m_FpControl, m_Worker);
  m_BaseInterface->Initialize();
}

void KestrelServer::InitializeInputInterface() {
  m_Logger.debug("Creating Input Interface");
  InputInterface::Receivers_t receivers;
  // The selection's pointer keeps the server's reference for as long as it lives.
  if (SrtRxInterface* srt = m_SrtRxInterface.GetRawPtr())
    receivers.srt = std::shared_ptr<InputReceiver>(srt, [keep = m_SrtRxInterface](InputReceiver*) {});
  receivers.zixi = m_ZixiRxInterface;
  receivers.zltp = m_ZltpRxInterface;
  if (RtmpRxInterface* rtmp = m_RtmpRxInterface.GetRawPtr()) {
    receivers.rtmp = std::shared_ptr<InputReceiver>(rtmp, [keep = m_RtmpRxInterface](InputReceiver*) {});
    // Its settings act at the end of their transaction.
    m_TxnExecuter.AddOpExecuter(*rtmp);
  }
  if (HlsRxInterface* hls = m_HlsRxInterface.GetRawPtr())
    receivers.hls = std::shared_ptr<InputReceiver>(hls, [keep = m_HlsRxInterface](InputReceiver*) {});
  m_InputInterface = XP::CSharedPtr<InputInterface>(
      new InputInterface(Engine(), m_Schedule, m_Fpga, m_TxnExecuter, receivers, m_HisiAvInterface, m_Timestamper,
                         nullptr, m_Features.GetIpRxFpgaPresence() == CKestrelDiscoverHardware::PRESENCE_PRESENT));
  m_InputInterface->Initialize();
}

void KestrelServer::CreateOutputInterfaces() {
  Engine().CreateList("NetworkAdapterOutput", Talon::COid(0), nullptr, nullptr, Talon::CParam(), Talon::CParam());
  Talon::CRet adapters = Engine().GetVars(Talon::DB_AUTH_USER, Talon::CParam("networkadapterName.%"));
  const Talon::CParam& names = adapters.Val()["networkadapterName"];
  for (size_t i = 0; i < names.Length(); ++i) {
    const std::string instance = names.GetKey(i);
    m_NetworkAdapterOutputs[instance] =
        std::make_shared<NetworkAdapterOutput>(Engine(), Talon::COid(instance), m_Schedule);
  }
}

void KestrelServer::InitializeOutputInterface() {
  m_Logger.debug("Creating Output Interface");
  m_OutputInterface = XP::CSharedPtr<OutputInterface>(new OutputInterface(
      Engine(), m_Schedule, m_Fpga, m_NetworkAdapterOutputs, m_TxnExecuter, m_Timestamper, m_IpTxInterface,
      m_SdiTxInterface, m_I2cBus0));
  m_OutputInterface->Initialize();
}

void KestrelServer::InitializeTableInterface() {
  m_Logger.debug("Creating Table Interface");
  m_TableInterface = XP::CSharedPtr<TableInterface>(
      new TableInterface(Engine(), m_Schedule, m_TxnExecuter, m_Fpga, m_HisiAvInterface));
  m_TableInterface->Initialize();
}
