// SdiTxInterface: the manual format table, its lookup and the raster writes (see
// SdiTxInterface.h).
#include "SdiTxInterface.h"

#include <cstdio>

#include "IMemAdapter.h"
#include "Str.h"
#include "vidformat/UhdVidFormat.h"

unsigned int SdiTxInterface::FormatId(VideoFormatBase::Resolution_e res, VideoFormatBase::ScanType_e scan,
                                      VideoFormatBase::AspectRatio_e aspect, VideoFormatBase::FrameRate_e rate) {
  return UhdVidFormat(res, scan, aspect, rate).GetId();
}

void SdiTxInterface::AddSdiVideoFormatManualSetting(unsigned int id, Composite525_e c525, bool c525Flag,
                                                    Composite625_e c625, bool c625Flag, SdiVideoFormat_e format,
                                                    bool flag4096) {
  m_manualSettings.push_back({id, c525, c525Flag, c625, c625Flag, format, flag4096});
}

void SdiTxInterface::AddSdiVideoFormatManualSetting(VideoFormatBase::Resolution_e res,
                                                    VideoFormatBase::ScanType_e scan,
                                                    VideoFormatBase::AspectRatio_e aspect,
                                                    VideoFormatBase::FrameRate_e rate, Composite525_e c525,
                                                    bool c525Flag, Composite625_e c625, bool c625Flag,
                                                    SdiVideoFormat_e format, bool flag4096) {
  AddSdiVideoFormatManualSetting(FormatId(res, scan, aspect, rate), c525, c525Flag, c625, c625Flag, format, flag4096);
}

void SdiTxInterface::AddSdiVideoFormatManualSetting(VideoFormatBase::Resolution_e res,
                                                    VideoFormatBase::ScanType_e scan,
                                                    VideoFormatBase::AspectRatio_e aspect,
                                                    VideoFormatBase::FrameRate_e rate, SdiVideoFormat_e format,
                                                    bool flag4096) {
  AddSdiVideoFormatManualSetting(res, scan, aspect, rate, COMPOSITE_525_NTSC, false, COMPOSITE_625_PAL, false, format,
                                 flag4096);
}

void SdiTxInterface::AddSdiVideoFormatManualSettings() {
  typedef VideoFormatBase V;
  const Composite525_e n1 = COMPOSITE_525_NTSC, n2 = COMPOSITE_525_NTSC_J;
  const Composite625_e p1 = COMPOSITE_625_PAL, p2 = COMPOSITE_625_PAL_N;
  // The composite rows: the standard picks between two raster codes of one format.
  for (V::AspectRatio_e aspect : {V::AR_4X3, V::AR_16X9})
    AddSdiVideoFormatManualSetting(V::RES_720X480, V::SCAN_INTERLACED, aspect, V::FR_29_97, n1, true, p1, false,
                                   SDI_VIDEO_FORMAT_480I_2997_A, false);
  for (V::AspectRatio_e aspect : {V::AR_4X3, V::AR_16X9})
    AddSdiVideoFormatManualSetting(V::RES_720X480, V::SCAN_INTERLACED, aspect, V::FR_29_97, n2, true, p1, false,
                                   SDI_VIDEO_FORMAT_480I_2997_B, false);
  for (V::AspectRatio_e aspect : {V::AR_4X3, V::AR_16X9})
    AddSdiVideoFormatManualSetting(V::RES_720X576, V::SCAN_INTERLACED, aspect, V::FR_25_00, n1, false, p1, true,
                                   SDI_VIDEO_FORMAT_576I_25_A, false);
  for (V::AspectRatio_e aspect : {V::AR_4X3, V::AR_16X9})
    AddSdiVideoFormatManualSetting(V::RES_720X576, V::SCAN_INTERLACED, aspect, V::FR_25_00, n1, false, p2, true,
                                   SDI_VIDEO_FORMAT_576I_25_B, false);

  struct Row {
    V::FrameRate_e rate;
    SdiVideoFormat_e format;
  };
  const auto add = [this](V::Resolution_e res, V::ScanType_e scan, std::initializer_list<Row> rows, bool flag4096) {
    for (const Row& r : rows) AddSdiVideoFormatManualSetting(res, scan, V::AR_16X9, r.rate, r.format, flag4096);
  };
  add(V::RES_1280X720, V::SCAN_PROGRESSIVE,
      {{V::FR_50_00, SDI_VIDEO_FORMAT_720P_50}, {V::FR_59_94, SDI_VIDEO_FORMAT_720P_5994},
       {V::FR_60_00, SDI_VIDEO_FORMAT_720P_60}},
      false);
  add(V::RES_1920X1080, V::SCAN_INTERLACED,
      {{V::FR_25_00, SDI_VIDEO_FORMAT_1080I_25}, {V::FR_29_97, SDI_VIDEO_FORMAT_1080I_2997},
       {V::FR_30_00, SDI_VIDEO_FORMAT_1080I_30}},
      false);
  add(V::RES_1920X1080, V::SCAN_PROGRESSIVE,
      {{V::FR_23_98, SDI_VIDEO_FORMAT_P_2398}, {V::FR_24_00, SDI_VIDEO_FORMAT_P_24},
       {V::FR_25_00, SDI_VIDEO_FORMAT_P_25}, {V::FR_29_97, SDI_VIDEO_FORMAT_P_2997},
       {V::FR_30_00, SDI_VIDEO_FORMAT_P_30}, {V::FR_50_00, SDI_VIDEO_FORMAT_P_50},
       {V::FR_59_94, SDI_VIDEO_FORMAT_P_5994}, {V::FR_60_00, SDI_VIDEO_FORMAT_P_60}},
      false);
  add(V::RES_3840X2160, V::SCAN_PROGRESSIVE,
      {{V::FR_23_98, SDI_VIDEO_FORMAT_P_2398}, {V::FR_24_00, SDI_VIDEO_FORMAT_P_24},
       {V::FR_25_00, SDI_VIDEO_FORMAT_P_25}, {V::FR_29_97, SDI_VIDEO_FORMAT_P_2997},
       {V::FR_30_00, SDI_VIDEO_FORMAT_P_30}, {V::FR_50_00, SDI_VIDEO_FORMAT_P_50},
       {V::FR_60_00, SDI_VIDEO_FORMAT_P_60}},
      false);
  add(V::RES_4096X2160, V::SCAN_PROGRESSIVE,
      {{V::FR_24_00, SDI_VIDEO_FORMAT_P_24}, {V::FR_25_00, SDI_VIDEO_FORMAT_P_25}, {V::FR_30_00, SDI_VIDEO_FORMAT_P_30},
       {V::FR_50_00, SDI_VIDEO_FORMAT_P_50}, {V::FR_60_00, SDI_VIDEO_FORMAT_P_60}},
      true);
}

