// Video format identifiers: one 32-bit value naming frame size, scan type, aspect ratio
// and frame rate. The value crosses the serial link to the A/V subsystem as a plain
// unsigned number and both programs decode it with these classes, so it is bit-exact on
// any host: the word is stored big-endian and the derived classes lay a bit-field record
// over its four bytes, first field in the most significant bits.
// Plain values: no shared state, one thread at a time per object.
#pragma once

#include <cstdint>
#include <string>

class VideoFormatBase {
 public:
  // The components of an identifier received from elsewhere hold any value their bit
  // fields can: the types are fixed, and values outside the tables show as "(n/a)".
  enum Resolution_e : unsigned int {
    RES_720X480 = 0,
    RES_720X576 = 1,
    RES_1280X720 = 2,
    RES_1920X1080 = 3,
    RES_3840X2160 = 4,
    RES_4096X2160 = 5
  };
  enum ScanType_e : unsigned int { SCAN_INTERLACED = 0, SCAN_PROGRESSIVE = 1, SCAN_PSF = 2 };
  enum FrameRate_e : unsigned int {
    FR_NONE = 0,
    FR_23_98 = 1,
    FR_24_00 = 2,
    FR_25_00 = 3,
    FR_29_97 = 4,
    FR_30_00 = 5,
    FR_50_00 = 6,
    FR_59_94 = 7,
    FR_60_00 = 8
  };
  enum AspectRatio_e : unsigned int { AR_NONE = 0, AR_1X1 = 1, AR_4X3 = 2, AR_16X9 = 3, AR_2_21X1 = 4, AR_1_9X1 = 5 };

  explicit VideoFormatBase(unsigned int id);
  VideoFormatBase(const VideoFormatBase& other) = default;
  virtual ~VideoFormatBase() = default;

  virtual unsigned GetHeight() const = 0;
  virtual unsigned GetWidth() const = 0;
  virtual ScanType_e GetScanType() const = 0;
  virtual FrameRate_e GetFrameRate() const = 0;
  virtual AspectRatio_e GetAspectRatio() const = 0;
  virtual std::string GetFormatString() const = 0;

  uint32_t GetId() const;

  // Equal identifiers, whatever the encoding classes.
  bool operator==(const VideoFormatBase& other) const { return m_Id == other.m_Id; }
  bool operator!=(const VideoFormatBase& other) const { return !(*this == other); }
  VideoFormatBase& operator=(const VideoFormatBase& other);

 protected:
  // The stored word's bytes, most significant first, for the derived records.
  unsigned char* GetBytes() { return reinterpret_cast<unsigned char*>(&m_Id); }
  const unsigned char* GetBytes() const { return reinterpret_cast<const unsigned char*>(&m_Id); }

 private:
  uint32_t m_Id;  // the identifier in big-endian byte order
};
