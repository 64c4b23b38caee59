// The EEPROM image of a configuration and the configuration of an image.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "EepromCodec.h"
#include "talon/CParam.h"

namespace {

using BoardEeprom::Image_t;
using Talon::CParam;

// Checks the codec in memory, with no EEPROM or process involved. Expected images are put together
// by hand from literal tag numbers with Bytes and compared with what CompressJson gives; such
// images, intact or broken on purpose, also go through UncompressJson, and the resulting tree is
// compared with parsed JSON. Compress and Read wrap the two calls and collect their messages.
// Outputs are filled before a call that should be refused, so that the tests can see the image
// left alone and the configuration emptied.
CParam Json(const std::string& text) {
  CParam p;
  EXPECT_TRUE(p.Deserialize(text)) << text;
  return p;
}

// The simulated unit's description (sim/unit/full/tmp/systemconfig.json).
const char* const kUnit = R"({"Boards": {"1": {
  "BoardInfo": {"Assembly": "200534", "BCS": "0001", "Board": "0534", "PI": "02", "Rev": "C", "Run": "0419",
                "Serial": "K534041917"},
  "Configuration": {"MAC": "02:4b:45:53:00:10", "MAC1": "02:4b:45:53:01:20", "MAC2": "02:4b:45:53:01:21"}}},
  "Unit": {"DateOfManufacture": {"Day": "14", "Month": "03", "Year": "2025"}, "Options": "0",
           "ProductID": "KESTREL52", "UnitSerial": "KU25110037"}})";

// Builds images record by record.
struct Bytes {
  std::vector<uint8_t> v;
  Bytes& Tag(uint8_t t) {
    v.push_back(t);
    return *this;
  }
  // The length is cast to one byte, so s may have at most 255 bytes.
  Bytes& Text(uint8_t t, const std::string& s) {
    v.push_back(t);
    v.push_back(static_cast<uint8_t>(s.size()));
    v.insert(v.end(), s.begin(), s.end());
    return *this;
  }
  // Zero-fills first, as the writer does, so whole images can be compared. v must not pass 512
  // bytes, since copy does not check the target.
  Image_t Image() const {
    Image_t image{};
    std::copy(v.begin(), v.end(), image.begin());
    return image;
  }
};

// The unit's image worked out from the tag table.
Bytes UnitBytes(bool configuration = true) {
  Bytes b;
  // Numbers rather than Tag_e names: a changed value in the enum then fails the comparison instead
  // of changing both sides.
  b.Tag(0x05).Tag(0x01);
  b.Text(0x07, "200534").Text(0x08, "0001").Text(0x09, "0534").Text(0x0A, "02").Text(0x0B, "C").Text(0x0C, "0419");
  b.Text(0x0D, "K534041917");
  if (configuration) {
    b.Tag(0x02).Tag(3);
    b.Text(0x0E, "02:4b:45:53:00:10").Text(0x0F, "02:4b:45:53:01:20").Text(0x10, "02:4b:45:53:01:21");
  }
  b.Tag(0x06).Tag(0x03).Tag(0x04).Text(0x11, "14032025");
  b.Text(0x12, "0").Text(0x13, "KESTREL52").Text(0x14, "KU25110037").Tag(0xFF);
  return b;
}

int Compress(const CParam& config, Image_t& image, std::string* messages = nullptr) {
  std::ostringstream out, err;
  const int status = BoardEeprom::CompressJson(config, image, false, out, err);
  if (messages) *messages = out.str() + err.str();
  return status;
}

bool Read(const Image_t& image, CParam& config, std::string* messages = nullptr) {
  std::ostringstream err;
  const bool ok = BoardEeprom::UncompressJson(image.data(), image.size(), config, err);
  if (messages) *messages = err.str();
  return ok;
}

