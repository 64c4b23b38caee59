// The board EEPROM's tag stream (see EepromCodec.h).
#include "EepromCodec.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "talon/SystemConfigKeys.h"

namespace BoardEeprom {

namespace {

using Talon::CParam;

// Turns a configuration tree into the fixed-size tagged EEPROM image and back, with the same three
// key/tag tables serving both directions. On the way out the tables are walked in order, values
// pass length or date checks, and a Writer collects the bytes, noting overflow instead of
// stopping. On the way in one loop walks the bytes and keeps a stack of open objects, which
// decides whether a tag is allowed where it stands. Both directions build their result locally and
// hand it over after the last check.
struct KeyTag_t {
  const char* key;
  uint8_t tag;
};

// Array order is record order in the image, whatever order the configuration has. A key without an
// entry in these tables is not stored, and KeyOf needs each tag to be unique across all three.
const KeyTag_t kInfoRecords[] = {{ASSEMBLY, TAG_ASSEMBLY}, {BOARD_BCS, TAG_BCS}, {BOARD_NAME, TAG_BOARD_NAME},
                                 {BOARD_PI, TAG_PI},       {REVISION, TAG_REV},  {BOARD_RUN, TAG_RUN},
                                 {BOARD_SERIAL, TAG_SERIAL}};
// MAC2 has to stay last: the reader closes the configuration and the board on TAG_MAC2, so a MAC
// record after it would be refused.
const KeyTag_t kMacRecords[] = {{MAC, TAG_MAC}, {MAC1, TAG_MAC1}, {MAC2, TAG_MAC2}};
const KeyTag_t kUnitRecords[] = {{UNIT_OPTIONS, TAG_OPTIONS}, {PRODUCT_ID, TAG_PRODUCT_ID}, {UNIT_SERIAL, TAG_UNIT_SERIAL}};

// Appends to the image; remembers when something did not fit.
class Writer {
 public:
  Writer() { m_Image.fill(0); }
  void Put(uint8_t byte) {
    // A byte past the end is dropped and remembered, so callers can go on without testing each
    // Put. The 512th byte still fits at index 511; the next one sets m_Full.
    if (m_Pos < kImageSize)
      m_Image[m_Pos] = byte;
    else
      m_Full = true;
    ++m_Pos;
  }
  void Put(const std::string& bytes) {
    for (char c : bytes) Put(static_cast<uint8_t>(c));
  }
  bool Full() const { return m_Full; }
  const Image_t& Image() const { return m_Image; }

