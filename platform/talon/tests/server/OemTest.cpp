// OEM values from the unit's oem.json: whatever the file holds, the server starts and the
// values it cannot read are empty.
#include <gtest/gtest.h>

#include <fstream>

#include "TempRoot.h"
#include "talon/COem.h"
#include "talon/CServerDataEngine.h"

using namespace Talon;

TEST(OemTest, MissingOrMalformedFilesGiveEmptyValues) {
  const struct {
    const char* file;  // nullptr: no file
    const char* model;
    const char* enterprise;
  } cases[] = {
      {nullptr, "", ""},
      {"{", "", ""},
      {"[\"Kestrel 52\", \"32473\"]", "", ""},
      {R"({"headerModel": {"name": "Kestrel 52"}, "enterpriseNumber": 32473})", "", "32473"},
      {R"({"headerModel": "Kestrel 52", "enterpriseNumber": "32473"})", "Kestrel 52", "32473"},
  };
  for (const auto& c : cases) {
    TempRoot root;
    if (c.file) std::ofstream(root.File("/usr/share/oem/oem.json")) << c.file;
    CServerDataEngine engine("");
    COem oem(engine);
    EXPECT_EQ(oem.GetValue("headerModel"), c.model) << (c.file ? c.file : "(none)");
    EXPECT_EQ(oem.GetValue("enterpriseNumber"), c.enterprise) << (c.file ? c.file : "(none)");
  }
}
