// The SDI output's manual raster table and its fractional-rate formats, as data: the SDI
// output builds its table from these rows in this order, and the simulated run checks what
// the unit publishes against them. A row with a composite flag set applies only under that
// composite standard; the first row that applies to a format id wins.
#pragma once

#include "vidformat/BasebandTypes.h"
#include "vidformat/VideoFormatBase.h"

namespace SdiRasterTable {

// Maps a video format, and for the 480- and 576-line formats also the composite standard, to the
// raster code for the SDI output. A reader walks kRows from the top, compares the four format
// fields itself and asks Applies about the composite standards; the first row that passes both
// gives the raster code and the 4096 flag. Format and kFractional form a separate list, keyed by
// the same four fields, that decides the reference clock. All of it is constant data, so there is
// no state to set up, but the row order is part of the result.
struct Row {
  VideoFormatBase::Resolution_e resolution;
  VideoFormatBase::ScanType_e scan;
  // Part of the match only: the 480- and 576-line formats have a 4:3 and a 16:9 row for each
  // composite standard, and both rows of such a pair give the same raster code.
  VideoFormatBase::AspectRatio_e aspect;
  VideoFormatBase::FrameRate_e rate;
  // Counts only when composite525Flag is set. Rows without the flag carry N1 here merely to fill
  // the field, so it must not be read on its own.
  Composite525_e composite525;
  // Set in the 480-line rows alone. No row sets both this and composite625Flag.
  bool composite525Flag;
  // Counts only when composite625Flag is set; elsewhere P1 fills the field.
  Composite625_e composite625;
  // Set in the 576-line rows alone, where it picks between the A and B raster codes.
  bool composite625Flag;
  // Not unique to a resolution: 1920x1080, 3840x2160 and 4096x2160 at 24 fps progressive all give
  // SDI_VIDEO_FORMAT_P_24, so the resolution cannot be told from this code.
  SdiVideoFormat_e raster;
  // True in the 4096x2160 rows alone. It is the one output that separates them from the 3840x2160
  // rows with the same rate.
  bool flag4096;
};

// A format key without composite fields: the clock choice does not depend on the composite
// standard. Each entry of kFractional also has a row in kRows, so a new fractional format usually
// means looking at both lists.
struct Format {
  VideoFormatBase::Resolution_e resolution;
  VideoFormatBase::ScanType_e scan;
  VideoFormatBase::AspectRatio_e aspect;
  VideoFormatBase::FrameRate_e rate;
};

typedef VideoFormatBase V;
// Short names that keep each table row on one line. N1 and P1 double as fillers in rows whose flag
// is false.
constexpr Composite525_e N1 = COMPOSITE_525_NTSC, N2 = COMPOSITE_525_NTSC_J;
constexpr Composite625_e P1 = COMPOSITE_625_PAL, P2 = COMPOSITE_625_PAL_N;

// 34 rows, in the table's order.
constexpr Row kRows[] = {
    {V::RES_720X480, V::SCAN_INTERLACED, V::AR_4X3, V::FR_29_97, N1, true, P1, false, SDI_VIDEO_FORMAT_480I_2997_A, false},
    {V::RES_720X480, V::SCAN_INTERLACED, V::AR_16X9, V::FR_29_97, N1, true, P1, false, SDI_VIDEO_FORMAT_480I_2997_A, false},
    {V::RES_720X480, V::SCAN_INTERLACED, V::AR_4X3, V::FR_29_97, N2, true, P1, false, SDI_VIDEO_FORMAT_480I_2997_B, false},
    {V::RES_720X480, V::SCAN_INTERLACED, V::AR_16X9, V::FR_29_97, N2, true, P1, false, SDI_VIDEO_FORMAT_480I_2997_B, false},
    {V::RES_720X576, V::SCAN_INTERLACED, V::AR_4X3, V::FR_25_00, N1, false, P1, true, SDI_VIDEO_FORMAT_576I_25_A, false},
    {V::RES_720X576, V::SCAN_INTERLACED, V::AR_16X9, V::FR_25_00, N1, false, P1, true, SDI_VIDEO_FORMAT_576I_25_A, false},
    {V::RES_720X576, V::SCAN_INTERLACED, V::AR_4X3, V::FR_25_00, N1, false, P2, true, SDI_VIDEO_FORMAT_576I_25_B, false},
    {V::RES_720X576, V::SCAN_INTERLACED, V::AR_16X9, V::FR_25_00, N1, false, P2, true, SDI_VIDEO_FORMAT_576I_25_B, false},
    {V::RES_1280X720, V::SCAN_PROGRESSIVE, V::AR_16X9, V::FR_50_00, N1, false, P1, false, SDI_VIDEO_FORMAT_720P_50, false},
    {V::RES_1280X720, V::SCAN_PROGRESSIVE, V::AR_16X9, V::FR_59_94, N1, false, P1, false, SDI_VIDEO_FORMAT_720P_5994, false},
    {V::RES_1280X720, V::SCAN_PROGRESSIVE, V::AR_16X9, V::FR_60_00, N1, false, P1, false, SDI_VIDEO_FORMAT_720P_60, false},
    {V::RES_1920X1080, V::SCAN_INTERLACED, V::AR_16X9, V::FR_25_00, N1, false, P1, false, SDI_VIDEO_FORMAT_1080I_25, false},
    {V::RES_1920X1080, V::SCAN_INTERLACED, V::AR_16X9, V::FR_29_97, N1, false, P1, false, SDI_VIDEO_FORMAT_1080I_2997, false},
    {V::RES_1920X1080, V::SCAN_INTERLACED, V::AR_16X9, V::FR_30_00, N1, false, P1, false, SDI_VIDEO_FORMAT_1080I_30, false},
    {V::RES_1920X1080, V::SCAN_PROGRESSIVE, V::AR_16X9, V::FR_23_98, N1, false, P1, false, SDI_VIDEO_FORMAT_P_2398, false},
    {V::RES_1920X1080, V::SCAN_PROGRESSIVE, V::AR_16X9, V::FR_24_00, N1, false, P1, false, SDI_VIDEO_FORMAT_P_24, false},
    {V::RES_1920X1080, V::SCAN_PROGRESSIVE, V::AR_16X9, V::FR_25_00, N1, false, P1, false, SDI_VIDEO_FORMAT_P_25, false},
    {V::RES_1920X1080, V::SCAN_PROGRESSIVE, V::AR_16X9, V::FR_29_97, N1, false, P1, false, SDI_VIDEO_FORMAT_P_2997, false},
    {V::RES_1920X1080, V::SCAN_PROGRESSIVE, V::AR_16X9, V::FR_30_00, N1, false, P1, false, SDI_VIDEO_FORMAT_P_30, false},
    {V::RES_1920X1080, V::SCAN_PROGRESSIVE, V::AR_16X9, V::FR_50_00, N1, false, P1, false, SDI_VIDEO_FORMAT_P_50, false},
    {V::RES_1920X1080, V::SCAN_PROGRESSIVE, V::AR_16X9, V::FR_59_94, N1, false, P1, false, SDI_VIDEO_FORMAT_P_5994, false},
    {V::RES_1920X1080, V::SCAN_PROGRESSIVE, V::AR_16X9, V::FR_60_00, N1, false, P1, false, SDI_VIDEO_FORMAT_P_60, false},
    {V::RES_3840X2160, V::SCAN_PROGRESSIVE, V::AR_16X9, V::FR_23_98, N1, false, P1, false, SDI_VIDEO_FORMAT_P_2398, false},
    {V::RES_3840X2160, V::SCAN_PROGRESSIVE, V::AR_16X9, V::FR_24_00, N1, false, P1, false, SDI_VIDEO_FORMAT_P_24, false},
    {V::RES_3840X2160, V::SCAN_PROGRESSIVE, V::AR_16X9, V::FR_25_00, N1, false, P1, false, SDI_VIDEO_FORMAT_P_25, false},
    {V::RES_3840X2160, V::SCAN_PROGRESSIVE, V::AR_16X9, V::FR_29_97, N1, false, P1, false, SDI_VIDEO_FORMAT_P_2997, false},
    {V::RES_3840X2160, V::SCAN_PROGRESSIVE, V::AR_16X9, V::FR_30_00, N1, false, P1, false, SDI_VIDEO_FORMAT_P_30, false},
    {V::RES_3840X2160, V::SCAN_PROGRESSIVE, V::AR_16X9, V::FR_50_00, N1, false, P1, false, SDI_VIDEO_FORMAT_P_50, false},
    {V::RES_3840X2160, V::SCAN_PROGRESSIVE, V::AR_16X9, V::FR_60_00, N1, false, P1, false, SDI_VIDEO_FORMAT_P_60, false},
    {V::RES_4096X2160, V::SCAN_PROGRESSIVE, V::AR_16X9, V::FR_24_00, N1, false, P1, false, SDI_VIDEO_FORMAT_P_24, true},
    {V::RES_4096X2160, V::SCAN_PROGRESSIVE, V::AR_16X9, V::FR_25_00, N1, false, P1, false, SDI_VIDEO_FORMAT_P_25, true},
    {V::RES_4096X2160, V::SCAN_PROGRESSIVE, V::AR_16X9, V::FR_30_00, N1, false, P1, false, SDI_VIDEO_FORMAT_P_30, true},
    {V::RES_4096X2160, V::SCAN_PROGRESSIVE, V::AR_16X9, V::FR_50_00, N1, false, P1, false, SDI_VIDEO_FORMAT_P_50, true},
    {V::RES_4096X2160, V::SCAN_PROGRESSIVE, V::AR_16X9, V::FR_60_00, N1, false, P1, false, SDI_VIDEO_FORMAT_P_60, true},
};

// The formats that need the 148.35 MHz (148.5/1.001) reference clock.
constexpr Format kFractional[] = {
    {V::RES_1280X720, V::SCAN_PROGRESSIVE, V::AR_16X9, V::FR_59_94},
    {V::RES_1920X1080, V::SCAN_INTERLACED, V::AR_16X9, V::FR_29_97},
    {V::RES_1920X1080, V::SCAN_PROGRESSIVE, V::AR_16X9, V::FR_23_98},
    {V::RES_1920X1080, V::SCAN_PROGRESSIVE, V::AR_16X9, V::FR_29_97},
    {V::RES_1920X1080, V::SCAN_PROGRESSIVE, V::AR_16X9, V::FR_59_94},
    {V::RES_3840X2160, V::SCAN_PROGRESSIVE, V::AR_16X9, V::FR_23_98},
    {V::RES_3840X2160, V::SCAN_PROGRESSIVE, V::AR_16X9, V::FR_29_97},
};

// Whether a row applies to the composite standards.
inline bool Applies(const Row& row, int c525, int c625) {
  // A set 525 flag decides alone and the 625 standard is not looked at. With c525 = 2 the two N1
  // rows for 480 lines fail and the N2 rows apply, giving SDI_VIDEO_FORMAT_480I_2997_B; with c525
  // = 3 no 480-line row applies.
  if (row.composite525Flag) return c525 == row.composite525;
  // A row with neither flag applies under any standards, even numbers without a name. The format
  // fields are not compared here, so true alone does not mean the row fits the video.
  return !row.composite625Flag || c625 == row.composite625;
}

}  // namespace SdiRasterTable
