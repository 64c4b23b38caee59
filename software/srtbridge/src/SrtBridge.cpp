// srtbridge's chains; see SrtBridge.h.
#include "SrtBridge.h"

#include <cstdio>
#include <memory>
#include <string>

#include "BridgeOptions.h"
#include "BridgeStatus.h"
#include "CDaemon.h"
#include "CFunctor.h"
#include "CSchedule.h"
#include "SrtInputStatusReceiver.h"
#include "vireo/NetAddress.h"
#include "vireo/NetOutputIf.h"
#include "vireo/PluginFactory.h"
#include "vireo/SrtModule.h"
#include "vireo/TsInputIpSocket.h"
#include "vireo/TsNetEncapsulator.h"
#include "vireo/TsRtTimestamper.h"

namespace SrtBridge {

namespace {

constexpr unsigned int kStatusPeriodMs = 1000;
// The schedule sleeps until its next job and the quit signal does not wake it: a short
// do-nothing job bounds how late a quit is seen.
constexpr unsigned int kQuitCheckMs = 100;

template <auto Member, class Object>
auto Functor(Object* object) {
  return XP::INTERNAL::GetFunctorFactory(Member).template Bind<Member>(object);
}

// The main thread's jobs: the status printout, the reconfiguration and the quit tick.
template <class Source, class Config, class Status>
class Jobs {
 public:
  typedef std::string (*Text_f)(const Status&);
  Jobs(Source& source, const Config& config, Text_f text) : m_Source(source), m_Config(config), m_Text(text) {}

  void PrintStatus() { Print(m_Text(m_Source.GetStatus(false)).c_str()); }
  void Reconfigure() { m_Source.Configure(m_Config); }
  void Tick() {}

  // Adds the jobs to schedule, then runs it until a quit signal.
  void Run(XP::CSchedule& schedule) {
    schedule.AddEvent(Functor<&Jobs::PrintStatus>(this), kStatusPeriodMs, true);
    if (g_ReconfigureInterval != 0) schedule.AddEvent(Functor<&Jobs::Reconfigure>(this), g_ReconfigureInterval, true);
    schedule.AddEvent(Functor<&Jobs::Tick>(this), kQuitCheckMs, true);
    XP::CDaemon daemon(true, "");  // no fork, no pid file
    while (!daemon.CheckQuit()) schedule.ProcessSchedule();
  }

