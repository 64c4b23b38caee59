// Enumerations of the transport-stream tables and the service selection, shared by the table
// parser, the service selector and the table interface.
#pragma once

#include "KestrelTypes.h"  // Presence_e
#include "vireo/PsiAccess.h"
#include "vireo/PsipAccess.h"

// Video codec of the status lists, the selection variables and the A/V item 241.
enum VideoCodecType_e : int {
  VIDEO_CODEC_NONE = 0,
  VIDEO_CODEC_MPEG2 = 1,
  VIDEO_CODEC_H264 = 2,
  VIDEO_CODEC_HEVC = 3,
  VIDEO_CODEC_AVS = 4,
  VIDEO_CODEC_AVS2 = 5,
};

// Audio codec of the status lists, the selection variables and the A/V item 242; there is no 4.
enum AudioCodecType_e : int {
  AUDIO_CODEC_NONE = 0,
  AUDIO_CODEC_MPEG1 = 1,
  AUDIO_CODEC_MPEG2 = 2,
  AUDIO_CODEC_AC3 = 3,
  AUDIO_CODEC_EAC3 = 5,
  AUDIO_CODEC_AAC = 6,
  AUDIO_CODEC_AAC2 = 7,  // the second AAC kind, a codec value of its own for the decoder
  AUDIO_CODEC_DRA = 8,
};

// Value of serviceselectionMode: service lock (by name or number per servicelockLockMode),
// PID lock, auto seek. The change handler takes any other value as auto seek.
enum ServiceSelectionMode_e : int {
  SERVICE_SELECTION_SERVICE_LOCK = 1,
  SERVICE_SELECTION_PID_LOCK = 2,
  SERVICE_SELECTION_AUTO_SEEK = 3,
};

// Source of the PID list the FPGA lookup tables are programmed with; only the selected
// service produces PIDs.
enum OutputSource_e : int { OUTPUT_SOURCE_SELECTED_SERVICE = 2 };


// The PSI table and change of a section-list subscription, numbered as the media framework's.
namespace PsiTable {
enum PsiTable_e { PAT = Vireo::PsiAccess::PSI_TABLE_PAT, PMT = Vireo::PsiAccess::PSI_TABLE_PMT,
                  CAT = Vireo::PsiAccess::PSI_TABLE_CAT };
enum PsiChange_e { NEW = Vireo::PsiAccess::PSI_CHANGE_NEW, CLEARED = Vireo::PsiAccess::PSI_CHANGE_CLEARED };
}  // namespace PsiTable

// The PSIP table (0 the MGT) and change of a section-list subscription.
namespace PsipTable {
enum PsipTable_e { MGT = Vireo::PsipAccess::PSIP_TABLE_MGT };
enum PsipChange_e { NEW = Vireo::PsipAccess::PSIP_CHANGE_NEW, CLEARED = Vireo::PsipAccess::PSIP_CHANGE_CLEARED };
}  // namespace PsipTable
