// SdiTxInterface: the manual format table, its lookup and the raster writes (see
// SdiTxInterface.h).
#include "SdiTxInterface.h"

#include <cstdio>

#include "IMemAdapter.h"
#include "Str.h"
#include "vidformat/SdiRasterTable.h"
#include "vidformat/UhdVidFormat.h"

// Turns an output format id and the two composite standards into a raster code and writes the
// result to the FPGA. The constructor fills the table once from SdiRasterTable, and the add
// overloads reduce a format's four traits to the id made here, so engine ids must use the same
// encoding to match. ApplyFormat is the way in for events: it reads the standards, searches the
// table, programs the registers and publishes the outcome. Row order matters, because the search
// stops at the first match.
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
  // With both flags false the lookup ignores the standards, so NTSC and PAL only fill the fields.
  AddSdiVideoFormatManualSetting(res, scan, aspect, rate, COMPOSITE_525_NTSC, false, COMPOSITE_625_PAL, false, format,
                                 flag4096);
}

void SdiTxInterface::AddSdiVideoFormatManualSettings() {
  // Keeps the order of kRows: for one id, a row tied to a standard must come before a row without
  // flags, or it would never be reached.
  for (const SdiRasterTable::Row& r : SdiRasterTable::kRows)
    AddSdiVideoFormatManualSetting(r.resolution, r.scan, r.aspect, r.rate, r.composite525, r.composite525Flag,
                                   r.composite625, r.composite625Flag, r.raster, r.flag4096);
}

// On a miss only the mode is written; format and flag4096 keep what the caller put in them.
void SdiTxInterface::GetSdiVideoFormatSetting(SdiVideoFormatSettingMode_e& mode, SdiVideoFormat_e& format,
                                              unsigned int id, Composite525_e c525, Composite625_e c625,
                                              bool& flag4096) const {
  for (const SdiVideoOutputFormatSetting_t& row : m_manualSettings) {
    if (row.videoFormatId != id) continue;
    // The 525 flag takes precedence: when it is set, only c525 is compared and the 625 fields are
    // not looked at. A row with just the 625 flag compares c625, and a row with neither matches on
    // the id alone.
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
  // The mode register is written on a miss too: MANUAL (0) goes out as 2, NONE (1) as 3. The
  // raster and 4096 registers are then left as they were.
  m_memory.Write(REG_RASTER_MODE, static_cast<unsigned int>(mode) | 2u);
  if (mode != SDI_VIDEO_FORMAT_SETTING_MODE_MANUAL) return;
  m_memory.Write(REG_RASTER, static_cast<unsigned int>(format));
  m_memory.Write(REG_4096, flag4096 ? 1 : 0);
}

// The standards are read at each call, so a change of format and a change of standard take the
// same path. A failed read counts as 0.
void SdiTxInterface::ApplyFormat(unsigned int id, bool printCode) {
  const Composite525_e c525 = static_cast<Composite525_e>(ReadUnsigned("composite525Std", Talon::COid(1)));
  const Composite625_e c625 = static_cast<Composite625_e>(ReadUnsigned("composite625Std", Talon::COid(1)));
  // These presets matter on a miss, when the lookup fills in nothing but the mode.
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
  // Published without the extra register bit, so clients see 0 or 1.
  Publish("sdioutputVideoFormatMode", XP::Str::ToStr(mode, 6));
}