TEST(EepromCodec, TheUnitsDescriptionGivesTheImageOfTheTagTableAndReadsBack) {
  Image_t image;
  std::string messages;
  ASSERT_EQ(Compress(Json(kUnit), image, &messages), 0) << messages;
  EXPECT_EQ(image, UnitBytes().Image());
  EXPECT_NE(messages.find("Boards found 1"), std::string::npos);
  EXPECT_NE(messages.find("Boards Info count for [0]: 7"), std::string::npos);
  EXPECT_NE(messages.find("Configuraion count for [0]: 3"), std::string::npos);
  CParam back;
  ASSERT_TRUE(Read(image, back));
  EXPECT_EQ(back, Json(kUnit));
}

TEST(EepromCodec, DatesArePaddedOrRefused) {
  // Among the refused rows, "015" and "123" are too long, "25" is too short for a year, and "-1"
  // has an allowed length but a character that is no digit.
  struct Case {
    const char *day, *month, *year, *stored;  // stored null: refused
  } cases[] = {
      {"5", "12", "2025", "05122025"}, {"15", "3", "2025", "15032025"}, {"1", "1", "1999", "01011999"},
      {"015", "3", "2025", nullptr},   {"5", "3", "25", nullptr},       {"5", "123", "2025", nullptr},
      {"", "3", "2025", nullptr},      {"a", "3", "2025", nullptr},     {"5", "3", "20256", nullptr},
      {"-1", "3", "2025", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.day) + "/" + c.month + "/" + c.year);
    CParam config = Json(kUnit);
    CParam& date = config["Unit"]["DateOfManufacture"];
    date["Day"] = c.day;
    date["Month"] = c.month;
    date["Year"] = c.year;
    Image_t image;
    // An image that was written would start with 0x05, so 0xAA at byte 0 shows it was not touched.
    image.fill(0xAA);
    if (!c.stored) {
      EXPECT_EQ(Compress(config, image), 1);
      EXPECT_EQ(image[0], 0xAA) << "a refused configuration must leave the image alone";
      continue;
    }
    ASSERT_EQ(Compress(config, image), 0);
    const std::string text(reinterpret_cast<const char*>(image.data()), image.size());
    // Date start, date tag and length 8, given with an explicit count of 3; the digits begin right
    // behind them, at + 3.
    const size_t at = text.find(std::string("\x04\x11\x08", 3));
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text.substr(at + 3, 8), c.stored);
  }
}

TEST(EepromCodec, BoardWithoutConfigurationHasNoConfigurationRecordAndReadsBack) {
  CParam config = Json(kUnit);
  config["Boards"]["1"].RemoveKey("Configuration");
  Image_t image;
  ASSERT_EQ(Compress(config, image), 0);
  EXPECT_EQ(image, UnitBytes(false).Image());
  CParam back;
  // With no MAC2 record to close the board, reading back relies on the end-of-boards marker doing
  // so.
  ASSERT_TRUE(Read(image, back));
  EXPECT_EQ(back, config);
}

TEST(EepromCodec, QuotesAndBackslashesInValuesStayTexts) {
  CParam config = Json(kUnit);
  // Pasted into JSON text unescaped, this serial would end early and add a second "Rev" of X; the
  // check for "C" below rules that out.
  config["Boards"]["1"]["BoardInfo"]["Serial"] = "K5\",\"Rev\":\"X";
  config["Unit"]["ProductID"] = "a\\\"}, \"Boards\": {";
  // 0x01 is also the board info tag; inside a record it is covered by the length and must come
  // back as text.
  config["Unit"]["Options"] = std::string("\x01\xFE", 2);
  Image_t image;
  ASSERT_EQ(Compress(config, image), 0);
  CParam back;
  ASSERT_TRUE(Read(image, back));
  EXPECT_EQ(back, config);
  EXPECT_EQ(back["Boards"].Length(), 1u);
  EXPECT_EQ(back["Boards"]["1"]["BoardInfo"]["Rev"].ToString(), "C");
}