void SdiTxInterface::GetSdiVideoFormatSetting(SdiVideoFormatSettingMode_e& mode, SdiVideoFormat_e& format,
                                              unsigned int id, Composite525_e c525, Composite625_e c625,
                                              bool& flag4096) const {
  for (const SdiVideoOutputFormatSetting_t& row : m_manualSettings) {
    if (row.videoFormatId != id) continue;
    if (row.composite525Flag ? c525 != row.composite525 : row.composite625Flag && c625 != row.composite625) continue;
    format = row.sdiVideoFormat;
    flag4096 = row.flag4096;
    mode = SDI_VIDEO_FORMAT_SETTING_MODE_MANUAL;
    return;
  }
  mode = SDI_VIDEO_FORMAT_SETTING_MODE_NONE;
}

void SdiTxInterface::SetSdiVideoFormat(const SdiVideoFormatSettingMode_e& mode, const SdiVideoFormat_e& format,
                                       const bool& flag4096) {
  m_logger.debug(" sdiVideoFormatSettingMode = %d, sdiVideoFormat = %d", mode, format);
  m_memory.Write(REG_RASTER_MODE, static_cast<unsigned int>(mode) | 2u);
  if (mode != SDI_VIDEO_FORMAT_SETTING_MODE_MANUAL) return;
  m_memory.Write(REG_RASTER, static_cast<unsigned int>(format));
  m_memory.Write(REG_4096, flag4096 ? 1 : 0);
}

void SdiTxInterface::ApplyFormat(unsigned int id, bool printCode) {
  const Composite525_e c525 = static_cast<Composite525_e>(ReadUnsigned("composite525Std", Talon::COid(1)));
  const Composite625_e c625 = static_cast<Composite625_e>(ReadUnsigned("composite625Std", Talon::COid(1)));
  SdiVideoFormatSettingMode_e mode = SDI_VIDEO_FORMAT_SETTING_MODE_NONE;
  SdiVideoFormat_e format = static_cast<SdiVideoFormat_e>(0);
  bool flag4096 = false;
  GetSdiVideoFormatSetting(mode, format, id, c525, c625, flag4096);
  SetSdiVideoFormat(mode, format, flag4096);
  if (mode == SDI_VIDEO_FORMAT_SETTING_MODE_MANUAL) {
    Publish("sdioutputVideoFormat", XP::Str::ToStr(format, 6));
    if (printCode) {
      std::printf("##==> sdiVideoFormat:%d\n", format);
      std::fflush(stdout);
    }
  } else {
    // No row: no code was chosen, so none is published or printed.
    Publish("sdioutputVideoFormat", UNKNOWN_TEXT);
  }
  Publish("sdioutputVideoFormatMode", XP::Str::ToStr(mode, 6));
}
