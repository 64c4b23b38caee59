// The variables the validator tests read and write, declared once per test binary.
#pragma once

#include <initializer_list>
#include <string>

#include "talon/CVarSpecFactory.h"

namespace ValidatorTestModel {

inline void DeclareGroup(const std::string& name, bool isList, std::initializer_list<const char*> settings,
                         Talon::VarDataType_e type = Talon::VAR_TYPE_STRING) {
  Talon::CVarSpecFactory::DeclareGroup(name, isList);
  for (const char* label : settings)
    Talon::CVarSpecFactory::DeclareVar(name, Talon::CVarSpec(label, Talon::SCHEMA_SETTING, type));
}

inline void Declare() {
  static bool done = false;
  if (done) return;
  done = true;
  // Load the shipped model first, so these declarations are the ones that stay.
  Talon::CVarSpecFactory::GetVarSpec("unitStatus");
  DeclareGroup("FailoverTrigger", true, {"failovertriggerLabel"});
  DeclareGroup("RestoreTrigger", true, {"restoretriggerLabel"});
  DeclareGroup("OutputSrc", true, {"outputsrcLabel"});
  DeclareGroup("Format", true, {"formatSecondVidOutputAvail", "formatLabel"});
  // The IGMP filter list as a receive declares it: rows made through its row status.
  DeclareGroup("MpegIpRxIgmp", true, {});
  Talon::CVarSpecFactory::DeclareVar(
      "MpegIpRxIgmp", Talon::CVarSpec("mpegipigmpRowStatus", Talon::SCHEMA_SETTING, Talon::VAR_TYPE_INT)
                          .SetValidator("kestrel.igmpRowStatus"));
  Talon::CVarSpecFactory::DeclareRowStatusVar("MpegIpRxIgmp", "mpegipigmpRowStatus");
  DeclareGroup("InputSrc", false, {"inputFailoverTrigger", "inputSrcRestoreTrigger"});
  DeclareGroup("SrtInput", false,
               {"srtinputCallMode", "srtinputRemoteIpAddress", "srtinputRemotePort", "srtinputLocalPort",
                "srtinputLocalPortMode"});
  DeclareGroup("ZixiInput", false, {"zixiinputDecryptionMode", "zixiinputDecryptionKey"});
  DeclareGroup("SrtOutput", false,
               {"srtoutputCallMode", "srtoutputRemoteIpAddress", "srtoutputRemotePort", "srtoutputLocalPort",
                "srtoutputLocalPortMode", "outputState"});
  DeclareGroup("MpegIpTxFec", false, {"mpegiptxfecColumns", "mpegiptxfecRows", "mpegiptxfecState"});
  // NetworkService and NetworkServiceAdapter: as the shipped model declares them.
  DeclareGroup("XcodeManager", false, {"xcodemanagerOutputVideoGopStruct", "xcodemanagerOutputVideoGopSize"});
  DeclareGroup("ValTest", false,
               {"zltpinputKey", "srtinputPassphrase", "pidlockVideoPid", "serviceselectionAudio1",
                "serviceselectionVideo", "zltpinputRemoteIpAddress", "srtinputRemoteIp", "videooutputManualFormat",
                "inputFailoverTriggerV", "outputTransmitSrc"});
}

}  // namespace ValidatorTestModel
