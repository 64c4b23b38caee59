// The item catalogue. Op ids are unique across all tables and names are unique; the order
// within a table is the order in which the controller builds its groups and mappings.
#include "link/SsDataTables.h"

namespace {

COpSsData* Item(const char* name, unsigned int opId, DataVarType_e valueType)
{
    return new COpSsData(name, opId, CIndex(1, VT_UINT8), valueType);
}

}  // namespace

#ifndef LINK_SOC
COpSsData* aesAudioSsData[] = {
    Item("aesaudioPort", 16, VT_UINT8),
    Item("aesaudioDiscreteChannel", 17, VT_UINT8),
    Item("aesaudioPcmConfig", 284, VT_UINT8),
    Item("aesaudioPcmMonoSource1", 285, VT_UINT8),
    Item("aesaudioPcmMonoSource2", 286, VT_UINT8),
    Item("aesaudioPcmMonoChannel1", 287, VT_UINT8),
    Item("aesaudioPcmMonoChannel2", 288, VT_UINT8),
    nullptr,
};
#endif

COpSsData* analogAudioSsData[] = {
    Item("analogaudioPort", 18, VT_UINT8),
    Item("analogaudioDiscreteChannel", 19, VT_UINT8),
    Item("analogaudioOutputLevel", 20, VT_INT8),
    nullptr,
};

#ifndef LINK_SOC
COpSsData* audioOffsetSsData[] = {
    Item("audiooffsetAudioOffset", 83, VT_INT8),
    Item("audiooffsetDolbyEOffset", 84, VT_INT8),
    nullptr,
};
#endif

COpSsData* audioPidLockSsData[] = {
    Item("audiopidlockPid", 64, VT_INT16),
    Item("audiopidlockType", 65, VT_UINT8),
    Item("audiopidlockBackupPid", 66, VT_INT16),
    Item("audiopidlockBackupType", 67, VT_UINT8),
    Item("audiopidlockAudioTypeMismatchPresence", 68, VT_UINT8),
    nullptr,
};

#ifndef LINK_SOC
COpSsData* audioSrvDiscreteSsData[] = {
    Item("audiosrvdiscreteProcessingMode", 81, VT_UINT8),
    Item("audiosrvdiscreteDiscrete", 82, VT_UINT8),
    nullptr,
};
#endif

COpSsData* audioSrvSsData[] = {
    Item("audiosrvOperationalMode", 69, VT_UINT8),
    Item("audiosrvDownmixOp", 70, VT_UINT8),
    Item("audiosrvDynamicRangeState", 71, VT_UINT8),
    Item("audiosrvAudioFormatMode", 72, VT_UINT8),
    Item("audiosrvBitDepth", 73, VT_UINT8),
    Item("audiosrvBitrate", 74, VT_UINT32),
    Item("audiosrvSamplingRate", 75, VT_UINT32),
    Item("audiosrvBitsPerSample", 76, VT_UINT32),
    Item("audiosrvChannelCoding", 77, VT_UINT8),
    Item("audiosrvDialNormValue", 78, VT_INT8),
    Item("audiosrvEncodedType", 79, VT_UINT8),
    Item("audiosrvDecoding", 80, VT_UINT8),
    nullptr,
};

COpSsData* avSsConfigSsData[] = {
    Item("avssconfigSd422DecodeAvail", 95, VT_BOOL),
    Item("avssconfigHd420DecodeAvail", 96, VT_BOOL),
    Item("avssconfigHd422DecodeAvail", 97, VT_BOOL),
    Item("avssconfig1080pOutputAvail", 98, VT_BOOL),
    Item("avssconfigHdOutputAvail", 99, VT_BOOL),
    Item("avssconfigHevcDecodeAvail", 100, VT_BOOL),
    Item("avssconfigAc3DecodingAvail", 110, VT_UINT8),
    Item("avssconfigAudioCountAnalog", 101, VT_UINT8),
    Item("avssconfigAudioCountDigital", 102, VT_UINT8),
    Item("avssconfigAudioDecodeCount", 103, VT_UINT8),
    Item("avssconfigGenlockAvail", 104, VT_BOOL),
    Item("avssconfigDecoderReset", 105, VT_UINT8),
    Item("avssconfigDecoderResetEvent", 106, VT_UINT8),
    Item("avssHeartBeat", 112, VT_UINT32),
    Item("avssconfigDisableDecoderReset", 107, VT_UINT8),
    Item("avssconfigScte35ProcessingAvail", 108, VT_UINT8),
    Item("avssconfigPlaybackRecordingAvail", 109, VT_UINT8),
    Item("avssconfigUhdDecodingAvail", 111, VT_UINT8),
    nullptr,
};

