// Instance names: the text of an entry's instance column by area, from the instance's
// components and the labels the data engine holds.
#include <gtest/gtest.h>

#include "MsgFixture.h"

using MsgTest::RunKey;

TEST(InstFunctorsTest, TextsByAreaAndInstance) {
  MsgTest::Engine engine;
  engine.Set("FxInputSrc", "inputsrcLabel", ".6", "SRT");
  // The stream's NIC value 2 is the instance of the adapter row below, whose alias ends the text.
  engine.Set("FxMpegIp", "mpegipreceiveNic", ".1.2", "2");
  engine.Set("NetworkAdapter", "networkadapterAlias", ".2", "Network 2");
  // A missing component counts as 0, so audio .1 gives Audio 0. An instance that doesn't parse
  // loses all its parts: .1.x gives Decoder 0, not Decoder 1. 4294967296 is 2^32, one past the
  // 32-bit range, and also gives 0. For mpegipreceive the last part is the stream, so .2.4.5 names
  // stream 5.
  const struct {
    const char* area;
    const char* inst;  // nullptr: no "inst" at all
    const char* text;
  } cases[] = {
      {"input", ".6", "Input SRT"},
      {"input", ".3", "Input "},
      {"input", nullptr, "Input "},
      {"audio", ".1.3", "Decoder 1 Audio 3"},
      {"audio", ".12.10", "Decoder 12 Audio 10"},
      {"audio", ".1", "Decoder 1 Audio 0"},
      {"audio", "", "Decoder 0 Audio 0"},
      {"audio", ".1.x", "Decoder 0 Audio 0"},
      {"decoder", ".12", "Decoder 12"},
      {"decoder", ".4294967296", "Decoder 0"},
      {"videooutput", ".2", "Decoder 2 Video Output"},
      {"mpegipreceive", ".1.2", "Decoder 1 MPEG/IP Stream 2 NIC Network 2"},
      {"mpegipreceive", ".3.7", "Decoder 3 MPEG/IP Stream 7 NIC "},
      {"mpegipreceive", ".2.4.5", "Decoder 2 MPEG/IP Stream 5 NIC "},
      {"output", ".1", "IP Output/Transmit"},
      {"output", "", "IP Output/Transmit"},
      {"xcode", ".9.9", "Xcode"},
      {"xcode", nullptr, "Xcode"},
      {"upgrade", "", "Subsystem Upgrade"},
      {"subsystem", ".1", "Subsystem"},
  };
  for (const auto& c : cases) {
    // Made an object from the start, so that leaving out "inst" gives an empty object and not a
    // null value.
    Talon::CParam p(Talon::PARAM_OBJECT);
    if (c.inst) p["inst"] = c.inst;
    Talon::CRet r = RunKey(std::string("kestrel.") + c.area, p, engine.Real());
    EXPECT_TRUE(r.Success()) << c.area;
    EXPECT_EQ(r.Val().ToString(), c.text) << c.area << " " << (c.inst ? c.inst : "(none)");
  }
  // A mistyped "inst" is read as empty.
  Talon::CParam numeric;
  // The number is not turned into text: the result is Decoder 0, not Decoder 5.
  numeric["inst"] = 5;
  EXPECT_EQ(RunKey("kestrel.decoder", numeric, engine.Real()).Val().ToString(), "Decoder 0");
}
