// Messages of MPEG over IP (see MpegIpMsgs.h).
#include "MpegIpMsgs.h"

#include "Str.h"
#include "talon/CTalonFunctorFactory.h"

namespace {

// Registers a builder for each MPEG-over-IP key when the static objects are constructed, and
// composes the texts that are not constants. Most classes take their Execute from the two-state
// macro in the header; three are written out here. The FEC builder reads the data engine, the
// counter-reset builder formats numbers sent in "extData", and the syslog builder reads the engine
// and returns a nested record in place of a text with a transition.
Talon::CTalonFunctorCreator<CMpegIpRxFecErrorMsgBuilder> mpegiprxFecErrorCond("kestrel.logmsg.mpegiprxFecErrorCond");
Talon::CTalonFunctorCreator<CMpegIpRxRtpErrorMsgBuilder> mpegiprxRtpErrorCond("kestrel.logmsg.mpegiprxRtpErrorCond");
Talon::CTalonFunctorCreator<CMpegIpRxLossMsgBuilder> mpegiprxIpLossErrCond("kestrel.logmsg.mpegiprxIpLossErrCond");
Talon::CTalonFunctorCreator<CMpegIpRxLinkLossMsgBuilder> mpegiprxLinkLossCond("kestrel.logmsg.mpegiprxLinkLossCond");
Talon::CTalonFunctorCreator<CMpegIpRxTsSyncLossMsgBuilder> mpegiprxTsSyncLossCond("kestrel.logmsg.mpegiprxTsSyncLossCond");
Talon::CTalonFunctorCreator<CMpegIpTxUnicastRcvNotFoundMsgBuilder> mpegiptxUnicastReceiverNotFoundCond(
    "kestrel.logmsg.mpegiptxUnicastReceiverNotFoundCond");
Talon::CTalonFunctorCreator<CMpegIpRxBitrateExceededErrorMsgBuilder> mpegiprxBitrateExceededErrorCond(
    "kestrel.logmsg.mpegiprxBitrateExceededErrorCond");
Talon::CTalonFunctorCreator<CMpegIpRxCounterResetOccurredMsgBuilder> mpegIpRxCounterResetOccurredMsgBuilder(
    "kestrel.logmsg.mpegiprxCounterResetOccurred");
Talon::CTalonFunctorCreator<CMpegIpRxSyslog> mpegIpRxSyslogMsgBuilder("Kestrel.syslogmsg.mpegiprxReceiveDetails");
Talon::CTalonFunctorCreator<MpegipRxRateExceedErrMsgBuilder> mpegiprxRateExceedErrCond(
    "kestrel.logmsg.mpegiprxRateExceedErrCond");

// The worst inter-arrival time is an 18-bit count of microseconds; its top value means "more".
const uint32_t kIatSaturated = 262143;

const uint32_t kStreamMulticast = 1;
const uint32_t kStreamUnicast = 2;

// A label that is absent, negative or above 32 bits reads as 0, so one bad statistic never stops
// the entry.
uint32_t Statistic(const Talon::CParam& params, const char* label) { return Msg::UInt32Of(params["extData"][label]); }

}  // namespace

Talon::CRet CMpegIpRxFecErrorMsgBuilder::Execute(const Talon::CParam& params, Talon::CDataEngine& engine) {
  return Msg::TwoState(params, "FEC Reception OK", [&] {
    // Inside the lambda, so the engine is read only when the condition is raised; a clearing event
    // costs no read.
    const std::string increase = Msg::ReadVar(engine, "mpegiprxFecUncorrectedIncrease", Talon::COid(Msg::Inst(params)));
    return "FEC uncorrect packet counter incremented by " + increase + ".";
  });
}

Talon::CRet CMpegIpRxCounterResetOccurredMsgBuilder::Execute(const Talon::CParam& params, Talon::CDataEngine&) {
  const uint32_t worstIat = Statistic(params, "mpegiprcvWorstIatHistorical");
  // Microseconds shown as milliseconds: 1500 gives "1.500" and 262142 gives "262.142", while
  // 262143 gives ">262.143".
  const std::string iat = worstIat < kIatSaturated ? XP::Str::Format("%.3f", worstIat / 1000.0) : ">262.143";
  const std::string msg = XP::Str::Format(
      "IP Statistics:  RTP - OO: %u, Dup: %u, Lost: %u; FEC - Cor: %u, Un: %u; IAT: %s",
      Statistic(params, "mpegiprcvRtpOutOfOrderCount"), Statistic(params, "mpegiprcvRtpDuplicateCount"),
      Statistic(params, "mpegiprcvRtpLostPacketCount"), Statistic(params, "mpegiprcvFecCorrectedCount"),
      Statistic(params, "mpegiprcvFecUncorrectedCount"), iat.c_str());
  return Msg::Entry(msg, Talon::CManagedEventLog::MSG_TRANSITION_ONE_SHOT);
}

Talon::CRet CMpegIpRxSyslog::Execute(const Talon::CParam& params, Talon::CDataEngine& engine) {
  const std::string inst = Msg::TextOf(params["evtlogInst"]);
  Talon::CParam specs(Talon::PARAM_LIST);
  for (const char* label : {"mpegiprcvDestinationIp", "mpegiprcvPort", "mpegiprcvStreamMode", "mpegiprxNic"})
    specs.AddParam(label + inst);
  // Which adapter the stream uses is known only from this same reply, so the addresses of all
  // adapters are requested and one is picked below, which saves a second read.
  specs.AddParam("mpegipnicIpAddr.%");
  const Talon::CParam reply = Msg::ReadList(engine, specs);

  Talon::CParam record(Talon::PARAM_OBJECT);
  Talon::CParam& rx = record["MpegIpRx"];
  rx["mpegiprcvDestinationIp"] = reply["mpegiprcvDestinationIp"][inst].ToString();
  rx["mpegiprcvPort"] = reply["mpegiprcvPort"][inst].ToString();
  rx["mpegiprcvStreamMode"] = reply["mpegiprcvStreamMode"][inst].ToString();
  // Taken from the reply, as the copy in rx is about to be overwritten with a word. Any mode other
  // than 1 or 2 keeps the text that was read.
  const uint32_t mode = Msg::UInt32Of(reply["mpegiprcvStreamMode"][inst]);
  if (mode == kStreamMulticast) {
    rx["mpegiprcvStreamMode"] = "Multicast";
  } else if (mode == kStreamUnicast) {
    rx["mpegiprcvStreamMode"] = "Unicast";
    // Must follow the copy above, since it replaces the address read for the stream.
    rx["mpegiprcvDestinationIp"] = "*";
  }
  // The adapter's instance: the event's instance with its last component replaced by the
  // stream's adapter number.
  const Talon::COid event(inst);
  // For event ".1.3" and adapter 2 this keeps ".1" and the next line makes ".1.2". The count check
  // keeps the length from dropping below zero when the instance is empty.
  Talon::COid nic(Talon::COid(event.OidSubStrL(event.DigitCount() > 0 ? event.DigitCount() - 1 : 0)));
  nic.AddDigit(Msg::UInt32Of(reply["mpegiprxNic"][inst]));
  record["MpegIpNic"]["mpegipnicIpAddr"] = reply["mpegipnicIpAddr"][nic.OidStr()].ToString();

  Talon::CRet r;
  r.Val() = record;
  return r;
}
