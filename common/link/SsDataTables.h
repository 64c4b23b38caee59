// The catalogue of link items: null-terminated tables of COpSsData, built once at program
// start and kept for the program's life. Both programs share the tables marked below with the
// same ids, names, index types, value types and order; the controller has four more.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "link/COpSsData.h"

extern COpSsData* analogAudioSsData[];
extern COpSsData* audioPidLockSsData[];
extern COpSsData* audioSrvSsData[];
extern COpSsData* avSsConfigSsData[];
extern COpSsData* compositeSsData[];
extern COpSsData* decoderAdvanceSettingSsData[];
extern COpSsData* overlaySsData[];
extern COpSsData* pidLockSsData[];
extern COpSsData* selectedAudioSsData[];
extern COpSsData* selectedOtherSsData[];
extern COpSsData* selectedServiceSsData[];
extern COpSsData* serviceLockSsData[];
extern COpSsData* serviceSelectionSsData[];
extern COpSsData* videoOutputSsData[];
extern COpSsData* videoSsData[];

#ifdef LINK_SOC
extern COpSsData* hisiAvSubsystemSsData[];
#else
extern COpSsData* HisiSystemSsData[];
// Controller only.
extern COpSsData* aesAudioSsData[];
extern COpSsData* audioOffsetSsData[];
extern COpSsData* audioSrvDiscreteSsData[];
extern COpSsData* sdiAudioSsData[];
#endif

// Every table of this program with its name, in catalogue order.
std::vector<std::pair<std::string, COpSsData**>> GetSsDataTables();
