// The board EEPROM's tag stream and the system configuration it describes, both ways.
// No I/O: the caller reads and writes the EEPROM and the JSON file; progress and
// refusals are written to the streams it hands in.
//
// Image: 512 bytes; byte 0 the board marker 0x05, then records (a tag; text records add a
// length byte and that many bytes), 0xFF ends the stream, zeros after it. One board.
// Stateless; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>

#include "talon/CParam.h"

namespace BoardEeprom {

constexpr size_t kImageSize = 512;
typedef std::array<uint8_t, kImageSize> Image_t;

// Tags of the stream.
enum Tag_e : uint8_t {
  TAG_BOARD_INFO = 0x01,
  TAG_CONFIGURATION = 0x02,
  TAG_UNIT = 0x03,
  TAG_DATE_START = 0x04,
  TAG_BOARD = 0x05,
  TAG_BOARDS_END = 0x06,
  TAG_ASSEMBLY = 0x07,
  TAG_BCS = 0x08,
  TAG_BOARD_NAME = 0x09,
  TAG_PI = 0x0A,
  TAG_REV = 0x0B,
  TAG_RUN = 0x0C,
  TAG_SERIAL = 0x0D,
  TAG_MAC = 0x0E,
  TAG_MAC1 = 0x0F,
  TAG_MAC2 = 0x10,
  TAG_DATE = 0x11,
  TAG_OPTIONS = 0x12,
  TAG_PRODUCT_ID = 0x13,
  TAG_UNIT_SERIAL = 0x14,
  TAG_END = 0xFF,
};

// Statuses of CompressJson (the program's exit statuses).
enum Status_e { STATUS_OK = 0, STATUS_INVALID = 1 };

// Builds the image of a configuration (boardprobe's CompressJson). Refuses, with a message
// on err and STATUS_INVALID, a configuration without "Boards" or "Unit", with more than one
// board, a value longer than 255 bytes, more than 255 "Configuration" members, a date
// other than a 1-2 digit day and month and a 4 digit year, or an image that would pass 512
// bytes. image is written only on success. Progress lines go to out and err as the tool
// prints them; with dump, the image in hex on out.
int CompressJson(const Talon::CParam& config, Image_t& image, bool dump, std::ostream& out, std::ostream& err);

// Reads an image into a configuration (boardprobe's UncompressJson): every record into the
// object its tag names while that object is open; values as texts, their bytes as they
// are. False, with a message naming the offset on err and config emptied, for an image of
// another size, one without an end mark, a record passing the end, a second board marker,
// a date length other than 8, or a record outside its object. Bytes 0x00 and unknown tags
// are skipped.
bool UncompressJson(const uint8_t* image, size_t size, Talon::CParam& config, std::ostream& err);

// The hex dump: title line, then each byte as two lower-case digits and a blank, 16 a line.
void PrintBuffer(const char* title, const uint8_t* data, size_t size, std::ostream& out);

}  // namespace BoardEeprom
