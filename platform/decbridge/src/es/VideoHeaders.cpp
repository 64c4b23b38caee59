// Sequence-level headers of MPEG-2, H.264 and HEVC video.
#include "VideoHeaders.h"

#include <algorithm>

#include "BitReader.h"
#include "decbridge/decbridge.h"

namespace DecBridge {

namespace {

const size_t kRbspMax = 1024;

struct Rate {
  uint32_t num, den;
};
// MPEG-2 frame_rate_code 1 to 8.
const Rate kMpeg2Rates[] = {{0, 0},   {24000, 1001}, {24, 1}, {25, 1}, {30000, 1001},
                            {30, 1},  {50, 1},       {60000, 1001}, {60, 1}};

// H.264 and HEVC aspect_ratio_idc 1 to 16 as sample aspect ratios.
const Rate kSampleAspects[] = {{0, 0},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33},
                               {24, 11}, {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11},
                               {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};

uint64_t Gcd64(uint64_t a, uint64_t b) {
  while (b) {
    uint64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

uint32_t Gcd(uint32_t a, uint32_t b) { return static_cast<uint32_t>(Gcd64(a, b)); }

uint32_t ChromaCode(uint32_t chromaFormatIdc) {
  switch (chromaFormatIdc) {
  case 0: return DB_CHROMA_400;
  case 1: return DB_CHROMA_420;
  case 2: return DB_CHROMA_422;
  case 3: return DB_CHROMA_444;
  default: return DB_CHROMA_UNKNOWN;
  }
}

uint32_t BitDepthCode(uint32_t bits) {
  switch (bits) {
  case 8: return DB_BIT_DEPTH_8;
  case 10: return DB_BIT_DEPTH_10;
  case 12: return DB_BIT_DEPTH_12;
  default: return DB_BIT_DEPTH_UNKNOWN;
  }
}

// The display aspect of a picture with a sample aspect ratio (1:1 when not given).
void DisplayAspect(uint32_t width, uint32_t height, uint32_t sarW, uint32_t sarH, uint32_t& w, uint32_t& h) {
  if (sarW == 0 || sarH == 0)
    sarW = sarH = 1;
  uint64_t a = static_cast<uint64_t>(width) * sarW;
  uint64_t b = static_cast<uint64_t>(height) * sarH;
  while (a > 0xFFFFFFFFu || b > 0xFFFFFFFFu) {
    a >>= 1;
    b >>= 1;
  }
  w = static_cast<uint32_t>(a);
  h = static_cast<uint32_t>(b);
  ReduceRatio(w, h);
}

// Reads the start of a VUI that H.264 and HEVC share: aspect_ratio_info (sarW/sarH stay 0
// when none is given), then past the overscan, video signal type and chroma location.
void ReadVuiStart(BitReader& br, uint32_t& sarW, uint32_t& sarH) {
  if (br.Bit()) {
    uint32_t idc = br.Bits(8);
    if (idc == 255) {
      sarW = br.Bits(16);
      sarH = br.Bits(16);
    } else if (idc < sizeof kSampleAspects / sizeof kSampleAspects[0]) {
      sarW = kSampleAspects[idc].num;
      sarH = kSampleAspects[idc].den;
    }
  }
  if (br.Bit())
    br.Bit();  // overscan_appropriate
  if (br.Bit()) {
    br.Skip(4);  // video format, full range
    if (br.Bit())
      br.Skip(24);  // colour description
  }
  if (br.Bit()) {
    br.Ue();  // chroma sample locations
    br.Ue();
  }
}

bool SizeOk(uint32_t w, uint32_t h) { return w > 0 && h > 0 && w <= kMaxPictureSide && h <= kMaxPictureSide; }

void SkipH264ScalingList(BitReader& br, unsigned size) {
  int last = 8, next = 8;
  for (unsigned j = 0; j < size && !br.Overrun(); ++j) {
    if (next != 0)
      next = (last + br.Se() + 256) % 256;
    last = next == 0 ? last : next;
  }
}

void SkipHevcProfileTierLevel(BitReader& br, uint32_t maxSubLayersMinus1, uint32_t& profileIdc, uint32_t& levelIdc) {
  br.Skip(2 + 1);  // profile space, tier
  profileIdc = br.Bits(5);
  br.Skip(32);      // compatibility flags
  br.Skip(4 + 44);  // source flags, constraint flags
  levelIdc = br.Bits(8);
  bool profilePresent[8] = {false};
  bool levelPresent[8] = {false};
  for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    profilePresent[i] = br.Bit();
    levelPresent[i] = br.Bit();
  }
  if (maxSubLayersMinus1 > 0)
    for (uint32_t i = maxSubLayersMinus1; i < 8; ++i)
      br.Skip(2);
  for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    if (profilePresent[i])
      br.Skip(88);
    if (levelPresent[i])
      br.Skip(8);
  }
}

void SkipHevcScalingListData(BitReader& br) {
  for (unsigned sizeId = 0; sizeId < 4; ++sizeId) {
    for (unsigned matrixId = 0; matrixId < 6; matrixId += (sizeId == 3) ? 3 : 1) {
      if (!br.Bit()) {
        br.Ue();  // pred matrix delta
      } else {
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

size_t UnescapeRbsp(const uint8_t* in, size_t size, uint8_t* out, size_t outSize) {
  size_t o = 0;
  unsigned zeros = 0;
  for (size_t i = 0; i < size && o < outSize; ++i) {
    uint8_t b = in[i];
    if (zeros >= 2 && b == 3) {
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
  if (g > 1) {
    a /= g;
    b /= g;
  }
}

bool ReadMpeg2SequenceHeader(const uint8_t* p, size_t n, VideoHeader& h, uint32_t& aspectCode) {
  if (n < 4)
    return false;
  uint32_t width = (p[0] << 4) | (p[1] >> 4);
  uint32_t height = ((p[1] & 0x0F) << 8) | p[2];
  uint32_t aspect = p[3] >> 4;
  uint32_t rate = p[3] & 0x0F;
  if (!SizeOk(width, height) || rate == 0 || rate > 8)
    return false;
  h.width = width;
  h.height = height;
  h.rateNum = kMpeg2Rates[rate].num;
  h.rateDen = kMpeg2Rates[rate].den;
  aspectCode = aspect;
  // Until an extension says otherwise: MPEG-1 style, progressive, 4:2:0, 8 bits.
  h.interlaced = false;
  h.chroma = DB_CHROMA_420;
  h.bitDepth = DB_BIT_DEPTH_8;
  h.profile = 0;
  h.level = 0;
  Mpeg2Aspect(aspect, width, height, h.aspectW, h.aspectH);
  h.valid = true;
  return true;
}

bool ReadMpeg2SequenceExtension(const uint8_t* p, size_t n, VideoHeader& h, uint32_t baseWidth,
                                uint32_t baseHeight, uint32_t baseRateCode, bool& progressiveSequence) {
  if (n < 6 || (p[0] >> 4) != 1)
    return false;
  uint32_t pli = ((p[0] & 0x0F) << 4) | (p[1] >> 4);
  progressiveSequence = (p[1] >> 3) & 1;
  uint32_t chroma = (p[1] >> 1) & 3;
  uint32_t hExt = ((p[1] & 1) << 1) | (p[2] >> 7);
  uint32_t vExt = (p[2] >> 5) & 3;
  uint32_t rateN = (p[5] >> 5) & 3;
  uint32_t rateD = p[5] & 0x1F;
  uint32_t width = baseWidth | (hExt << 12);
  uint32_t height = baseHeight | (vExt << 12);
  if (!SizeOk(width, height) || baseRateCode == 0 || baseRateCode > 8)
    return false;
  h.width = width;
  h.height = height;
  h.profile = pli >> 4;
  h.level = pli & 0x0F;
  h.chroma = chroma == 1 ? DB_CHROMA_420 : chroma == 2 ? DB_CHROMA_422 : chroma == 3 ? DB_CHROMA_444 : DB_CHROMA_UNKNOWN;
  h.bitDepth = DB_BIT_DEPTH_8;
  uint64_t num = static_cast<uint64_t>(kMpeg2Rates[baseRateCode].num) * (rateN + 1);
  uint64_t den = static_cast<uint64_t>(kMpeg2Rates[baseRateCode].den) * (rateD + 1);
  uint64_t g = Gcd64(num, den);
  h.rateNum = static_cast<uint32_t>(num / g);
  h.rateDen = static_cast<uint32_t>(den / g);
  h.valid = true;
  return true;
}

bool ReadMpeg2PictureCodingExtension(const uint8_t* p, size_t n, uint32_t& pictureStructure,
                                     bool& progressiveFrame) {
  if (n < 5 || (p[0] >> 4) != 8)
    return false;
  pictureStructure = p[2] & 3;
  progressiveFrame = (p[4] >> 7) & 1;
  return true;
}

void Mpeg2Aspect(uint32_t code, uint32_t width, uint32_t height, uint32_t& w, uint32_t& h) {
  switch (code) {
  case 2: w = 4; h = 3; break;
  case 3: w = 16; h = 9; break;
  case 4: w = 221; h = 100; break;
  default: DisplayAspect(width, height, 1, 1, w, h); break;
  }
}

bool ReadH264Sps(const uint8_t* nal, size_t n, VideoHeader& h, H264Sps& sps) {
  uint8_t rbsp[kRbspMax];
  if (n < 2)
    return false;
  size_t size = UnescapeRbsp(nal + 1, n - 1, rbsp, sizeof rbsp);
  BitReader br(rbsp, size);
  uint32_t profile = br.Bits(8);
  br.Skip(8);  // constraint flags
  uint32_t level = br.Bits(8);
  H264Sps s;
  s.id = br.Ue();
  uint32_t chromaFormat = 1, bitDepth = 8;
  switch (profile) {
  case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
  case 134: case 135:
    chromaFormat = br.Ue();
    if (chromaFormat == 3)
      s.separateColourPlane = br.Bit();
    bitDepth = br.Ue() + 8;
    br.Ue();  // chroma bit depth
    br.Bit();  // qpprime_y_zero_transform_bypass
    if (br.Bit()) {
      unsigned lists = chromaFormat != 3 ? 8 : 12;
      for (unsigned i = 0; i < lists; ++i)
        if (br.Bit())
          SkipH264ScalingList(br, i < 6 ? 16 : 64);
    }
    break;
  default:
    break;
  }
  if (chromaFormat > 3 || s.id > 31)
    return false;
  s.log2MaxFrameNum = br.Ue() + 4;
  uint32_t pocType = br.Ue();
  if (pocType == 0) {
    br.Ue();
  } else if (pocType == 1) {
    br.Bit();
    br.Se();
    br.Se();
    uint32_t cycle = br.Ue();
    if (cycle > 255)
      return false;
    for (uint32_t i = 0; i < cycle; ++i)
      br.Se();
  }
  br.Ue();   // max_num_ref_frames
  br.Bit();  // gaps
  uint32_t widthMbs = br.Ue() + 1;
  uint32_t heightUnits = br.Ue() + 1;
  s.frameMbsOnly = br.Bit();
  if (!s.frameMbsOnly)
    br.Bit();  // mb_adaptive_frame_field
  br.Bit();    // direct_8x8_inference
  uint32_t cropL = 0, cropR = 0, cropT = 0, cropB = 0;
  if (br.Bit()) {
    cropL = br.Ue();
    cropR = br.Ue();
    cropT = br.Ue();
    cropB = br.Ue();
  }
  uint32_t sarW = 0, sarH = 0, ticks = 0, scale = 0;
  if (br.Bit()) {
    ReadVuiStart(br, sarW, sarH);
    if (br.Bit()) {
      ticks = br.Bits(32);
      scale = br.Bits(32);
    }
  }
  if (br.Overrun() || widthMbs > kMaxPictureSide / 16 || heightUnits > kMaxPictureSide / 16)
    return false;
  uint32_t arrayType = s.separateColourPlane ? 0 : chromaFormat;
  uint32_t cropX = arrayType == 0 ? 1 : (arrayType == 3 ? 1 : 2);
  uint32_t cropY = (arrayType == 1 ? 2 : 1) * (s.frameMbsOnly ? 1 : 2);
  uint64_t width = static_cast<uint64_t>(widthMbs) * 16;
  uint64_t height = static_cast<uint64_t>(heightUnits) * 16 * (s.frameMbsOnly ? 1 : 2);
  uint64_t cutX = static_cast<uint64_t>(cropX) * (cropL + static_cast<uint64_t>(cropR));
  uint64_t cutY = static_cast<uint64_t>(cropY) * (cropT + static_cast<uint64_t>(cropB));
  if (cutX >= width || cutY >= height)
    return false;
  width -= cutX;
  height -= cutY;
  if (!SizeOk(static_cast<uint32_t>(width), static_cast<uint32_t>(height)))
    return false;

  h.width = static_cast<uint32_t>(width);
  h.height = static_cast<uint32_t>(height);
  h.profile = profile;
  h.level = level;
  h.chroma = ChromaCode(s.separateColourPlane ? 3 : chromaFormat);
  h.bitDepth = BitDepthCode(bitDepth);
  if (ticks != 0 && scale != 0) {
    // A frame is two ticks of the clock.
    uint64_t num = scale, den = 2ull * ticks;
    uint64_t g = Gcd64(num, den);
    h.rateNum = static_cast<uint32_t>(num / g);
    h.rateDen = static_cast<uint32_t>(den / g);
  } else {
    h.rateNum = h.rateDen = 0;
  }
  h.interlaced = !s.frameMbsOnly;
  DisplayAspect(h.width, h.height, sarW, sarH, h.aspectW, h.aspectH);
  h.valid = true;
  sps = s;
  return true;
}

bool ReadHevcVps(const uint8_t* nal, size_t n, HevcTiming& timing) {
  uint8_t rbsp[kRbspMax];
  if (n < 3)
    return false;
  size_t size = UnescapeRbsp(nal + 2, n - 2, rbsp, sizeof rbsp);
  BitReader br(rbsp, size);
  br.Skip(4 + 1 + 1 + 6);
  uint32_t maxSub = br.Bits(3);
  br.Skip(1 + 16);
  uint32_t profile, level;
  SkipHevcProfileTierLevel(br, maxSub, profile, level);
  bool orderingAll = br.Bit();
  for (uint32_t i = orderingAll ? 0 : maxSub; i <= maxSub; ++i) {
    br.Ue();
    br.Ue();
    br.Ue();
  }
  uint32_t maxLayerId = br.Bits(6);
  uint32_t layerSets = br.Ue();
  if (layerSets > 1023)
    return false;
  for (uint32_t i = 1; i <= layerSets; ++i)
    br.Skip(maxLayerId + 1);
  HevcTiming t;
  if (br.Bit()) {
    t.numUnitsInTick = br.Bits(32);
    t.timeScale = br.Bits(32);
  }
  if (br.Overrun())
    return false;
  timing = t;
  return true;
}

bool ReadHevcSps(const uint8_t* nal, size_t n, const HevcTiming* vpsTiming, VideoHeader& h) {
  uint8_t rbsp[kRbspMax];
  if (n < 3)
    return false;
  size_t size = UnescapeRbsp(nal + 2, n - 2, rbsp, sizeof rbsp);
  BitReader br(rbsp, size);
  br.Skip(4);
  uint32_t maxSub = br.Bits(3);
  br.Skip(1);
  uint32_t profile = 0, level = 0;
  SkipHevcProfileTierLevel(br, maxSub, profile, level);
  br.Ue();  // sps id
  uint32_t chromaFormat = br.Ue();
  if (chromaFormat > 3)
    return false;
  bool separate = chromaFormat == 3 && br.Bit();
  uint32_t width = br.Ue();
  uint32_t height = br.Ue();
  uint32_t confL = 0, confR = 0, confT = 0, confB = 0;
  if (br.Bit()) {
    confL = br.Ue();
    confR = br.Ue();
    confT = br.Ue();
    confB = br.Ue();
  }
  uint32_t bitDepth = br.Ue() + 8;
  br.Ue();  // chroma bit depth
  uint32_t log2PocLsb = br.Ue() + 4;
  if (log2PocLsb > 16)
    return false;
  bool orderingAll = br.Bit();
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
  uint32_t deltaPocs[65] = {0};
  for (uint32_t i = 0; i < sets && !br.Overrun(); ++i) {
    bool predict = i != 0 && br.Bit();
    if (predict) {
      br.Skip(1);
      br.Ue();
      uint32_t count = 0;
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
    uint32_t longTerm = br.Ue();
    if (longTerm > 32)
      return false;
    for (uint32_t i = 0; i < longTerm; ++i)
      br.Skip(log2PocLsb + 1);
  }
  br.Skip(2);  // temporal mvp, strong intra smoothing
  uint32_t sarW = 0, sarH = 0, ticks = 0, scale = 0;
  bool fieldSeq = false;
  if (br.Bit()) {
    ReadVuiStart(br, sarW, sarH);
    br.Bit();  // neutral chroma
    fieldSeq = br.Bit();
    br.Bit();  // frame field info
    if (br.Bit()) {
      br.Ue();
      br.Ue();
      br.Ue();
      br.Ue();
    }
    if (br.Bit()) {
      ticks = br.Bits(32);
      scale = br.Bits(32);
    }
  }
  if (br.Overrun())
    return false;
  uint32_t subW = (chromaFormat == 1 || chromaFormat == 2) && !separate ? 2 : 1;
  uint32_t subH = chromaFormat == 1 && !separate ? 2 : 1;
  uint64_t cutX = static_cast<uint64_t>(subW) * (confL + static_cast<uint64_t>(confR));
  uint64_t cutY = static_cast<uint64_t>(subH) * (confT + static_cast<uint64_t>(confB));
  if (cutX >= width || cutY >= height)
    return false;
  width -= static_cast<uint32_t>(cutX);
  height -= static_cast<uint32_t>(cutY);
  if (!SizeOk(width, height))
    return false;

  h.width = width;
  h.height = height;
  h.profile = profile;
  h.level = level;
  h.chroma = ChromaCode(chromaFormat);
  h.bitDepth = BitDepthCode(bitDepth);
  if (vpsTiming && vpsTiming->numUnitsInTick && vpsTiming->timeScale) {
    ticks = vpsTiming->numUnitsInTick;
    scale = vpsTiming->timeScale;
  }
  if (ticks && scale) {
    uint32_t g = Gcd(scale, ticks);
    h.rateNum = scale / g;
    h.rateDen = ticks / g;
  } else {
    h.rateNum = h.rateDen = 0;
  }
  h.interlaced = fieldSeq;
  DisplayAspect(h.width, h.height, sarW, sarH, h.aspectW, h.aspectH);
  h.valid = true;
  return true;
}

}  // namespace DecBridge