 private:
  Image_t m_Image;
  size_t m_Pos = 0;
  bool m_Full = false;
};

// Appends tag, length and text, or nothing at all: the length is tested before the first Put. An
// empty value is a valid record of two bytes, the tag and a zero.
bool TextRecord(Writer& w, const KeyTag_t& record, const CParam& node, std::ostream& err) {
  const std::string value = node[record.key].ToString(std::string());
  // One length byte holds at most 255. A size of 256 would be cast to 0, and the reader would then
  // take the text's bytes for tags.
  if (value.size() > 255) {
    err << "The value of \"" << record.key << "\" has " << value.size() << " bytes; at most 255 fit the EEPROM."
        << std::endl;
    return false;
  }
  w.Put(record.tag);
  w.Put(static_cast<uint8_t>(value.size()));
  w.Put(value);
  return true;
}

// Gives true for an empty text, which is why DateText tests for emptiness itself. The cast matters
// because isdigit is undefined for negative char values.
bool AllDigits(const std::string& text) {
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Day and month of one or two digits (one gains a leading '0'), the year of four.
bool DateText(const CParam& date, std::string& text, std::ostream& err) {
  std::string day = date[MAN_DAY].ToString(), month = date[MAN_MONTH].ToString(), year = date[MAN_YEAR].ToString();
  if (day.empty() || day.size() > 2 || !AllDigits(day) || month.empty() || month.size() > 2 || !AllDigits(month) ||
      year.size() != 4 || !AllDigits(year)) {
    err << "Invalid '" << MAN_DATE << "': day \"" << day << "\", month \"" << month << "\", year \"" << year
        << "\" (day and month 1 or 2 digits, year 4 digits)." << std::endl;
    return false;
  }
  // Padding makes the text 8 bytes long, the one length the reader accepts: "5", "12", "2025"
  // becomes "05122025". A padded day therefore reads back as "05", not "5".
  if (day.size() == 1) day = "0" + day;
  if (month.size() == 1) month = "0" + month;
  text = day + month + year;
  return true;
}

// The objects a record can stand in, innermost last on the reader's stack.
enum Object_e { OBJ_ROOT, OBJ_BOARDS, OBJ_BOARD, OBJ_INFO, OBJ_CONFIG, OBJ_UNIT, OBJ_DATE };

bool InBoards(Object_e o) { return o == OBJ_BOARDS || o == OBJ_BOARD || o == OBJ_INFO || o == OBJ_CONFIG; }

// A null result also tells the reader that the tag starts no plain text record. TAG_DATE is in no
// table, so its case does its own bounds checks.
const char* KeyOf(uint8_t tag) {
  for (const KeyTag_t& r : kInfoRecords)
    if (r.tag == tag) return r.key;
  for (const KeyTag_t& r : kMacRecords)
    if (r.tag == tag) return r.key;
  for (const KeyTag_t& r : kUnitRecords)
    if (r.tag == tag) return r.key;
  return nullptr;
}

}  // namespace

int CompressJson(const CParam& config, Image_t& image, bool dump, std::ostream& out, std::ostream& err) {
  if (!config.KeyExists(BOARDS_NODE)) {
    err << "No '" << BOARDS_NODE << "' node found." << std::endl;
    return STATUS_INVALID;
  }
  const CParam& boards = config[BOARDS_NODE];
  err << "Boards found " << boards.Length() << std::endl;
  // The reader numbers only the first board marker: a second board could not be read back.
  if (boards.Length() > 1) {
    err << "The EEPROM describes one board; the configuration has " << boards.Length() << "." << std::endl;
    return STATUS_INVALID;
  }
  Writer w;
  w.Put(TAG_BOARD);
  for (size_t i = 0; i < boards.Length(); ++i) {
    const CParam& board = boards.At(i);
    if (!board.KeyExists(BOARD_INFO)) {
      err << "Info key not found for board" << i << std::endl;
      // The board's configuration is left out along with its info, since the reader accepts a
      // configuration only while an info is open. The conversion itself goes on.
      continue;
    }
    const CParam& info = board[BOARD_INFO];
    w.Put(TAG_BOARD_INFO);
    out << "Boards Info count for [" << i << "]: " << info.Length() << std::endl;
    for (const KeyTag_t& r : kInfoRecords)
      if (info.KeyExists(r.key) && !TextRecord(w, r, info, err)) return STATUS_INVALID;
    if (board.KeyExists(CONFIGURATION)) {
      const CParam& configuration = board[CONFIGURATION];
      out << "Configuraion count for [" << i << "]: " << configuration.Length() << std::endl;
      if (configuration.Length() > 255) {
        err << "'" << CONFIGURATION << "' has " << configuration.Length() << " members; at most 255 fit the EEPROM."
            << std::endl;
        return STATUS_INVALID;
      }
      w.Put(TAG_CONFIGURATION);
      // Counts members of any name, including those without a tag, so it can exceed the number of
      // records that follow. The reader steps over it.
      w.Put(static_cast<uint8_t>(configuration.Length()));
      for (const KeyTag_t& r : kMacRecords)
        if (configuration.KeyExists(r.key) && !TextRecord(w, r, configuration, err)) return STATUS_INVALID;
    }
  }
  w.Put(TAG_BOARDS_END);
  if (!config.KeyExists(UNIT_HEADER)) {
    err << "No '" << UNIT_HEADER << "' node found." << std::endl;
    return STATUS_INVALID;
  }
  const CParam& unit = config[UNIT_HEADER];
  w.Put(TAG_UNIT);
  if (unit.KeyExists(MAN_DATE)) {
    std::string date;
    if (!DateText(unit[MAN_DATE], date, err)) return STATUS_INVALID;
    w.Put(TAG_DATE_START);
    w.Put(TAG_DATE);
    w.Put(static_cast<uint8_t>(date.size()));
    w.Put(date);
  }
  for (const KeyTag_t& r : kUnitRecords)
    if (unit.KeyExists(r.key) && !TextRecord(w, r, unit, err)) return STATUS_INVALID;
  w.Put(TAG_END);
  // One test after the end mark covers all the Puts before it, so an image that lost its end mark
  // is not handed out.
  if (w.Full()) {
    err << "The configuration does not fit the EEPROM's " << kImageSize << " bytes." << std::endl;
    return STATUS_INVALID;
  }
  image = w.Image();
  if (dump) PrintBuffer("Compressed JSON File", image.data(), image.size(), out);
  return STATUS_OK;
}

bool UncompressJson(const uint8_t* image, size_t size, CParam& config, std::ostream& err) {
  auto refuse = [&](size_t offset, const char* why) {
    err << "EEPROM image not read: " << why << " at offset " << offset << std::endl;
    config.Clear();
    return false;
  };
  if (!image || size != kImageSize) {
    err << "EEPROM image not read: " << size << " bytes, " << kImageSize << " expected" << std::endl;
    config.Clear();
    return false;
  }
  CParam result(Talon::PARAM_OBJECT);
  // Created before the first tag, so that an image whose first byte is already the end mark still
  // gives an empty boards object.
  result[BOARDS_NODE].Clear(Talon::PARAM_OBJECT);
  std::vector<Object_e> open{OBJ_ROOT, OBJ_BOARDS};
  // The image stores no key for the board, so it comes back as "1" whatever key the configuration
  // had.
  auto board = [&]() -> CParam& { return result[BOARDS_NODE]["1"]; };
  size_t pos = 0;
  for (;;) {
    // Each pass moves pos on by at least one byte or leaves the loop, so a stream without an end
    // mark arrives here at offset 512.
    if (pos >= size) return refuse(pos, "no end mark (0xFF)");
    const uint8_t tag = image[pos];
    const Object_e inner = open.back();
    if (tag == TAG_END) break;
    // A text record's bytes: its length byte and text must lie inside the image.
    std::string text;
    const bool isText = KeyOf(tag) != nullptr;
    if (isText) {
      // The length byte is checked before it is used. With a tag at 509 and a length of 5, 509 + 2
      // + 5 = 516 passes 512 and is refused.
      if (pos + 1 >= size || pos + 2 + image[pos + 1] > size) return refuse(pos, "record passes the end");
      text.assign(reinterpret_cast<const char*>(image + pos + 2), image[pos + 1]);
    }
    switch (tag) {
      case TAG_BOARD:
        if (pos != 0) return refuse(pos, "board marker away from byte 0");
        open.push_back(OBJ_BOARD);
        ++pos;
        break;
      case TAG_BOARD_INFO:
        if (inner != OBJ_BOARD) return refuse(pos, "board info outside a board");
        board()[BOARD_INFO].Clear(Talon::PARAM_OBJECT);
        open.push_back(OBJ_INFO);
        ++pos;
        break;
      case TAG_ASSEMBLY:
      case TAG_BCS:
      case TAG_BOARD_NAME:
      case TAG_PI:
      case TAG_REV:
      case TAG_RUN:
      case TAG_SERIAL:
        if (inner != OBJ_INFO) return refuse(pos, "board info record outside its object");
        board()[BOARD_INFO][KeyOf(tag)] = text;
        pos += 2 + text.size();
        break;
      case TAG_CONFIGURATION:
        // The writer puts a board's configuration after its info, which it closes.
        if (inner != OBJ_INFO) return refuse(pos, "configuration outside a board");
        if (pos + 1 >= size) return refuse(pos, "record passes the end");
        open.back() = OBJ_CONFIG;
        board()[CONFIGURATION].Clear(Talon::PARAM_OBJECT);
        pos += 2;  // the member count is not needed
        break;
      case TAG_MAC:
      case TAG_MAC1:
      case TAG_MAC2:
        if (inner != OBJ_CONFIG) return refuse(pos, "configuration record outside its object");
        board()[CONFIGURATION][KeyOf(tag)] = text;
        if (tag == TAG_MAC2) open.resize(open.size() - 2);  // closes the configuration and the board
        pos += 2 + text.size();
        break;
      case TAG_BOARDS_END:
        if (!InBoards(inner)) return refuse(pos, "end of boards outside the boards");
        open.resize(1);
        ++pos;
        break;
      case TAG_UNIT:
        // Once a unit is open nothing leads back to the root or the boards, so a second unit
        // marker always ends here.
        if (inner != OBJ_ROOT && !InBoards(inner)) return refuse(pos, "second unit");
        open.resize(1);
        result[UNIT_HEADER].Clear(Talon::PARAM_OBJECT);
        open.push_back(OBJ_UNIT);
        ++pos;
        break;
      case TAG_DATE_START:
        if (inner != OBJ_UNIT) return refuse(pos, "date outside the unit");
        result[UNIT_HEADER][MAN_DATE].Clear(Talon::PARAM_OBJECT);
        open.push_back(OBJ_DATE);
        ++pos;
        break;
      case TAG_DATE: {
        if (inner != OBJ_DATE) return refuse(pos, "date record outside its object");
        if (pos + 1 >= size) return refuse(pos, "record passes the end");
        // The slices below are fixed at 2, 2 and 4 bytes: "14032025" gives "14", "03" and "2025".
        // The 10 bytes stepped over are tag, length and these 8.
        if (image[pos + 1] != 8) return refuse(pos, "date length other than 8");
        if (pos + 10 > size) return refuse(pos, "record passes the end");
        const char* d = reinterpret_cast<const char*>(image + pos + 2);
        CParam& date = result[UNIT_HEADER][MAN_DATE];
        date[MAN_DAY] = std::string(d, 2);
        date[MAN_MONTH] = std::string(d + 2, 2);
        date[MAN_YEAR] = std::string(d + 4, 4);
        open.pop_back();
        pos += 10;
        break;
      }
      case TAG_OPTIONS:
      case TAG_PRODUCT_ID:
      case TAG_UNIT_SERIAL:
        if (inner != OBJ_UNIT) return refuse(pos, "unit record outside its object");
        result[UNIT_HEADER][KeyOf(tag)] = text;
        pos += 2 + text.size();
        break;
      default:  // 0x00 and tags of no meaning
        ++pos;
        break;
    }
  }
  config = result;
  return true;
}

void PrintBuffer(const char* title, const uint8_t* data, size_t size, std::ostream& out) {
  out << title << "\n";
  char hex[4];
  for (size_t i = 0; i < size; ++i) {
    // Two digits, a blank and the terminating zero fill hex exactly.
    std::snprintf(hex, sizeof hex, "%02x ", data[i]);
    out << hex;
    if (i % 16 == 15) out << "\n";
  }
  out.flush();
}

}  // namespace BoardEeprom
