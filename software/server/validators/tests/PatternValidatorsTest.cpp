// The pattern validators: PIDs, service-selection sources and remote addresses.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ValidatorTestModel.h"
#include "talon/COpS.h"
#include "talon/CServerDataEngine.h"
#include "talon/CTxnS.h"
#include "talon/CValidator.h"
#include "talon/CValidatorCreator.h"

namespace {

// Judges single values with validators looked up by name. Validate creates the named validator
// anew for each call and hands it one write and an empty transaction; Check runs a table of values
// through it and compares both verdict and message. The engine is shared by all calls and built
// after the model is declared. The write names the same variable whichever validator is tried, so
// only the value differs. An unknown validator name comes back as a refusal, which the accepted
// values in the tables bring to light.
Talon::CRet Validate(const std::string& name, const std::string& value) {
  ValidatorTestModel::Declare();
  static Talon::CServerDataEngine engine("");
  std::unique_ptr<Talon::CValidator> v(Talon::CreateValidator(name));
  if (!v) return Talon::CRet("no validator " + name, false);
  Talon::COpS op("pidlockVideoPid", Talon::COid(".1"), Talon::CParam(value, false));
  Talon::CTxnS txn;
  // The variable's own pattern must not matter: each validator sets its own.
  Talon::CParam params(Talon::PARAM_OBJECT);
  params["talon_regex"] = ".*";
  return v->ValidateOp(op, txn, params, engine);
}

// The refusal messages quote the value exactly as given, so the tables repeat it in the message
// text.
struct Case {
  const char* value;
  const char* message;  // nullptr: accepted
};

void Check(const char* name, std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    Talon::CRet r = Validate(name, c.value);
    EXPECT_EQ(r.Success(), c.message == nullptr) << name << " [" << c.value << "]";
    if (c.message) {
      EXPECT_EQ(r.Msg(), c.message) << name << " [" << c.value << "]";
    }
  }
}

// Format is judged before range: 12345 has five digits and is no PID value, while 8191 has four
// and is too high. Leading zeros are allowed and the number decides, so 0015 is reserved just as
// 15 is. A trailing newline is not ignored.
TEST(PatternValidators, Pid) {
  Check("kestrel.pid", {{"0", nullptr},
                        {"16", nullptr},
                        {"0100", nullptr},
                        {"8190", nullptr},
                        {"15", "15 is a reserved PID"},
                        {"0015", "0015 is a reserved PID"},
                        {"8191", "8191 is too high for PID range"},
                        {"12345", "12345 is not a valid PID value"},
                        {"-1", "-1 is not a valid PID value"},
                        {"1a", "1a is not a valid PID value"},
                        {"100\n", "100\n is not a valid PID value"},
                        {"", " is not a valid PID value"}});
}

TEST(PatternValidators, ServiceSelectionSources) {
  Check("kestrel.validators.serviceselectionaudio", {{"G1P1", nullptr},
                                                     {"G2P1", nullptr},
                                                     {"G4P2", nullptr},
                                                     {"256", nullptr},
                                                     {"G5P1", "G5P1 is not a valid audio PID value"},
                                                     {"8", "8 is a reserved PID"},
                                                     {"9000", "9000 is too high for PID range"}});
  // HDMISDI would pass if the names were matched at the start or end only instead of as whole
  // words. Case matters too.
  Check("kestrel.validators.serviceselectionvideo", {{"HDMI", nullptr},
                                                     {"SDI", nullptr},
                                                     {"481", nullptr},
                                                     {"HDMISDI", "HDMISDI is not a valid video PID value"},
                                                     {"hdmi", "hdmi is not a valid video PID value"}});
}

TEST(PatternValidators, RemoteAddresses) {
  struct {
    const char* value;
    bool zltp;
    bool srt;
  } cases[] = {{"", true, true},           {"10.0.0.1", true, true},      {"239.1.2.3", true, false},
               {"10.0.0.255", true, false}, {"223.255.255.254", true, true}, {"0.1.2.3", false, false},
               {"10.01.2.3", false, false}, {"10.0.0.0", false, false},     {"240.0.0.1", false, false},
               {"10.0.0.1 ", false, false}, {"a.b.c.d", false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(Validate("kestrel.validators.zltpremoteip", c.value).Success(), c.zltp) << c.value;
    EXPECT_EQ(Validate("kestrel.validators.srtremoteip", c.value).Success(), c.srt) << c.value;
  }
}

}  // namespace
