/*
 * Checks that a GOP size fits its GOP structure. The dependency check reads both variables in one
 * request and walks first the changed structures, then the changed sizes. Both walks end in the
 * same rule, which takes the pair from the resulting values, so changing one half is judged
 * against the other half as it stands.
 */
#include "XcodeValidator.h"

#include "ValidatorSupport.h"
#include "talon/CDBImage.h"
#include "talon/CDataEngine.h"

namespace {
constexpr const char* kStruct = "xcodemanagerOutputVideoGopStruct";
constexpr const char* kSize = "xcodemanagerOutputVideoGopSize";

Talon::CRet WalkChanged(const Talon::CParam& values, const Talon::CParam& changes, const char* label) {
  Talon::CRet ret(true);
  const Talon::CParam& changed = changes[label];
  // The changes supply the instances to visit, and the values supply the numbers to judge. The
  // walk stops at the first refusal, whose message is returned.
  for (size_t i = 0; i < changed.Length(); ++i) {
    const std::string inst = changed.GetKey(i);
    ret = XcodeValidator::ValidateXcodeGopStructAndSize(
        static_cast<XcodeValidator::VideoGopStruct_e>(values[kStruct][inst].ToUInt32(0)),
        values[kSize][inst].ToUInt32(0));
    if (!ret.Success()) break;
  }
  return ret;
}
}  // namespace

Talon::CRet XcodeValidator::ValidateOpDependency(Talon::CDBImage& image, ValidateCondition_e, ActionOnInvalid_e) {
  Talon::CRet ret(true);
  Talon::CParam changes;
  Talon::CRet read = image.GetVars(
      Talon::DB_AUTH_USER, ValidatorSupport::Request({std::string(kStruct) + ".%", std::string(kSize) + ".%"}), changes);
  if (changes.IsNull()) return ret;
  if (changes[kStruct].Length() > 0) ret = ValidateXcodeGopStruct(read.Val(), changes);
  // An earlier structure refusal is kept, because the size walk would overwrite ret.
  if (ret.Success() && changes[kSize].Length() > 0) ret = ValidateXcodeGopSize(read.Val(), changes);
  return ret;
}

Talon::CRet XcodeValidator::ValidateXcodeGopStruct(Talon::CParam values, Talon::CParam changes) {
  return WalkChanged(values, changes, kStruct);
}

Talon::CRet XcodeValidator::ValidateXcodeGopSize(Talon::CParam values, Talon::CParam changes) {
  return WalkChanged(values, changes, kSize);
}

Talon::CRet XcodeValidator::ValidateXcodeGopStructAndSize(VideoGopStruct_e structure, unsigned int size) {
  Talon::CRet ret(true);
  // The switch works on the plain number because 0 and 6 are not enumerators. A structure that
  // reads as 0 is therefore refused as unknown.
  switch (static_cast<unsigned>(structure)) {
    case 0:
    case 6:
      ret.Fail("Unknown Gop struct", Talon::CParam(), 0);
      break;
    case GOP_IPBB:
      // A size of 12 passes and 13 leaves 1 and fails; size 0 passes too.
      if (size % 3 != 0) ret.Fail("The Gop Struct is IPBB, The Gop Size needs to be a multiple of 3", Talon::CParam(), 0);
      break;
    case GOP_IPB:
      if (size % 2 != 0) ret.Fail("The Gop Struct is IPB, The Gop Size needs to be a multiple of 2", Talon::CParam(), 0);
      break;
    case GOP_IPBBB:
      if (size % 4 != 0)
        ret.Fail("The Gop Struct is IPBBB, The Gop Size needs to be a multiple of 4", Talon::CParam(), 0);
      break;
    default:
      break;
  }
  return ret;
}
