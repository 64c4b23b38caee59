// OutputInterface: the output selection's owner of the internal stream road. For now it
// holds the raw adapter outputs (built by the server), the internal MPEG-over-IP transmitter
// fed from the server's real-time timestamper, and the FPGA's internal transmit port
// towards the A/V subsystem; the output types (MPEG over IP from the FPGA, SRT, Zixi), the
// "Output" group and the SDI output join it with the output selection.
//
// Threads: built, initialised and destroyed on the start-up thread; the transmitter is fed
// on the active receiver's thread through the timestamper. The destructor removes that
// feed first, so no packet reaches a member being destroyed.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <log4cpp/Category.hh>

#include "CSchedule.h"
#include "IMemAdapter.h"
#include "IpTxHisiInterface.h"
#include "MpegIpTransmit.h"
#include "vireo/TsRtTimestamper.h"

class I2cCommunicator;
class NetworkAdapterOutput;
class TxnExecuter;
namespace Talon {
class CServerDataEngine;
}

class OutputInterface {
 public:
  typedef std::map<std::string, std::shared_ptr<NetworkAdapterOutput>> AdapterOutputs_t;

  OutputInterface(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, IMemAdapter& memory,
                  AdapterOutputs_t& outputs, TxnExecuter& txnExecuter, Vireo::TsRtTimestamper& timestamper,
                  I2cCommunicator& i2c);
  ~OutputInterface();
  OutputInterface(const OutputInterface&) = delete;
  OutputInterface& operator=(const OutputInterface&) = delete;

  void Initialize();

  MpegIpTransmit& GetMpegIpTransmit() { return m_mpegIpTransmit; }

 private:
  Vireo::TsRtTimestamper::StampedFunctor_t FeedFunctor();

  AdapterOutputs_t& m_networkAdapterOutputs;
  Talon::CServerDataEngine& m_engine;
  Vireo::TsRtTimestamper& m_timestamper;
  MpegIpTransmit m_mpegIpTransmit;
  IpTxHisiInterface m_ipTxHisi;
  XP::CSchedule& m_schedule;
  log4cpp::Category& m_logger;
  bool m_fed = false;
};
