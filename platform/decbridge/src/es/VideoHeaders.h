// What a video stream's sequence-level headers say, and the readers of those headers for
// MPEG-2 video (sequence header and extensions), H.264 (sequence parameter set) and HEVC
// (video and sequence parameter sets). Each reader takes the unit's bytes after its start
// code and fills only what it read; a truncated or impossible header reads as false and
// changes nothing. Stateless functions, any thread.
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

// MPEG-2: the four bytes after the sequence header code; frame rate, size and aspect.
bool ReadMpeg2SequenceHeader(const uint8_t* p, size_t n, VideoHeader& h, uint32_t& aspectCode);
// MPEG-2 sequence extension (extension id 1): profile/level, chroma, size and rate extensions.
bool ReadMpeg2SequenceExtension(const uint8_t* p, size_t n, VideoHeader& h, uint32_t baseWidth,
                                uint32_t baseHeight, uint32_t baseRateCode, bool& progressiveSequence);
// MPEG-2 picture coding extension (id 8): picture_structure (3 frame) and progressive_frame.
bool ReadMpeg2PictureCodingExtension(const uint8_t* p, size_t n, uint32_t& pictureStructure,
                                     bool& progressiveFrame);
// The display aspect of an MPEG-2 aspect_ratio_information code for a picture size.
void Mpeg2Aspect(uint32_t code, uint32_t width, uint32_t height, uint32_t& w, uint32_t& h);

struct H264Sps {
  uint32_t id = 0;
  uint32_t log2MaxFrameNum = 4;
  bool frameMbsOnly = true;
  bool separateColourPlane = false;
};
// H.264 sequence parameter set: the NAL unit without its start code, header byte included.
bool ReadH264Sps(const uint8_t* nal, size_t n, VideoHeader& h, H264Sps& sps);

struct HevcTiming {
  uint32_t numUnitsInTick = 0;
  uint32_t timeScale = 0;
};
// HEVC video parameter set: its timing, when present.
bool ReadHevcVps(const uint8_t* nal, size_t n, HevcTiming& timing);
// HEVC sequence parameter set; the VPS timing, when given, is preferred to the VUI's.
bool ReadHevcSps(const uint8_t* nal, size_t n, const HevcTiming* vpsTiming, VideoHeader& h);

// Reduces a ratio; 16:9 and 4:3 stay as they are.
void ReduceRatio(uint32_t& a, uint32_t& b);

}  // namespace DecBridge
