// Any 512 bytes into the EEPROM reader: it must end cleanly, and a configuration it
// accepts, written again by the writer, must read back to the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <streambuf>

#include "EepromCodec.h"

namespace {

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static NullBuffer buffer;
  static std::ostream null(&buffer);
  BoardEeprom::Image_t image{};
  for (size_t i = 0; i < image.size() && i < size; ++i) image[i] = data[i];
  Talon::CParam config;
  if (!BoardEeprom::UncompressJson(image.data(), image.size(), config, null)) {
    if (!config.IsNull()) std::abort();  // a refused image leaves nothing behind
    return 0;
  }
  config.Serialize();  // any bytes a record held must serialize
  BoardEeprom::Image_t rewritten;
  // A date or a missing unit the writer refuses is not written back.
  if (BoardEeprom::CompressJson(config, rewritten, false, null, null) != BoardEeprom::STATUS_OK) return 0;
  Talon::CParam back;
  if (!BoardEeprom::UncompressJson(rewritten.data(), rewritten.size(), back, null) || back != config) std::abort();
  return 0;
}