COpSsData* compositeSsData[] = {
    Item("compositeNtscPedestal", 113, VT_UINT8),
    Item("composite525Std", 114, VT_UINT8),
    Item("composite625Std", 115, VT_UINT8),
    Item("compositeVideoLossMode", 116, VT_UINT8),
    Item("compositeLine21Cc", 252, VT_UINT8),
    nullptr,
};

COpSsData* decoderAdvanceSettingSsData[] = {
    Item("decoderadvancesettingAudioDigitalMode", 300, VT_UINT8),
    Item("decoderadvancesettingDecoderSyncMode", 301, VT_UINT8),
    Item("decoderadvancesettingUdpBufferSize", 303, VT_UINT8),
    Item("decoderadvancesettingDemuxBufferSize", 304, VT_UINT8),
    Item("decoderadvancesettingAudioBufferSize", 305, VT_UINT16),
    Item("decoderadvancesettingVideoBufferSize", 306, VT_UINT8),
    nullptr,
};

// The SoC names this table hisiAvSubsystemSsData; the software version alone has a 4-byte index.
#ifdef LINK_SOC
COpSsData* hisiAvSubsystemSsData[] = {
#else
COpSsData* HisiSystemSsData[] = {
#endif
    Item("hisisystemReset", 0, VT_INT8),
    Item("hisisystemHeartBeatCount", 1, VT_INT8),
    new COpSsData("hisisystemSoftwareVersion", 2, CIndex(1, VT_UINT32), VT_UINT32),
    Item("hisisystemReady", 3, VT_INT8),
    Item("hisisystemStatusEnable", 4, VT_UINT8),
    Item("hisisystemStatusUpdate", 5, VT_UINT8),
    Item("hisisystemUpdate", 6, VT_UINT8),
    Item("hisisystemCheckReady", 7, VT_UINT8),
    Item("hisisystemStatusClear", 8, VT_UINT8),
    Item("hisisystemStatusClearDone", 9, VT_UINT8),
    nullptr,
};

COpSsData* overlaySsData[] = {
    Item("overlayType", 155, VT_UINT8),
    Item("overlayCcType", 156, VT_UINT8),
    Item("overlayNtscCcDataType", 157, VT_UINT8),
    Item("overlayDtvCcDataType", 158, VT_UINT8),
    Item("overlayDvbSubtitleLanguage", 159, VT_STRING),
    Item("overlayDvbSubtitlePid", 160, VT_INT16),
    Item("overlayTeletextPage", 161, VT_STRING),
    Item("overlayImageTriggerMode", 162, VT_UINT8),
    Item("overlayImageScte35EventId", 163, VT_UINT32),
    Item("overlayImageDithering", 164, VT_UINT8),
    Item("overlayImageTransition", 165, VT_UINT8),
    nullptr,
};

COpSsData* pidLockSsData[] = {
    Item("pidlockPcrPid", 168, VT_INT16),
    Item("pidlockVideoPid", 169, VT_INT16),
    Item("pidlockVideoType", 170, VT_UINT8),
    Item("pidlockBackupPcrPid", 171, VT_INT16),
    Item("pidlockBackupVideoPid", 172, VT_INT16),
    Item("pidlockBackupVideoType", 173, VT_UINT8),
    Item("pidlockVideoTypeMismatchPresence", 174, VT_UINT8),
    nullptr,
};

#ifndef LINK_SOC
COpSsData* sdiAudioSsData[] = {
    new COpSsData("sdiaudioGroupPair1", 184, CIndex(2, VT_UINT8, VT_UINT8), VT_UINT8),
    new COpSsData("sdiaudioGroupPair2", 185, CIndex(2, VT_UINT8, VT_UINT8), VT_UINT8),
    new COpSsData("sdiaudioDiscreteChannelPair1", 186, CIndex(2, VT_UINT8, VT_UINT8), VT_UINT8),
    new COpSsData("sdiaudioDiscreteChannelPair2", 187, CIndex(2, VT_UINT8, VT_UINT8), VT_UINT8),
    nullptr,
};
#endif

COpSsData* selectedAudioSsData[] = {
    Item("selectedaudioPid", 213, VT_INT16),
    Item("selectedaudioType", 214, VT_UINT8),
    Item("selectedaudioPidPresence", 215, VT_UINT8),
    Item("selectedaudioSyncStatus", 216, VT_UINT8),
    nullptr,
};

COpSsData* selectedOtherSsData[] = {
    Item("selectedotherPid", 217, VT_INT16),
    nullptr,
};

COpSsData* selectedServiceSsData[] = {
    Item("selectedserviceVideoPid", 220, VT_INT16),
    Item("selectedserviceVideoType", 221, VT_UINT8),
    Item("selectedserviceVideoPidPresence", 222, VT_UINT8),
    Item("selectedservicePcrPid", 223, VT_INT16),
    Item("selectedservicePcrPidPresence", 224, VT_UINT8),
    Item("selectedserviceServiceNum", 225, VT_UINT16),
    Item("selectedserviceServiceName", 226, VT_STRING),
    Item("selectedserviceServicePresence", 227, VT_UINT8),
    Item("selectedserviceTuneCount", 228, VT_UINT16),
    Item("selectedserviceVideoSyncStatus", 229, VT_UINT8),
    Item("selectedservicePcrSyncStatus", 230, VT_UINT8),
    nullptr,
};

COpSsData* serviceLockSsData[] = {
    Item("servicelockLockMode", 231, VT_UINT8),
    Item("servicelockServiceName", 232, VT_STRING),
    Item("servicelockServiceNum", 233, VT_UINT16),
    Item("servicelockBackupLockMode", 234, VT_UINT8),
    Item("servicelockBackupServiceName", 235, VT_STRING),
    Item("servicelockBackupServiceNum", 236, VT_UINT16),
    nullptr,
};

COpSsData* serviceSelectionSsData[] = {
    Item("serviceselectionMode", 238, VT_UINT8),
    Item("serviceselectionBackupState", 239, VT_UINT8),
    Item("serviceselectionCurrentInput", 240, VT_UINT8),
    Item("serviceselectionVideoCodecType", 241, VT_UINT8),
    Item("serviceselectionAudioCodecType", 242, VT_UINT8),
    Item("serviceselectionPcr", 243, VT_UINT16),
    Item("serviceselectionVideo", 244, VT_UINT16),
    Item("serviceselectionAudio1", 245, VT_UINT16),
    Item("serviceselectionAudio2", 246, VT_UINT16),
    Item("serviceselectionServiceName", 247, VT_STRING),
    Item("serviceselectionServiceNum", 248, VT_UINT16),
    nullptr,
};

COpSsData* videoOutputSsData[] = {
    Item("videooutputFormatMode", 259, VT_UINT8),
    Item("videooutputRasterColor", 260, VT_UINT8),
    Item("videooutputRasterMode", 261, VT_UINT8),
    Item("videooutputManualFormat", 262, VT_UINT32),
    Item("videooutputCurrentOutputFormat", 263, VT_UINT32),
    Item("videooutputAutoFormatStatus", 264, VT_UINT8),
    Item("videooutputAfdCode", 62, VT_UINT8),
    Item("videooutputAfdCodeDesc", 63, VT_STRING),
    Item("videooutputDecode", 265, VT_UINT8),
    nullptr,
};

COpSsData* videoSsData[] = {
    Item("videoWidth", 266, VT_UINT16),
    Item("videoHeight", 267, VT_UINT16),
    Item("videoAspectRatio", 268, VT_UINT8),
    Item("videoFrameRate", 269, VT_UINT16),
    Item("videoScanType", 270, VT_UINT8),
    Item("videoProfile", 271, VT_UINT8),
    Item("videoLevel", 272, VT_UINT8),
    Item("videoInputSupported", 273, VT_UINT8),
    Item("videoPcrDisconStatus", 274, VT_UINT8),
    Item("videoChromaFormat", 275, VT_UINT8),
    Item("videoAverageBitrate", 276, VT_UINT32),
    Item("videoResolutionType", 277, VT_UINT8),
    Item("videoChromaBitDepth", 278, VT_UINT8),
    nullptr,
};

std::vector<std::pair<std::string, COpSsData**>> GetSsDataTables()
{
    return {
#ifndef LINK_SOC
        {"aesAudioSsData", aesAudioSsData},
#endif
        {"analogAudioSsData", analogAudioSsData},
#ifndef LINK_SOC
        {"audioOffsetSsData", audioOffsetSsData},
#endif
        {"audioPidLockSsData", audioPidLockSsData},
#ifndef LINK_SOC
        {"audioSrvDiscreteSsData", audioSrvDiscreteSsData},
#endif
        {"audioSrvSsData", audioSrvSsData},
        {"avSsConfigSsData", avSsConfigSsData},
        {"compositeSsData", compositeSsData},
        {"decoderAdvanceSettingSsData", decoderAdvanceSettingSsData},
#ifdef LINK_SOC
        {"hisiAvSubsystemSsData", hisiAvSubsystemSsData},
#else
        {"HisiSystemSsData", HisiSystemSsData},
#endif
        {"overlaySsData", overlaySsData},
        {"pidLockSsData", pidLockSsData},
#ifndef LINK_SOC
        {"sdiAudioSsData", sdiAudioSsData},
#endif
        {"selectedAudioSsData", selectedAudioSsData},
        {"selectedOtherSsData", selectedOtherSsData},
        {"selectedServiceSsData", selectedServiceSsData},
        {"serviceLockSsData", serviceLockSsData},
        {"serviceSelectionSsData", serviceSelectionSsData},
        {"videoOutputSsData", videoOutputSsData},
        {"videoSsData", videoSsData},
    };
}