// Images as the tag table describes them, with the tree each one stands for.
TEST(EepromCodec, ReadsWhatTheTagTableDescribes) {
  Bytes erased;
  erased.v.assign(512, 0xFF);
  Bytes withGaps = UnitBytes();
  // Goes in at index 1 because the board marker has to stay at byte 0.
  withGaps.v.insert(withGaps.v.begin() + 1, {0x00, 0x00, 0x42});     // after the board marker
  // 0x15 is one past the highest record tag and 0xFE one below the end mark, so both edges of the
  // unknown range are tried.
  withGaps.v.insert(withGaps.v.end() - 1, {0x00, 0x15, 0xFE, 0x00});  // before the end mark
  Bytes closing;
  // The count byte 9 does not match the single record that follows and must be ignored; 0x10 then
  // closes configuration and board, and 0x06 is still accepted because the boards are open.
  closing.Tag(0x05).Tag(0x01).Text(0x0D, "S").Tag(0x02).Tag(9).Text(0x10, "M").Tag(0x06);
  closing.Tag(0x03).Text(0x14, "U").Tag(0xFF);
  Bytes noUnitRecords;
  noUnitRecords.Tag(0x05).Tag(0x01).Text(0x09, "0534").Tag(0x06).Tag(0x03).Tag(0xFF);
  struct Case {
    const char* name;
    Bytes bytes;
    std::string tree;
  } cases[] = {
      {"erased", erased, R"({"Boards": {}})"},
      {"unit", UnitBytes(), kUnit},
      {"zeros and unknown tags", withGaps, kUnit},
      {"last records close their objects", closing,
       R"({"Boards": {"1": {"BoardInfo": {"Serial": "S"}, "Configuration": {"MAC2": "M"}}}, "Unit": {"UnitSerial": "U"}})"},
      {"empty unit", noUnitRecords, R"({"Boards": {"1": {"BoardInfo": {"Board": "0534"}}}, "Unit": {}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CParam back;
    std::string messages;
    ASSERT_TRUE(Read(c.bytes.Image(), back, &messages)) << messages;
    EXPECT_EQ(back, Json(c.tree)) << back.Serialize();
  }
}

TEST(EepromCodec, RefusesBrokenImagesNamingTheOffset) {
  // No bytes of its own, so the image is all zeros; each is skipped until the reader runs out at
  // 512.
  Bytes zeros;
  Bytes pastEnd;
  pastEnd.v.assign(509, 0x00);
  pastEnd.v[0] = 0x05;
  pastEnd.v[1] = 0x01;
  pastEnd.Tag(0x07).Tag(5).Tag('A');  // 5 bytes announced, 1 left
  Bytes secondBoard;
  secondBoard.Tag(0x05).Tag(0x01).Tag(0x05).Tag(0xFF);
  Bytes shortDate;
  // Markers take offsets 0 to 3, so the date record with its length of 7 stands at 4.
  shortDate.Tag(0x05).Tag(0x06).Tag(0x03).Tag(0x04).Text(0x11, "1403202").Tag(0xFF);
  Bytes infoOutside;
  infoOutside.Tag(0x05).Text(0x07, "200534").Tag(0xFF);
  Bytes unitRecordFirst;
  unitRecordFirst.Tag(0x05).Tag(0x06).Text(0x13, "X").Tag(0x03).Tag(0xFF);
  Bytes configWithoutInfo;
  configWithoutInfo.Tag(0x05).Tag(0x02).Tag(0).Tag(0x06).Tag(0xFF);
  Bytes macAfterMac2;
  // MAC2's record is at 4 to 6 and closes the configuration, so the MAC at 7 has no open object.
  macAfterMac2.Tag(0x05).Tag(0x01).Tag(0x02).Tag(2).Text(0x10, "M").Text(0x0E, "N").Tag(0xFF);
  Bytes secondUnit;
  secondUnit.Tag(0x05).Tag(0x06).Tag(0x03).Tag(0x03).Tag(0xFF);
  struct Case {
    const char* name;
    Bytes bytes;
    const char* offset;
  } cases[] = {
      {"no end mark", zeros, "offset 512"},
      {"record past the end", pastEnd, "offset 509"},
      {"second board marker", secondBoard, "offset 2"},
      {"date of 7 bytes", shortDate, "offset 4"},
      {"info record outside the info", infoOutside, "offset 1"},
      {"unit record before the unit", unitRecordFirst, "offset 2"},
      {"configuration without info", configWithoutInfo, "offset 1"},
      {"second unit", secondUnit, "offset 3"},
      {"MAC2 closed the board", macAfterMac2, "offset 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CParam back = Json(kUnit);
    std::string messages;
    EXPECT_FALSE(Read(c.bytes.Image(), back, &messages));
    EXPECT_TRUE(back.IsNull()) << back.Serialize();
    EXPECT_NE(messages.find(c.offset), std::string::npos) << messages;
  }
  CParam back = Json(kUnit);
  std::ostringstream err;
  // The bytes are a valid image with the end mark well inside 511; the size alone is refused.
  EXPECT_FALSE(BoardEeprom::UncompressJson(UnitBytes().Image().data(), 511, back, err));
  EXPECT_TRUE(back.IsNull());
}

TEST(EepromCodec, RefusesWhatTheImageCannotHold) {
  const std::string v255(255, 'v');
  CParam fits = Json(kUnit);
  fits["Boards"]["1"]["BoardInfo"]["Assembly"] = v255;
  // Exactly 512 bytes: 05 01, 257 + 250 bytes of two records, 06 03 FF.
  CParam exact = Json(R"({"Boards": {"1": {"BoardInfo": {}}}, "Unit": {}})");
  exact["Boards"]["1"]["BoardInfo"]["Assembly"] = v255;
  exact["Boards"]["1"]["BoardInfo"]["Serial"] = std::string(248, 's');
  CParam over = exact;
  // One byte more makes 513: the end mark no longer fits and the writer reports itself full.
  over["Boards"]["1"]["BoardInfo"]["Serial"] = std::string(249, 's');
  CParam tooLong = Json(kUnit);
  tooLong["Unit"]["ProductID"] = std::string(256, 'p');
  CParam twoBoards = Json(kUnit);
  twoBoards["Boards"]["2"] = twoBoards["Boards"]["1"];
  CParam manyMembers = Json(kUnit);
  // Gives 259 members with the three MACs. None of the new names has a tag, so it is the count
  // byte that cannot hold them, not the image.
  for (int i = 0; i < 256; ++i) manyMembers["Boards"]["1"]["Configuration"]["X" + std::to_string(i)] = "";
  CParam noBoards = Json(kUnit);
  noBoards.RemoveKey("Boards");
  CParam noUnit = Json(kUnit);
  noUnit.RemoveKey("Unit");
  struct Case {
    const char* name;
    CParam config;
    int status;
    const char* message;
  } cases[] = {
      {"value of 255 bytes", fits, 0, "Boards found 1"},
      {"exactly 512 bytes", exact, 0, "Boards found 1"},
      {"513 bytes", over, 1, "512 bytes"},
      {"value of 256 bytes", tooLong, 1, "ProductID"},
      {"two boards", twoBoards, 1, "one board"},
      {"256 configuration members", manyMembers, 1, "at most 255 fit"},
      {"no Boards", noBoards, 1, "No 'Boards' node found."},
      {"no Unit", noUnit, 1, "No 'Unit' node found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image_t image;
    image.fill(0xAA);
    std::string messages;
    EXPECT_EQ(Compress(c.config, image, &messages), c.status);
    EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
    if (c.status != 0) {
      EXPECT_EQ(image[0], 0xAA);
      continue;
    }
    CParam back;
    ASSERT_TRUE(Read(image, back));
    EXPECT_EQ(back, c.config);
  }
}

TEST(EepromCodec, PrintBufferWritesSixteenBytesALine) {
  std::vector<uint8_t> data(18);
  // Steps of 15 run from 0x00 to 17 * 15 = 255, so both a padded digit and the largest byte are
  // printed.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 15);
  std::ostringstream out;
  BoardEeprom::PrintBuffer("Title", data.data(), data.size(), out);
  // The 2 bytes after the first 16 stay on an open line, ending in a blank and no line break.
  EXPECT_EQ(out.str(), "Title\n00 0f 1e 2d 3c 4b 5a 69 78 87 96 a5 b4 c3 d2 e1 \nf0 ff ");
}

}  // namespace