 private:
  Source& m_Source;
  const Config& m_Config;
  Text_f m_Text;
};

bool IsZero(const XP::CMacAddress& mac) { return !mac.IsValid(); }

}  // namespace

void Print(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

int RunMpegIpOutput() {
  std::unique_ptr<Vireo::SrtModule> module(Vireo::PluginFactory<Vireo::SrtModule>::Instance().GetPlugin("haivision"));
  if (!module) return 1;
  std::shared_ptr<Vireo::SrtTsInput> input(module->CreateSrtTsInput());
  input->Configure(g_SrtInputConfig);

  // Held so that they go in the chain's teardown order, before the input and the module.
  std::unique_ptr<Vireo::TsRtTimestamper> timestamper(new Vireo::TsRtTimestamper());
  const auto packets = Functor<&Vireo::TsRtTimestamper::PutPacket>(timestamper.get());
  input->Subscribe(packets);

  std::unique_ptr<Vireo::TsNetEncapsulator> encapsulator(new Vireo::TsNetEncapsulator());
  const auto count = Functor<&Vireo::TsNetEncapsulator::SetTpPerPacket>(encapsulator.get());
  const bool automatic = g_TpPerPacket == 0;
  if (automatic)
    input->SubscribeTpPerSrtPacket(count);
  else
    encapsulator->SetTpPerPacket(g_TpPerPacket);

  const auto stamped = Functor<&Vireo::TsNetEncapsulator::AddPacket>(encapsulator.get());
  std::unique_ptr<Vireo::NetOutputIf> output;
  // Takes down what was built so far, in the chain's order.
  auto takeDown = [&]() {
    input->Stop();
    if (output) encapsulator->Unsubscribe(Functor<&Vireo::NetOutput::SendFrame>(output.get()));
    timestamper->Unsubscribe(stamped);
    if (automatic) input->UnsubscribeTpPerSrtPacket(count);
    input->Unsubscribe(packets);
    output.reset();
  };

  g_EncapConfig.sourceMac = Vireo::GetNicMacAddress(g_OutputInterface);
  // A group's frames carry its Ethernet multicast address; a unicast destination's adapter
  // would drop those, so it gets the neighbour's own MAC.
  if (g_EncapConfig.destinationIp.IsMulticast()) {
    g_EncapConfig.destinationMac = Vireo::GetMulticastMacAddress(g_EncapConfig.destinationIp);
  } else {
    g_EncapConfig.destinationMac = Vireo::ArpMacAddressFromIpAddress(g_EncapConfig.destinationIp, g_OutputInterface);
    if (IsZero(g_EncapConfig.destinationMac)) {
      std::printf("Destination MAC not found: %s\n", g_EncapConfig.destinationIp.GetIp().c_str());
      takeDown();
      return 1;
    }
  }
  g_EncapConfig.useLastTimestamp = true;
  encapsulator->ConfigureEncapsulator(g_EncapConfig);
  timestamper->Subscribe(stamped);

  output.reset(Vireo::PluginFactory<Vireo::NetOutputIf>::Instance().GetPlugin("pcap"));
  if (!output) {
    takeDown();
    return 1;
  }
  output->ConfigureIf(g_OutputInterface);
  encapsulator->Subscribe(Functor<&Vireo::NetOutput::SendFrame>(output.get()));

  input->Start();
  {
    XP::CSchedule schedule;
    Jobs<Vireo::SrtTsInput, Vireo::SrtInputConfig_t, Vireo::SrtInputStatus_t> jobs(*input, g_SrtInputConfig, &InputStatusText);
    jobs.Run(schedule);
    takeDown();
  }
  encapsulator.reset();
  timestamper.reset();
  input.reset();
  module.reset();
  return 0;
}

int RunMpegIpInput() {
  std::unique_ptr<Vireo::TsInputIpSocket> ipInput(new Vireo::TsInputIpSocket());
  // A refused configuration is logged by the input, and the status shows nothing arriving:
  // the tool runs on, as on any other failure of the stream side.
  ipInput->ConfigureIp(g_IpConfig);

  std::unique_ptr<Vireo::SrtModule> module(Vireo::PluginFactory<Vireo::SrtModule>::Instance().GetPlugin("haivision"));
  if (!module) return 1;
  std::shared_ptr<Vireo::SrtTsOutput> output(module->CreateSrtTsOutput());
  std::unique_ptr<SrtInputStatusReceiver> receiver(new SrtInputStatusReceiver(output));

  const auto status = Functor<&SrtInputStatusReceiver::Process>(receiver.get());
  const bool automatic = g_TpPerPacket == 0;
  if (automatic)
    ipInput->SubscribeIpStatus(status);
  else
    output->SetTpPerPacket(g_TpPerPacket);
  output->Configure(g_SrtOutputConfig);

  const auto packets = Functor<&Vireo::TsOutput::SendPacket>(output.get());
  ipInput->Subscribe(packets);

  const bool multicast = g_IpConfig.destinationIp.IsMulticast();
  {
    XP::CSchedule schedule;
    Jobs<Vireo::SrtTsOutput, Vireo::SrtOutputConfig_t, Vireo::SrtOutputStatus_t> jobs(*output, g_SrtOutputConfig, &OutputStatusText);
    ipInput->Start();
    if (multicast) ipInput->SendIgmpJoin();
    jobs.Run(schedule);

    if (multicast) ipInput->SendIgmpLeave();
    ipInput->Stop();
    ipInput->Unsubscribe(packets);
    if (automatic) ipInput->UnsubscribeIpStatus(status);
  }
  receiver.reset();
  output.reset();
  module.reset();
  ipInput.reset();
  return 0;
}

}  // namespace SrtBridge
