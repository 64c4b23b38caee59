// What a video stream's headers say, in the library's codes, and the few header fields
// that libavcodec's parsers do not expose: the MPEG-2 display aspect code and
// profile_and_level_indication, and the sample aspect ratio of the H.264 and HEVC VUI.
// Each reader takes a unit's bytes after its start code and fills only what it read; a
// truncated or impossible header reads as false and changes nothing. Stateless functions,
// any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace DecBridge {

// Values in the library's codes (DB_CHROMA_*, DB_BIT_DEPTH_*).
struct VideoHeader {
  bool valid = false;  // a sequence header was read
  uint32_t width = 0;
  uint32_t height = 0;
  bool interlaced = false;
  uint32_t rateNum = 0;  // frame rate as the stream signals it
  uint32_t rateDen = 0;
  uint32_t profile = 0;  // MPEG-2 profile nibble, profile_idc, general_profile_idc
  uint32_t level = 0;    // MPEG-2 level nibble, level_idc, general_level_idc
  uint32_t chroma = 19;  // DB_CHROMA_UNKNOWN
  uint32_t bitDepth = 3; // DB_BIT_DEPTH_UNKNOWN
  uint32_t aspectW = 0;  // display aspect ratio
  uint32_t aspectH = 0;
};

// Largest picture side taken from a header; a size of 0 or above keeps the last good values.
constexpr uint32_t kMaxPictureSide = 8192;

// MPEG-2 sequence header (the bytes after its start code): aspect_ratio_information.
bool ReadMpeg2AspectCode(const uint8_t* p, size_t n, uint32_t& aspectCode);
// MPEG-2 sequence extension (extension id 1): the profile and level nibbles of
// profile_and_level_indication.
bool ReadMpeg2ProfileLevel(const uint8_t* p, size_t n, uint32_t& profile, uint32_t& level);
// The display aspect of an MPEG-2 aspect_ratio_information code for a picture size.
void Mpeg2Aspect(uint32_t code, uint32_t width, uint32_t height, uint32_t& w, uint32_t& h);

// The sample aspect ratio of a sequence parameter set's VUI (the NAL unit without its start
// code, header included); 0:0 when the set gives none.
bool ReadH264SampleAspect(const uint8_t* nal, size_t n, uint32_t& sarW, uint32_t& sarH);
bool ReadHevcSampleAspect(const uint8_t* nal, size_t n, uint32_t& sarW, uint32_t& sarH);

// The display aspect of a picture with a sample aspect ratio (1:1 when not given), reduced.
void DisplayAspect(uint32_t width, uint32_t height, uint32_t sarW, uint32_t sarH, uint32_t& w, uint32_t& h);
// Reduces a ratio; 16:9 and 4:3 stay as they are.
void ReduceRatio(uint32_t& a, uint32_t& b);

}  // namespace DecBridge
