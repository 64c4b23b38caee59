// The pattern validators: transport-stream PIDs, the remote IPv4 address of the ZLTP
// input and of SRT, and the audio and video choices of the service selection (a named
// source or a PID). Each sets its own pattern as "talon_regex" and lets CRegexV match.
// Stateless.
#pragma once

#include "talon/CRegexV.h"
#include "talon/ITalonHandler.h"

namespace Patterns {
constexpr const char* kPid = "^\\d{1,4}$";
constexpr const char* kAudioByName = "^G[1-4]P[1-2]$";
constexpr const char* kVideoByName = "^HDMI$|^SDI$";
constexpr const char* kZltpRemoteIp =
    "^(([1-9]|[1-9][0-9]|1[0-9][0-9]|2[0-2][0-9]|23[0-9])([\\.]([1-9]{0,1}[0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5])){2}"
    "[\\.]([1-9][0-9]{0,1}|1[0-9]{2}|2[0-4][0-9]|25[0-5]))$";
constexpr const char* kSrtRemoteIp =
    "^(([1-9]|[1-9][0-9]|1[0-9][0-9]|2[0-1][0-9]|22[0-3])([\\.]([1-9]{0,1}[0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5])){2}"
    "[\\.]([1-9][0-9]{0,1}|1[0-9]{2}|2[0-4][0-9]|25[0-4]))$";
}  // namespace Patterns

// "kestrel.pid": 0 and 16 to 8190.
class PidValidators : public Talon::CRegexV {
 public:
  Talon::CRet ValidateOp(Talon::COpS& op, Talon::CTxnS& txn, const Talon::CParam& params,
                         const Talon::CDataEngine& engine) const override;
};

// A remote address: empty, or a match of the pattern (the matcher's own refusal).
class RemoteIpV : public Talon::CRegexV {
 public:
  explicit RemoteIpV(const char* pattern) : m_pattern(pattern) {}
  Talon::CRet ValidateOp(Talon::COpS& op, Talon::CTxnS& txn, const Talon::CParam& params,
                         const Talon::CDataEngine& engine) const override;

 private:
  const char* m_pattern;
};

// "kestrel.validators.zltpremoteip": first number 1 to 239, last 1 to 255.
class ZltpRemoteIpV : public RemoteIpV {
 public:
  ZltpRemoteIpV() : RemoteIpV(Patterns::kZltpRemoteIp) {}
};

// "kestrel.validators.srtremoteip": unicast, first number 1 to 223, last 1 to 254.
class SrtRemoteIpV : public RemoteIpV {
 public:
  SrtRemoteIpV() : RemoteIpV(Patterns::kSrtRemoteIp) {}
};

// A service-selection source: a name matching the name pattern, or a PID.
class SelectionV : public Talon::CRegexV, public Talon::ITalonHandler {
 public:
  SelectionV(const char* namePattern, const char* message) : m_namePattern(namePattern), m_message(message) {}
  Talon::CRet ValidateOp(Talon::COpS& op, Talon::CTxnS& txn, const Talon::CParam& params,
                         const Talon::CDataEngine& engine) const override;
  // Accepts every transaction; nothing registers it.
  Talon::CRet ValidateOpDependency(Talon::CDBImage&, ValidateCondition_e, ActionOnInvalid_e) override {
    return Talon::CRet(true);
  }

 private:
  const char* m_namePattern;
  const char* m_message;
};

// "kestrel.validators.serviceselectionaudio": G1P1 to G4P2, or an audio PID.
class ServiceSelectionAudioValidator : public SelectionV {
 public:
  ServiceSelectionAudioValidator() : SelectionV(Patterns::kAudioByName, " is not a valid audio PID value") {}
};

// "kestrel.validators.serviceselectionvideo": HDMI, SDI, or a video PID.
class ServiceSelectionVideoValidator : public SelectionV {
 public:
  ServiceSelectionVideoValidator() : SelectionV(Patterns::kVideoByName, " is not a valid video PID value") {}
};
