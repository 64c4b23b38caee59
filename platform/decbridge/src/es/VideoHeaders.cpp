// Header fields of MPEG-2, H.264 and HEVC video that libavcodec's parsers keep to themselves.
#include "VideoHeaders.h"

#include <algorithm>

#include "BitReader.h"

namespace DecBridge {

namespace {

// Steps through MPEG-2, H.264 and HEVC headers bit by bit to reach a few fields, and turns aspect
// values into display ratios. The two parameter set readers first strip the escape bytes into a
// stack buffer of kRbspMax bytes, then move a BitReader over each earlier field, because
// variable-length codes leave the VUI at no fixed offset. A field skipped with the wrong width
// shifts all that follow. Overrun is tested before the results reach the caller, so a cut set
// changes nothing.
const size_t kRbspMax = 1024;

struct Ratio {
  uint32_t num, den;
};
// H.264 and HEVC aspect_ratio_idc 1 to 16 as sample aspect ratios.
const Ratio kSampleAspects[] = {{0, 0},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                {24, 11}, {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};

// Euclid's algorithm; with one argument 0 it returns the other, so Gcd(0, 0) is 0 and callers must
// not divide by it unchecked.
uint32_t Gcd(uint32_t a, uint32_t b) {
  while (b) {
    uint32_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Reads the VUI's aspect_ratio_info (sarW/sarH stay 0 when none is given).
void ReadVuiAspect(BitReader& br, uint32_t& sarW, uint32_t& sarH) {
  if (!br.Bit())
    return;
  uint32_t idc = br.Bits(8);
  // 255 means the ratio follows as two explicit 16-bit numbers; 17 to 254 are outside the table
  // and leave the ratio as not given.
  if (idc == 255) {
    sarW = br.Bits(16);
    sarH = br.Bits(16);
  } else if (idc < sizeof kSampleAspects / sizeof kSampleAspects[0]) {
    sarW = kSampleAspects[idc].num;
    sarH = kSampleAspects[idc].den;
  }
}

// Deltas are coded only until next becomes 0; after that the rest of the list repeats last and
// takes no bits. A first delta of -8 gives (8 - 8 + 256) % 256 = 0, so the list ends after one
// code.
void SkipH264ScalingList(BitReader& br, unsigned size) {
  int last = 8, next = 8;
  for (unsigned j = 0; j < size && !br.Overrun(); ++j) {
    if (next != 0)
      next = (last + br.Se() + 256) % 256;
    last = next == 0 ? last : next;
  }
}

void SkipHevcProfileTierLevel(BitReader& br, uint32_t maxSubLayersMinus1) {
  br.Skip(2 + 1 + 5 + 32 + 4 + 44 + 8);  // general profile, tier, flags and level
  bool profilePresent[8] = {false};
  bool levelPresent[8] = {false};
  for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    profilePresent[i] = br.Bit();
    levelPresent[i] = br.Bit();
  }
  // With at least one sub-layer the flag pairs are padded to eight entries: for 2 sub-layers, two
  // pairs are read and six skipped, 16 bits in all.
  if (maxSubLayersMinus1 > 0)
    for (uint32_t i = maxSubLayersMinus1; i < 8; ++i)
      br.Skip(2);
  for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    // 88 bits are the general block above without its 8-bit level.
    if (profilePresent[i])
      br.Skip(88);
    if (levelPresent[i])
      br.Skip(8);
  }
}

void SkipHevcScalingListData(BitReader& br) {
  for (unsigned sizeId = 0; sizeId < 4; ++sizeId) {
    // The largest size codes only matrices 0 and 3; the others code all six.
    for (unsigned matrixId = 0; matrixId < 6; matrixId += (sizeId == 3) ? 3 : 1) {
      if (!br.Bit()) {
        br.Ue();  // pred matrix delta
      } else {
        // 16 coefficients for sizeId 0, 64 for the larger sizes, which from sizeId 2 on also carry
        // a separate DC value first.
        unsigned coefNum = std::min(64u, 1u << (4 + (sizeId << 1)));
        if (sizeId > 1)
          br.Se();
        for (unsigned i = 0; i < coefNum && !br.Overrun(); ++i)
          br.Se();
      }
    }
  }
}

}  // namespace

// Drops the 3 that an encoder inserts after two zero bytes so that no start code appears in the
// payload: 00 00 03 01 becomes 00 00 01. Output stops silently at outSize, and the bit reader's
// overrun then tells whether needed bits were lost.
size_t UnescapeRbsp(const uint8_t* in, size_t size, uint8_t* out, size_t outSize) {
  size_t o = 0;
  unsigned zeros = 0;
  for (size_t i = 0; i < size && o < outSize; ++i) {
    uint8_t b = in[i];
    if (zeros >= 2 && b == 3) {
      // The count restarts after a dropped byte, so 00 00 03 00 00 03 loses both 3s.
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    out[o++] = b;
  }
  return o;
}

void ReduceRatio(uint32_t& a, uint32_t& b) {
  if ((a == 16 && b == 9) || (a == 4 && b == 3))
    return;
  uint32_t g = Gcd(a, b);
  // Also keeps 0:0 away from a division by zero.
  if (g > 1) {
    a /= g;
    b /= g;
  }
}

void DisplayAspect(uint32_t width, uint32_t height, uint32_t sarW, uint32_t sarH, uint32_t& w, uint32_t& h) {
  if (sarW == 0 || sarH == 0)
    sarW = sarH = 1;
  // 64-bit products, since two 32-bit factors can overflow. 1440x1080 with samples of 4:3 gives
  // 5760:3240, reduced to 16:9.
  uint64_t a = static_cast<uint64_t>(width) * sarW;
  uint64_t b = static_cast<uint64_t>(height) * sarH;
  // Halving both sides together keeps the ratio, apart from rounding, until each fits 32 bits.
  while (a > 0xFFFFFFFFu || b > 0xFFFFFFFFu) {
    a >>= 1;
    b >>= 1;
  }
  w = static_cast<uint32_t>(a);
  h = static_cast<uint32_t>(b);
  ReduceRatio(w, h);
}

bool ReadMpeg2AspectCode(const uint8_t* p, size_t n, uint32_t& aspectCode) {
  if (n < 4)
    return false;
  // Width and height take 12 bits each, so the code is the high nibble of the fourth byte.
  aspectCode = p[3] >> 4;
  return true;
}

bool ReadMpeg2ProfileLevel(const uint8_t* p, size_t n, uint32_t& profile, uint32_t& level) {
  if (n < 2 || (p[0] >> 4) != 1)
    return false;
  // The byte straddles two: 0x14 0x8A gives 0x48, profile 4 and level 8.
  uint32_t pli = ((p[0] & 0x0F) << 4) | (p[1] >> 4);
  profile = pli >> 4;
  level = pli & 0x0F;
  return true;
}

void Mpeg2Aspect(uint32_t code, uint32_t width, uint32_t height, uint32_t& w, uint32_t& h) {
  switch (code) {
  case 2: w = 4; h = 3; break;
  case 3: w = 16; h = 9; break;
  case 4: w = 221; h = 100; break;
  // Other codes, 1 among them, are taken as square samples, so the picture size itself gives the
  // ratio.
  default: DisplayAspect(width, height, 1, 1, w, h); break;
  }
}

bool ReadH264SampleAspect(const uint8_t* nal, size_t n, uint32_t& sarW, uint32_t& sarH) {
  uint8_t rbsp[kRbspMax];
  if (n < 2)
    return false;
  size_t size = UnescapeRbsp(nal + 1, n - 1, rbsp, sizeof rbsp);
  BitReader br(rbsp, size);
  uint32_t profile = br.Bits(8);
  br.Skip(8 + 8);  // constraint flags, level
  br.Ue();         // sps id
  // Only these profiles carry the chroma format, bit depths and scaling matrices; for the others
  // the next field follows at once.
  switch (profile) {
  case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
  case 134: case 135: {
    uint32_t chromaFormat = br.Ue();
    if (chromaFormat > 3)
      return false;
    if (chromaFormat == 3)
      br.Bit();  // separate_colour_plane
    br.Ue();     // luma and chroma bit depths
    br.Ue();
    br.Bit();    // qpprime_y_zero_transform_bypass
    if (br.Bit()) {
      // 4:4:4 has 8x8 lists for both chroma planes too, hence 12 instead of 8; the first six are
      // 4x4 lists.
      unsigned lists = chromaFormat != 3 ? 8 : 12;
      for (unsigned i = 0; i < lists; ++i)
        if (br.Bit())
          SkipH264ScalingList(br, i < 6 ? 16 : 64);
    }
    break;
  }
  default:
    break;
  }
  br.Ue();  // log2_max_frame_num
  uint32_t pocType = br.Ue();
  if (pocType == 0) {
    br.Ue();
  } else if (pocType == 1) {
    br.Bit();
    br.Se();
    br.Se();
    uint32_t cycle = br.Ue();
    // The standard's limit, which also bounds the loop on a damaged header.
    if (cycle > 255)
      return false;
    for (uint32_t i = 0; i < cycle; ++i)
      br.Se();
  }
  br.Ue();   // max_num_ref_frames
  br.Bit();  // gaps
  br.Ue();   // picture size in macroblocks
  br.Ue();
  // The adaptive flag is present only when the set allows field coding, that is when this bit is
  // 0.
  if (!br.Bit())
    br.Bit();  // mb_adaptive_frame_field
  br.Bit();    // direct_8x8_inference
  if (br.Bit()) {
    for (int i = 0; i < 4; ++i)
      br.Ue();  // cropping
  }
  uint32_t w = 0, h = 0;
  if (br.Bit())
    ReadVuiAspect(br, w, h);
  // Zeros read past the end could pass for a set without VUI, so w and h are handed over only
  // after this test.
  if (br.Overrun())
    return false;
  sarW = w;
  sarH = h;
  return true;
}

bool ReadHevcSampleAspect(const uint8_t* nal, size_t n, uint32_t& sarW, uint32_t& sarH) {
  uint8_t rbsp[kRbspMax];
  if (n < 3)
    return false;
  // The HEVC NAL header is two bytes, one more than in H.264.
  size_t size = UnescapeRbsp(nal + 2, n - 2, rbsp, sizeof rbsp);
  BitReader br(rbsp, size);
  br.Skip(4);
  uint32_t maxSub = br.Bits(3);
  br.Skip(1);
  SkipHevcProfileTierLevel(br, maxSub);
  br.Ue();  // sps id
  uint32_t chromaFormat = br.Ue();
  if (chromaFormat > 3)
    return false;
  if (chromaFormat == 3)
    br.Bit();  // separate_colour_plane
  br.Ue();     // picture size
  br.Ue();
  if (br.Bit()) {
    for (int i = 0; i < 4; ++i)
      br.Ue();  // conformance window
  }
  br.Ue();  // bit depths
  br.Ue();
  uint32_t log2PocLsb = br.Ue() + 4;
  if (log2PocLsb > 16)
    return false;
  bool orderingAll = br.Bit();
  // Without orderingAll just one triple is coded, for the highest sub-layer.
  for (uint32_t i = orderingAll ? 0 : maxSub; i <= maxSub; ++i) {
    br.Ue();
    br.Ue();
    br.Ue();
  }
  for (int i = 0; i < 6; ++i)
    br.Ue();  // coding and transform block sizes, hierarchy depths
  if (br.Bit() && br.Bit())
    SkipHevcScalingListData(br);
  br.Skip(2);  // amp, sao
  if (br.Bit()) {
    br.Skip(8);
    br.Ue();
    br.Ue();
    br.Skip(1);
  }
  uint32_t sets = br.Ue();
  if (sets > 64)
    return false;
  // Each set's count is kept because a predicted set is coded against the one before it.
  uint32_t deltaPocs[65] = {0};
  for (uint32_t i = 0; i < sets && !br.Overrun(); ++i) {
    bool predict = i != 0 && br.Bit();
    if (predict) {
      br.Skip(1);
      br.Ue();
      uint32_t count = 0;
      // One entry more than the previous set holds: after a set of 3, four entries are read. The
      // second flag is present only when the first is 0, and an entry with both 0 is not counted.
      for (uint32_t j = 0; j <= deltaPocs[i - 1]; ++j) {
        bool used = br.Bit();
        bool useDelta = used ? true : br.Bit();
        if (used || useDelta)
          ++count;
      }
      deltaPocs[i] = count;
    } else {
      uint32_t negative = br.Ue();
      uint32_t positive = br.Ue();
      // Bounds the loop below and the counts that later predicted sets build on.
      if (negative > 16 || positive > 16)
        return false;
      for (uint32_t j = 0; j < negative + positive; ++j) {
        br.Ue();
        br.Bit();
      }
      deltaPocs[i] = negative + positive;
    }
  }
  if (br.Bit()) {
    // Each long-term entry is a picture order count of log2PocLsb bits and one flag, which is why
    // that length was kept.
    uint32_t longTerm = br.Ue();
    if (longTerm > 32)
      return false;
    for (uint32_t i = 0; i < longTerm; ++i)
      br.Skip(log2PocLsb + 1);
  }
  br.Skip(2);  // temporal mvp, strong intra smoothing
  uint32_t w = 0, h = 0;
  if (br.Bit())
    ReadVuiAspect(br, w, h);
  if (br.Overrun())
    return false;
  sarW = w;
  sarH = h;
  return true;
}

}  // namespace DecBridge
