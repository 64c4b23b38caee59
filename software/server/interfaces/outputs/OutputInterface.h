// OutputInterface: the output selection. It owns the "Output" group, switches the selected
// output type (1 MPEG over IP from the FPGA, 2 SRT, 3 Zixi) on and the previous one off at
// the end of a transaction, and publishes the link state of the adapter the selected type
// uses (outputNicLinkStatus). It also owns the internal stream road: the internal
// MPEG-over-IP transmitter fed from the server's real-time timestamper, and the FPGA's
// internal transmit port towards the A/V subsystem; it holds the FPGA MPEG-over-IP output
// when the unit has it, the receiver of the FPGA's output copy and the SRT output it feeds
// (type 2). Type 3 (Zixi) is recorded as current and switches nothing yet.
// The SDI output, when the unit has one, is registered with the transaction applier and
// initialised last.
// Sources: construction, Initialize and destruction (OutputInterface.cpp); the selection,
// its handlers and events (OutputInterfaceSelection.cpp).
//
// Threads: built, initialised and destroyed on the start-up thread; writes, change events
// and transaction ends on framework threads (two per client, so they may meet); the
// transmitter is fed on the active receiver's thread through the timestamper. m_mutex
// (recursive) guards m_outputInfo and m_updateNeeded and serialises UpdateOutput; it is
// never held while this object writes to the data engine. The destructor removes the
// timestamper's feed first, so no packet reaches a member being destroyed.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <log4cpp/Category.hh>

#include "CSchedule.h"
#include "CSharedPtr.h"
#include "HwTypes.h"
#include "IMemAdapter.h"
#include "IpTxHisiInterface.h"
#include "IpTxInterface.h"
#include "KestrelTypes.h"
#include "MpegIpTransmit.h"
#include "OpExecuterBase.h"
#include "talon/COid.h"
#include "talon/IManagedEventSink.h"
#include "SdiTxInterface.h"
#include "SrtTxInterface.h"
#include "TsPacketRxInterface.h"
#include "vireo/TsRtTimestamper.h"

class I2cCommunicator;
class NetworkAdapterOutput;
class TxnExecuter;
namespace Talon {
class CServerDataEngine;
}

class OutputInterface : public OpExecuterBase, private Talon::IManagedEventSink {
 public:
  typedef std::map<std::string, std::shared_ptr<NetworkAdapterOutput>> AdapterOutputs_t;

  struct OutputSettings_t {
    uint32_t state = 0;  // Enable_e
    uint32_t type = 0;   // OutputId_e; 0 none applied yet
  };
  struct OutputInfo_t {
    OutputSettings_t current;
    OutputSettings_t pending;
  };

  // The SDI output's pointer joins the arguments with the SDI output.
  OutputInterface(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, IMemAdapter& memory,
                  AdapterOutputs_t& outputs, TxnExecuter& txnExecuter, Vireo::TsRtTimestamper& timestamper,
                  XP::CSharedPtr<IpTxInterface> ipTx, XP::CSharedPtr<SdiTxInterface> sdiTx,
                  I2cCommunicator& i2c, Pause::Function_t pause = Pause::Function_t());
  ~OutputInterface() override;
  OutputInterface(const OutputInterface&) = delete;
  OutputInterface& operator=(const OutputInterface&) = delete;

  void Initialize();

  void HandleVars(const std::string& label, const Talon::COid& instance, const Talon::CParam& value);
  void HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                   const std::string& newValue, const Talon::CParam& extra) override;
  void UpdateOutput();
  // The type as a plain number: a stored or written value outside OutputId_e must reach the
  // "invalid output id" branch without forming an out-of-range enumeration.
  void ChangeOutputState(unsigned int type, Enable_e state);
  std::string GetNicValueByOutputType(unsigned int type) const;

  MpegIpTransmit& GetMpegIpTransmit() { return m_mpegIpTransmit; }
  SrtTxInterface& GetSrtTransmit() { return m_srtTx; }
  TsPacketRxInterface& GetOutputCopy() { return m_tsPacketRx; }
  OutputInfo_t GetOutputInfo() const;

 protected:
  void DoApplySettings(const VarCache& cache) override;
  void HandleOps(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;

 private:
  Vireo::TsRtTimestamper::StampedFunctor_t FeedFunctor();
  // outputNicLinkStatus := the link of the adapter at nic, when it reads non-empty.
  void PublishLinkOf(const std::string& nic);
  std::string ReadText(const std::string& label, const Talon::COid& instance) const;

  AdapterOutputs_t& m_networkAdapterOutputs;
  TsPacketRxInterface m_tsPacketRx;
  Talon::CServerDataEngine& m_engine;
  Vireo::TsRtTimestamper& m_timestamper;
  Talon::COid m_oid;
  Talon::COid m_srtNicOid;
  Talon::COid m_zixiNicOid;
  Talon::COid m_mpegIpNicOid;
  OutputInfo_t m_outputInfo;
  bool m_updateNeeded = false;
  XP::CSharedPtr<IpTxInterface> m_ipTx;
  SrtTxInterface m_srtTx;
  MpegIpTransmit m_mpegIpTransmit;
  IpTxHisiInterface m_ipTxHisi;
  XP::CSharedPtr<SdiTxInterface> m_sdiTx;  // empty without the SDI-output feature
  XP::CSchedule& m_schedule;
  log4cpp::Category& m_logger;
  bool m_fed = false;
  mutable std::recursive_mutex m_mutex;
};
