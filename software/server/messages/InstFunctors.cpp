// Instance-name functors (see InstFunctors.h).
#include "InstFunctors.h"

#include "talon/CTalonFunctorFactory.h"

namespace {

// Gives message instances their readable names. Each functor takes the instance from its params
// and returns a text in the value of a CRet: some texts are fixed, some are built from the digits
// of the object id, and some need labels read from the engine.
Talon::CTalonFunctorCreator<InputInstFunctor> inputCreator("kestrel.input");
Talon::CTalonFunctorCreator<OutputInstFunctor> outputCreator("kestrel.output");
Talon::CTalonFunctorCreator<AudioInstFunctor> audioCreator("kestrel.audio");
Talon::CTalonFunctorCreator<DecoderInstFunctor> decoderCreator("kestrel.decoder");
Talon::CTalonFunctorCreator<VideoOutputInstFunctor> videooutputCreator("kestrel.videooutput");
Talon::CTalonFunctorCreator<MpegIpReceiveInstFunctor> mpegipreceiveCreator("kestrel.mpegipreceive");
Talon::CTalonFunctorCreator<XcodeInstFunctor> xcodeCreator("kestrel.xcode");
Talon::CTalonFunctorCreator<UpgradeInstFunctor> upgradeCreator("kestrel.upgrade");
Talon::CTalonFunctorCreator<SubsystemInstFunctor> subsystemCreator("kestrel.subsystem");

Talon::COid InstOid(const Talon::CParam& params) { return Talon::COid(Msg::Inst(params)); }

// Wraps a text as the value of a default-constructed result, the form in which each functor here
// answers.
Talon::CRet Text(const std::string& text) {
  Talon::CRet r;
  r.Val() = text;
  return r;
}

// The decoder number is digit 0 of the instance, so the audio, video output and MPEG/IP names
// share one prefix.
std::string GetDecoderMsg(const Talon::COid& inst) { return "Decoder " + std::to_string(inst.GetDigitL(0)); }

}  // namespace

Talon::CRet InputInstFunctor::Execute(const Talon::CParam& params, Talon::CDataEngine& engine) {
  // The instance itself selects the row of inputsrcLabel, so the name follows the label held in
  // the engine.
  return Text("Input " + Msg::ReadVar(engine, "inputsrcLabel", InstOid(params)));
}

// The constant texts do not depend on the instance.
Talon::CRet OutputInstFunctor::Execute(const Talon::CParam&, Talon::CDataEngine&) {
  return Text("IP Output/Transmit");
}

Talon::CRet AudioInstFunctor::Execute(const Talon::CParam& params, Talon::CDataEngine&) {
  const Talon::COid inst = InstOid(params);
  // Digit 0 is the decoder and digit 1 the audio: digits 1 and 2 give "Decoder 1 Audio 2".
  return Text(GetDecoderMsg(inst) + " Audio " + std::to_string(inst.GetDigitL(1)));
}

Talon::CRet DecoderInstFunctor::Execute(const Talon::CParam& params, Talon::CDataEngine&) {
  return Text(GetDecoderMsg(InstOid(params)));
}

Talon::CRet VideoOutputInstFunctor::Execute(const Talon::CParam& params, Talon::CDataEngine&) {
  return Text(GetDecoderMsg(InstOid(params)) + " Video Output");
}

Talon::CRet MpegIpReceiveInstFunctor::Execute(const Talon::CParam& params, Talon::CDataEngine& engine) {
  const Talon::COid inst = InstOid(params);
  // Two reads in this order: the stream's row yields a NIC value, which then serves as the object
  // id of the adapter row holding the alias.
  const std::string nic = Msg::ReadVar(engine, "mpegipreceiveNic", inst);
  const std::string alias = Msg::ReadVar(engine, "networkadapterAlias", Talon::COid(nic));
  // The stream number is taken with GetDigitR, the decoder number with GetDigitL.
  return Text(GetDecoderMsg(inst) + " MPEG/IP Stream " + std::to_string(inst.GetDigitR(0)) + " NIC " + alias);
}

Talon::CRet XcodeInstFunctor::Execute(const Talon::CParam&, Talon::CDataEngine&) {
  return Text("Xcode");
}

Talon::CRet UpgradeInstFunctor::Execute(const Talon::CParam&, Talon::CDataEngine&) {
  return Text("Subsystem Upgrade");
}

Talon::CRet SubsystemInstFunctor::Execute(const Talon::CParam&, Talon::CDataEngine&) {
  return Text("Subsystem");
}
