/*
 * Checks single written values by handing the base matcher a copy of the parameters that carries
 * the pattern to use. A numeric PID then goes on to CheckPidRange, because a pattern of one to
 * four digits also admits numbers outside the PID range. The static creators tie each class to the
 * name under which it is looked up.
 */
#include "PatternValidators.h"

#include "ValidatorSupport.h"
#include "talon/COpS.h"
#include "talon/CValidatorCreator.h"

namespace {
Talon::CConcreteValidatorCreator<PidValidators> s_pid("kestrel.pid");
Talon::CConcreteValidatorCreator<ZltpRemoteIpV> s_zltpRemoteIp("kestrel.validators.zltpremoteip");
Talon::CConcreteValidatorCreator<SrtRemoteIpV> s_srtRemoteIp("kestrel.validators.srtremoteip");
Talon::CConcreteValidatorCreator<ServiceSelectionAudioValidator> s_audio("kestrel.validators.serviceselectionaudio");
Talon::CConcreteValidatorCreator<ServiceSelectionVideoValidator> s_video("kestrel.validators.serviceselectionvideo");

Talon::CParam WithPattern(const Talon::CParam& params, const char* pattern) {
  // The caller's parameters are const, so the pattern goes into a copy, where it replaces a
  // talon_regex that is already there.
  Talon::CParam copy = params;
  copy["talon_regex"] = pattern;
  return copy;
}
}  // namespace

Talon::CRet PidValidators::ValidateOp(Talon::COpS& op, Talon::CTxnS& txn, const Talon::CParam& params,
                                      const Talon::CDataEngine& engine) const {
  const std::string text = op.Value().ToString("");
  Talon::CRet ret = CRegexV::ValidateOp(op, txn, WithPattern(params, Patterns::kPid), engine);
  if (!ret.Success()) {
    ret.Success(false);
    ret.Msg(text + " is not a valid PID value");
    return ret;
  }
  // 8191 matches the four-digit pattern and is refused here, while 0 passes both steps.
  return ValidatorSupport::CheckPidRange(text);
}

Talon::CRet RemoteIpV::ValidateOp(Talon::COpS& op, Talon::CTxnS& txn, const Talon::CParam& params,
                                  const Talon::CDataEngine& engine) const {
  if (op.Value().ToString("").empty()) return Talon::CRet(true);
  return CRegexV::ValidateOp(op, txn, WithPattern(params, m_pattern), engine);
}

Talon::CRet SelectionV::ValidateOp(Talon::COpS& op, Talon::CTxnS& txn, const Talon::CParam& params,
                                   const Talon::CDataEngine& engine) const {
  Talon::CRet ret = CRegexV::ValidateOp(op, txn, WithPattern(params, m_namePattern), engine);
  if (ret.Success()) return ret;
  const std::string text = op.Value().ToString("");
  // G2P1 has already been accepted as an audio name; 256 fails the name pattern and gets its
  // second chance here.
  ret = CRegexV::ValidateOp(op, txn, WithPattern(params, Patterns::kPid), engine);
  if (!ret.Success()) {
    ret.Success(false);
    ret.Msg(text + m_message);
    return ret;
  }
  return ValidatorSupport::CheckPidRange(text);
}
