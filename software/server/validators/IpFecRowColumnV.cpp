/*
 * Reads columns, rows and state together with the transaction's changes, accepts at once when
 * there are none, and otherwise judges each instance that has a columns value until the first
 * refusal. TxnValidators holds the validator as a member and registers it with the engine on
 * construction.
 */
#include "IpFecRowColumnV.h"

#include "ValidatorSupport.h"
#include "talon/CDBImage.h"
#include "talon/CDataEngine.h"
#include "talon/CServerDataEngine.h"

Talon::CRet IpFecRowColumnV::ValidateOpDependency(Talon::CDBImage& image, ValidateCondition_e, ActionOnInvalid_e) {
  Talon::CRet ret(true);
  Talon::CParam changes;
  Talon::CRet read = image.GetVars(
      Talon::DB_AUTH_USER, ValidatorSupport::Request({"mpegiptxfecColumns%", "mpegiptxfecRows%", "mpegiptxfecState%"}),
      changes);
  if (changes.IsNull()) return ret;
  const Talon::CParam& v = read.Val();
  const Talon::CParam& columns = v["mpegiptxfecColumns"];
  for (size_t i = 0; i < columns.Length(); ++i) {
    const std::string inst = columns.GetKey(i);
    // 10 by 10 passes at exactly 100 and 10 by 11 is refused; 65536 by 65536 has a product whose
    // low 32 bits are 0.
    const int64_t c = columns[inst].ToInt32(0);
    const int64_t r = v["mpegiptxfecRows"][inst].ToInt32(0);
    const int32_t state = v["mpegiptxfecState"][inst].ToInt32(0);
    // In 64 bits: two large values must not wrap into an accepted product.
    if (c * r > 100) {
      ret.Msg("The value of columns * rows must be less than or equal to 100.");
      ret.Success(false);
      break;
    }
    if (state == 3 && c <= 3) {
      ret.Msg("The value of columns must be greater than 3 when using 'Columns/Rows' mode.");
      ret.Success(false);
      break;
    }
  }
  return ret;
}

TxnValidators::TxnValidators(Talon::CServerDataEngine& engine) : m_fec(engine) {
  engine.RegOpDependencyValidator(m_fec);
}
