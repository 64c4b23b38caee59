// The whole item catalogue, row by row, against a table written out independently of the
// program's own: table, op id, name, value type and index types, in table order. The A/V
// program has the rows marked shared (its system table under its own name); the controller
// has all of them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "link/LinkItems.h"
#include "link/SsDataTables.h"

namespace {

// One expected item, filled by position in kCatalogue, so the field order here and in the rows
// must change together. It holds plain literals and DataVarType_e codes rather than anything from
// the program's tables, which keeps the two sides of the comparison independent.
struct Row_t {
    // The controller's name of the item's table; rows with the same text are grouped into one
    // expected table.
    const char* table;
    // False for the rows of aesAudioSsData, audioOffsetSsData, audioSrvDiscreteSsData and
    // sdiAudioSsData, true for the others. A LINK_SOC build skips the false rows; the controller
    // build doesn't read this field.
    bool shared;  // in both programs
    // Written as a number and not as an AV_OP_ name, so a changed enumerator can't change the
    // expectation with it. The ids run from 0 to 306 with gaps, and no two rows share one. Those
    // above 255 need both id bytes of the wire record: 300 is 0x012C and goes out as 0x2C, 0x01.
    unsigned int opId;
    // Compared with GetName() letter by letter, case included. The names are unique across all
    // tables, which the second test relies on when it looks items up by name alone.
    const char* name;
    // Besides naming the type, this decides how many data bytes the SoC's SsOp::SetSsOpData
    // stores: one for VT_UINT8, VT_INT8 and VT_BOOL, two for VT_INT16 and VT_UINT16, four for
    // VT_UINT32. A changed type would thus mean a record of another length, not just another
    // label.
    DataVarType_e valueType;
    // One type per index level, in order. Most rows have a single VT_UINT8; the four
    // sdiAudioSsData rows have two, and hisisystemSoftwareVersion has one VT_UINT32.
    std::vector<DataVarType_e> indexTypes;
};

// Row order within a table is part of the expectation, because the rows are compared as vectors.
// It isn't always ascending by op id: avSsConfigSsData has 110 between 100 and 101 and 112 between
// 106 and 107, and videoOutputSsData has 62 and 63 between 264 and 265, so sorting the rows would
// make the test fail. The order of the tables doesn't matter, since they go into a map keyed by
// name. Adding or removing a row also means adjusting the counts in EveryRowAsWrittenOut.
const Row_t kCatalogue[] = {
    {"aesAudioSsData", false, 16, "aesaudioPort", VT_UINT8, {VT_UINT8}},
    {"aesAudioSsData", false, 17, "aesaudioDiscreteChannel", VT_UINT8, {VT_UINT8}},
    {"aesAudioSsData", false, 284, "aesaudioPcmConfig", VT_UINT8, {VT_UINT8}},
    {"aesAudioSsData", false, 285, "aesaudioPcmMonoSource1", VT_UINT8, {VT_UINT8}},
    {"aesAudioSsData", false, 286, "aesaudioPcmMonoSource2", VT_UINT8, {VT_UINT8}},
    {"aesAudioSsData", false, 287, "aesaudioPcmMonoChannel1", VT_UINT8, {VT_UINT8}},
    {"aesAudioSsData", false, 288, "aesaudioPcmMonoChannel2", VT_UINT8, {VT_UINT8}},
    {"analogAudioSsData", true, 18, "analogaudioPort", VT_UINT8, {VT_UINT8}},
    {"analogAudioSsData", true, 19, "analogaudioDiscreteChannel", VT_UINT8, {VT_UINT8}},
    {"analogAudioSsData", true, 20, "analogaudioOutputLevel", VT_INT8, {VT_UINT8}},
    {"audioOffsetSsData", false, 83, "audiooffsetAudioOffset", VT_INT8, {VT_UINT8}},
    {"audioOffsetSsData", false, 84, "audiooffsetDolbyEOffset", VT_INT8, {VT_UINT8}},
    {"audioPidLockSsData", true, 64, "audiopidlockPid", VT_INT16, {VT_UINT8}},
    {"audioPidLockSsData", true, 65, "audiopidlockType", VT_UINT8, {VT_UINT8}},
    {"audioPidLockSsData", true, 66, "audiopidlockBackupPid", VT_INT16, {VT_UINT8}},
    {"audioPidLockSsData", true, 67, "audiopidlockBackupType", VT_UINT8, {VT_UINT8}},
    {"audioPidLockSsData", true, 68, "audiopidlockAudioTypeMismatchPresence", VT_UINT8, {VT_UINT8}},
    {"audioSrvDiscreteSsData", false, 81, "audiosrvdiscreteProcessingMode", VT_UINT8, {VT_UINT8}},
    {"audioSrvDiscreteSsData", false, 82, "audiosrvdiscreteDiscrete", VT_UINT8, {VT_UINT8}},
    {"audioSrvSsData", true, 69, "audiosrvOperationalMode", VT_UINT8, {VT_UINT8}},
    {"audioSrvSsData", true, 70, "audiosrvDownmixOp", VT_UINT8, {VT_UINT8}},
    {"audioSrvSsData", true, 71, "audiosrvDynamicRangeState", VT_UINT8, {VT_UINT8}},
    {"audioSrvSsData", true, 72, "audiosrvAudioFormatMode", VT_UINT8, {VT_UINT8}},
    {"audioSrvSsData", true, 73, "audiosrvBitDepth", VT_UINT8, {VT_UINT8}},
    {"audioSrvSsData", true, 74, "audiosrvBitrate", VT_UINT32, {VT_UINT8}},
    {"audioSrvSsData", true, 75, "audiosrvSamplingRate", VT_UINT32, {VT_UINT8}},
    {"audioSrvSsData", true, 76, "audiosrvBitsPerSample", VT_UINT32, {VT_UINT8}},
    {"audioSrvSsData", true, 77, "audiosrvChannelCoding", VT_UINT8, {VT_UINT8}},
    {"audioSrvSsData", true, 78, "audiosrvDialNormValue", VT_INT8, {VT_UINT8}},
    {"audioSrvSsData", true, 79, "audiosrvEncodedType", VT_UINT8, {VT_UINT8}},
    {"audioSrvSsData", true, 80, "audiosrvDecoding", VT_UINT8, {VT_UINT8}},
    {"avSsConfigSsData", true, 95, "avssconfigSd422DecodeAvail", VT_BOOL, {VT_UINT8}},
    {"avSsConfigSsData", true, 96, "avssconfigHd420DecodeAvail", VT_BOOL, {VT_UINT8}},
    {"avSsConfigSsData", true, 97, "avssconfigHd422DecodeAvail", VT_BOOL, {VT_UINT8}},
    {"avSsConfigSsData", true, 98, "avssconfig1080pOutputAvail", VT_BOOL, {VT_UINT8}},
    {"avSsConfigSsData", true, 99, "avssconfigHdOutputAvail", VT_BOOL, {VT_UINT8}},
    {"avSsConfigSsData", true, 100, "avssconfigHevcDecodeAvail", VT_BOOL, {VT_UINT8}},
    {"avSsConfigSsData", true, 110, "avssconfigAc3DecodingAvail", VT_UINT8, {VT_UINT8}},
    {"avSsConfigSsData", true, 101, "avssconfigAudioCountAnalog", VT_UINT8, {VT_UINT8}},
    {"avSsConfigSsData", true, 102, "avssconfigAudioCountDigital", VT_UINT8, {VT_UINT8}},
    {"avSsConfigSsData", true, 103, "avssconfigAudioDecodeCount", VT_UINT8, {VT_UINT8}},
    {"avSsConfigSsData", true, 104, "avssconfigGenlockAvail", VT_BOOL, {VT_UINT8}},
    {"avSsConfigSsData", true, 105, "avssconfigDecoderReset", VT_UINT8, {VT_UINT8}},
    {"avSsConfigSsData", true, 106, "avssconfigDecoderResetEvent", VT_UINT8, {VT_UINT8}},
    {"avSsConfigSsData", true, 112, "avssHeartBeat", VT_UINT32, {VT_UINT8}},
    {"avSsConfigSsData", true, 107, "avssconfigDisableDecoderReset", VT_UINT8, {VT_UINT8}},
    {"avSsConfigSsData", true, 108, "avssconfigScte35ProcessingAvail", VT_UINT8, {VT_UINT8}},
    {"avSsConfigSsData", true, 109, "avssconfigPlaybackRecordingAvail", VT_UINT8, {VT_UINT8}},
    {"avSsConfigSsData", true, 111, "avssconfigUhdDecodingAvail", VT_UINT8, {VT_UINT8}},
    {"compositeSsData", true, 113, "compositeNtscPedestal", VT_UINT8, {VT_UINT8}},
    {"compositeSsData", true, 114, "composite525Std", VT_UINT8, {VT_UINT8}},
    {"compositeSsData", true, 115, "composite625Std", VT_UINT8, {VT_UINT8}},
    {"compositeSsData", true, 116, "compositeVideoLossMode", VT_UINT8, {VT_UINT8}},
    {"compositeSsData", true, 252, "compositeLine21Cc", VT_UINT8, {VT_UINT8}},
    {"decoderAdvanceSettingSsData", true, 300, "decoderadvancesettingAudioDigitalMode", VT_UINT8, {VT_UINT8}},
    {"decoderAdvanceSettingSsData", true, 301, "decoderadvancesettingDecoderSyncMode", VT_UINT8, {VT_UINT8}},
    {"decoderAdvanceSettingSsData", true, 303, "decoderadvancesettingUdpBufferSize", VT_UINT8, {VT_UINT8}},
    {"decoderAdvanceSettingSsData", true, 304, "decoderadvancesettingDemuxBufferSize", VT_UINT8, {VT_UINT8}},
    {"decoderAdvanceSettingSsData", true, 305, "decoderadvancesettingAudioBufferSize", VT_UINT16, {VT_UINT8}},
    {"decoderAdvanceSettingSsData", true, 306, "decoderadvancesettingVideoBufferSize", VT_UINT8, {VT_UINT8}},
    {"HisiSystemSsData", true, 0, "hisisystemReset", VT_INT8, {VT_UINT8}},
    {"HisiSystemSsData", true, 1, "hisisystemHeartBeatCount", VT_INT8, {VT_UINT8}},
    {"HisiSystemSsData", true, 2, "hisisystemSoftwareVersion", VT_UINT32, {VT_UINT32}},
    {"HisiSystemSsData", true, 3, "hisisystemReady", VT_INT8, {VT_UINT8}},
    {"HisiSystemSsData", true, 4, "hisisystemStatusEnable", VT_UINT8, {VT_UINT8}},
    {"HisiSystemSsData", true, 5, "hisisystemStatusUpdate", VT_UINT8, {VT_UINT8}},
    {"HisiSystemSsData", true, 6, "hisisystemUpdate", VT_UINT8, {VT_UINT8}},
    {"HisiSystemSsData", true, 7, "hisisystemCheckReady", VT_UINT8, {VT_UINT8}},
    {"HisiSystemSsData", true, 8, "hisisystemStatusClear", VT_UINT8, {VT_UINT8}},
    {"HisiSystemSsData", true, 9, "hisisystemStatusClearDone", VT_UINT8, {VT_UINT8}},
    {"overlaySsData", true, 155, "overlayType", VT_UINT8, {VT_UINT8}},
    {"overlaySsData", true, 156, "overlayCcType", VT_UINT8, {VT_UINT8}},
    {"overlaySsData", true, 157, "overlayNtscCcDataType", VT_UINT8, {VT_UINT8}},
    {"overlaySsData", true, 158, "overlayDtvCcDataType", VT_UINT8, {VT_UINT8}},
    {"overlaySsData", true, 159, "overlayDvbSubtitleLanguage", VT_STRING, {VT_UINT8}},
    {"overlaySsData", true, 160, "overlayDvbSubtitlePid", VT_INT16, {VT_UINT8}},
    {"overlaySsData", true, 161, "overlayTeletextPage", VT_STRING, {VT_UINT8}},
    {"overlaySsData", true, 162, "overlayImageTriggerMode", VT_UINT8, {VT_UINT8}},
    {"overlaySsData", true, 163, "overlayImageScte35EventId", VT_UINT32, {VT_UINT8}},
    {"overlaySsData", true, 164, "overlayImageDithering", VT_UINT8, {VT_UINT8}},
    {"overlaySsData", true, 165, "overlayImageTransition", VT_UINT8, {VT_UINT8}},
    {"pidLockSsData", true, 168, "pidlockPcrPid", VT_INT16, {VT_UINT8}},
    {"pidLockSsData", true, 169, "pidlockVideoPid", VT_INT16, {VT_UINT8}},
    {"pidLockSsData", true, 170, "pidlockVideoType", VT_UINT8, {VT_UINT8}},
    {"pidLockSsData", true, 171, "pidlockBackupPcrPid", VT_INT16, {VT_UINT8}},
    {"pidLockSsData", true, 172, "pidlockBackupVideoPid", VT_INT16, {VT_UINT8}},
    {"pidLockSsData", true, 173, "pidlockBackupVideoType", VT_UINT8, {VT_UINT8}},
    {"pidLockSsData", true, 174, "pidlockVideoTypeMismatchPresence", VT_UINT8, {VT_UINT8}},
    {"sdiAudioSsData", false, 184, "sdiaudioGroupPair1", VT_UINT8, {VT_UINT8, VT_UINT8}},
    {"sdiAudioSsData", false, 185, "sdiaudioGroupPair2", VT_UINT8, {VT_UINT8, VT_UINT8}},
    {"sdiAudioSsData", false, 186, "sdiaudioDiscreteChannelPair1", VT_UINT8, {VT_UINT8, VT_UINT8}},
    {"sdiAudioSsData", false, 187, "sdiaudioDiscreteChannelPair2", VT_UINT8, {VT_UINT8, VT_UINT8}},
    {"selectedAudioSsData", true, 213, "selectedaudioPid", VT_INT16, {VT_UINT8}},
    {"selectedAudioSsData", true, 214, "selectedaudioType", VT_UINT8, {VT_UINT8}},
    {"selectedAudioSsData", true, 215, "selectedaudioPidPresence", VT_UINT8, {VT_UINT8}},
    {"selectedAudioSsData", true, 216, "selectedaudioSyncStatus", VT_UINT8, {VT_UINT8}},
    {"selectedOtherSsData", true, 217, "selectedotherPid", VT_INT16, {VT_UINT8}},
    {"selectedServiceSsData", true, 220, "selectedserviceVideoPid", VT_INT16, {VT_UINT8}},
    {"selectedServiceSsData", true, 221, "selectedserviceVideoType", VT_UINT8, {VT_UINT8}},
    {"selectedServiceSsData", true, 222, "selectedserviceVideoPidPresence", VT_UINT8, {VT_UINT8}},
    {"selectedServiceSsData", true, 223, "selectedservicePcrPid", VT_INT16, {VT_UINT8}},
    {"selectedServiceSsData", true, 224, "selectedservicePcrPidPresence", VT_UINT8, {VT_UINT8}},
    {"selectedServiceSsData", true, 225, "selectedserviceServiceNum", VT_UINT16, {VT_UINT8}},
    {"selectedServiceSsData", true, 226, "selectedserviceServiceName", VT_STRING, {VT_UINT8}},
    {"selectedServiceSsData", true, 227, "selectedserviceServicePresence", VT_UINT8, {VT_UINT8}},
    {"selectedServiceSsData", true, 228, "selectedserviceTuneCount", VT_UINT16, {VT_UINT8}},
    {"selectedServiceSsData", true, 229, "selectedserviceVideoSyncStatus", VT_UINT8, {VT_UINT8}},
    {"selectedServiceSsData", true, 230, "selectedservicePcrSyncStatus", VT_UINT8, {VT_UINT8}},
    {"serviceLockSsData", true, 231, "servicelockLockMode", VT_UINT8, {VT_UINT8}},
    {"serviceLockSsData", true, 232, "servicelockServiceName", VT_STRING, {VT_UINT8}},
    {"serviceLockSsData", true, 233, "servicelockServiceNum", VT_UINT16, {VT_UINT8}},
    {"serviceLockSsData", true, 234, "servicelockBackupLockMode", VT_UINT8, {VT_UINT8}},
    {"serviceLockSsData", true, 235, "servicelockBackupServiceName", VT_STRING, {VT_UINT8}},
    {"serviceLockSsData", true, 236, "servicelockBackupServiceNum", VT_UINT16, {VT_UINT8}},
    {"serviceSelectionSsData", true, 238, "serviceselectionMode", VT_UINT8, {VT_UINT8}},
    {"serviceSelectionSsData", true, 239, "serviceselectionBackupState", VT_UINT8, {VT_UINT8}},
    {"serviceSelectionSsData", true, 240, "serviceselectionCurrentInput", VT_UINT8, {VT_UINT8}},
    {"serviceSelectionSsData", true, 241, "serviceselectionVideoCodecType", VT_UINT8, {VT_UINT8}},
    {"serviceSelectionSsData", true, 242, "serviceselectionAudioCodecType", VT_UINT8, {VT_UINT8}},
    {"serviceSelectionSsData", true, 243, "serviceselectionPcr", VT_UINT16, {VT_UINT8}},
    {"serviceSelectionSsData", true, 244, "serviceselectionVideo", VT_UINT16, {VT_UINT8}},
    {"serviceSelectionSsData", true, 245, "serviceselectionAudio1", VT_UINT16, {VT_UINT8}},
    {"serviceSelectionSsData", true, 246, "serviceselectionAudio2", VT_UINT16, {VT_UINT8}},
    {"serviceSelectionSsData", true, 247, "serviceselectionServiceName", VT_STRING, {VT_UINT8}},
    {"serviceSelectionSsData", true, 248, "serviceselectionServiceNum", VT_UINT16, {VT_UINT8}},
    {"videoOutputSsData", true, 259, "videooutputFormatMode", VT_UINT8, {VT_UINT8}},
    {"videoOutputSsData", true, 260, "videooutputRasterColor", VT_UINT8, {VT_UINT8}},
    {"videoOutputSsData", true, 261, "videooutputRasterMode", VT_UINT8, {VT_UINT8}},
    {"videoOutputSsData", true, 262, "videooutputManualFormat", VT_UINT32, {VT_UINT8}},
    {"videoOutputSsData", true, 263, "videooutputCurrentOutputFormat", VT_UINT32, {VT_UINT8}},
    {"videoOutputSsData", true, 264, "videooutputAutoFormatStatus", VT_UINT8, {VT_UINT8}},
    {"videoOutputSsData", true, 62, "videooutputAfdCode", VT_UINT8, {VT_UINT8}},
    {"videoOutputSsData", true, 63, "videooutputAfdCodeDesc", VT_STRING, {VT_UINT8}},
    {"videoOutputSsData", true, 265, "videooutputDecode", VT_UINT8, {VT_UINT8}},
    {"videoSsData", true, 266, "videoWidth", VT_UINT16, {VT_UINT8}},
    {"videoSsData", true, 267, "videoHeight", VT_UINT16, {VT_UINT8}},
    {"videoSsData", true, 268, "videoAspectRatio", VT_UINT8, {VT_UINT8}},
    {"videoSsData", true, 269, "videoFrameRate", VT_UINT16, {VT_UINT8}},
    {"videoSsData", true, 270, "videoScanType", VT_UINT8, {VT_UINT8}},
    {"videoSsData", true, 271, "videoProfile", VT_UINT8, {VT_UINT8}},
    {"videoSsData", true, 272, "videoLevel", VT_UINT8, {VT_UINT8}},
    {"videoSsData", true, 273, "videoInputSupported", VT_UINT8, {VT_UINT8}},
    {"videoSsData", true, 274, "videoPcrDisconStatus", VT_UINT8, {VT_UINT8}},
    {"videoSsData", true, 275, "videoChromaFormat", VT_UINT8, {VT_UINT8}},
    {"videoSsData", true, 276, "videoAverageBitrate", VT_UINT32, {VT_UINT8}},
    {"videoSsData", true, 277, "videoResolutionType", VT_UINT8, {VT_UINT8}},
    {"videoSsData", true, 278, "videoChromaBitDepth", VT_UINT8, {VT_UINT8}},
};

// Flattens one item into a line of text, so that an expected row and a built COpSsData can be
// compared as strings and a mismatch prints readably. Both sides must go through this function.
// The first catalogue row gives "16 aesaudioPort 3 [ 3 ]", and the first sdiAudioSsData row gives
// "184 sdiaudioGroupPair1 3 [ 3 3 ]".
std::string Describe(unsigned int opId, const std::string& name, DataVarType_e type,
                     const std::vector<DataVarType_e>& index)
{
    std::string text = std::to_string(opId) + " " + name + " " + std::to_string(type) + " [";
    // The space goes before each code, so neighbours stay apart: two VT_UINT8 levels read " 3 3"
    // and can't be confused with a single code 33. An empty list would leave "[ ]".
    for (DataVarType_e t : index) text += " " + std::to_string(t);
    return text + " ]";
}

}  // namespace

// Builds two maps from table name to described rows, one from kCatalogue and one from
// GetSsDataTables(), then compares them in both directions: the loop finds missing tables and
// differing, missing, extra or reordered rows, and the final size check finds tables the catalogue
// doesn't have.
TEST(SsDataCatalogue, EveryRowAsWrittenOut)
{
    // Expected rows of this program, grouped by its table names, in order.
    std::map<std::string, std::vector<std::string>> expected;
    size_t count = 0;
    for (const Row_t& r : kCatalogue) {
        std::string table = r.table;
#ifdef LINK_SOC
        // Skipping before expected[table] is touched keeps controller-only tables out of the map
        // altogether; an entry with no rows would still count in expected.size() and be looked for
        // in the built tables.
        if (!r.shared) continue;
        // The one table expected under another name in the SoC build. Its items keep their
        // hisisystem names, so only the map key changes and the ten rows are compared as they
        // stand.
        if (table == "HisiSystemSsData") table = "hisiAvSubsystemSsData";
#endif
        expected[table].push_back(Describe(r.opId, r.name, r.valueType, r.indexTypes));
        ++count;
    }
#ifdef LINK_SOC
    // The 147 rows less the 15 controller-only ones: 7 in aesAudioSsData, 2 in audioOffsetSsData,
    // 2 in audioSrvDiscreteSsData and 4 in sdiAudioSsData.
    EXPECT_EQ(count, 132u);
    EXPECT_EQ(expected.size(), 16u);
#else
    // Fixed numbers guard kCatalogue itself: if the same row were dropped from both the catalogue
    // and the program, the comparison below would still succeed, but this count would not.
    EXPECT_EQ(count, 147u);
    // Also catches a mistyped table name in one row of a larger table, which would split the group
    // in two and give 21.
    EXPECT_EQ(expected.size(), 20u);
#endif
    std::map<std::string, std::vector<std::string>> built;
    for (const auto& t : GetSsDataTables()) {
        // Taking the reference before the loop registers the table even when it has no items, so
        // an empty table still shows up in the comparison or in the size check.
        std::vector<std::string>& rows = built[t.first];
        // The array carries no length; a null pointer ends it. A table without that last null
        // would send this loop past its end.
        for (COpSsData** item = t.second; *item != nullptr; ++item) {
            const COpSsData& d = **item;
            rows.push_back(Describe(d.GetOpId(), d.GetName(), d.GetDataType(), d.GetIndex().GetIndexTypeList()));
        }
    }
    for (const auto& t : expected) {
        SCOPED_TRACE(t.first);
        auto it = built.find(t.first);
        // An ASSERT, because the next line dereferences the iterator. It leaves the whole test, so
        // the tables after a missing one, in name order, aren't checked in that run.
        ASSERT_NE(it, built.end());
        // An EXPECT lets the other tables be checked too. Vector equality needs the same text at
        // each position, so two swapped rows fail just as a wrong id does.
        EXPECT_EQ(it->second, t.second);
    }
    // With each expected table found above, equal sizes leave no room for an unlisted one in the
    // program.
    EXPECT_EQ(built.size(), expected.size());
}

// The named op ids are the catalogue's: each name's id is the id of the item of that name
// (both programs have every item code names).
TEST(SsDataCatalogue, NamedItemsCarryTheCatalogueIds)
{
    // Pairs an enumerator with the name of the item it has to denote. The op id isn't written
    // here, as it comes from the built tables; kCatalogue fixes those numbers in the other test,
    // and both together tie, for example, AV_OP_VIDEO_WIDTH to 266.
    struct Named_t {
        LinkItem_e id;
        const char* name;
    };
    // Lists only items whose rows are marked shared, so the test needs no LINK_SOC branch. The
    // list is kept by hand: an enumerator missing here isn't checked, and a new one needs a line
    // of its own. The order has no effect on the result, since each entry is looked up by name.
    const Named_t kNamed[] = {
        {AV_OP_ANALOGAUDIO_PORT, "analogaudioPort"},
        {AV_OP_ANALOGAUDIO_OUTPUT_LEVEL, "analogaudioOutputLevel"},
        {AV_OP_AUDIOSRV_BITRATE, "audiosrvBitrate"},
        {AV_OP_AUDIOSRV_SAMPLING_RATE, "audiosrvSamplingRate"},
        {AV_OP_AUDIOSRV_BITS_PER_SAMPLE, "audiosrvBitsPerSample"},
        {AV_OP_AUDIOSRV_CHANNEL_CODING, "audiosrvChannelCoding"},
        {AV_OP_AUDIOSRV_DIAL_NORM_VALUE, "audiosrvDialNormValue"},
        {AV_OP_AUDIOSRV_ENCODED_TYPE, "audiosrvEncodedType"},
        {AV_OP_AUDIOSRV_DECODING, "audiosrvDecoding"},
        {AV_OP_COMPOSITE_525_STD, "composite525Std"},
        {AV_OP_COMPOSITE_625_STD, "composite625Std"},
        {AV_OP_OVERLAY_TYPE, "overlayType"},
        {AV_OP_OVERLAY_CC_TYPE, "overlayCcType"},
        {AV_OP_OVERLAY_NTSC_CC_DATA_TYPE, "overlayNtscCcDataType"},
        {AV_OP_OVERLAY_DTV_CC_DATA_TYPE, "overlayDtvCcDataType"},
        {AV_OP_SELECTEDAUDIO_PID, "selectedaudioPid"},
        {AV_OP_SELECTEDAUDIO_TYPE, "selectedaudioType"},
        {AV_OP_SELECTEDAUDIO_SYNC_STATUS, "selectedaudioSyncStatus"},
        {AV_OP_SELECTEDSERVICE_VIDEO_PID, "selectedserviceVideoPid"},
        {AV_OP_SELECTEDSERVICE_VIDEO_TYPE, "selectedserviceVideoType"},
        {AV_OP_SELECTEDSERVICE_SERVICE_NUM, "selectedserviceServiceNum"},
        {AV_OP_SELECTEDSERVICE_SERVICE_NAME, "selectedserviceServiceName"},
        {AV_OP_SELECTEDSERVICE_VIDEO_SYNC_STATUS, "selectedserviceVideoSyncStatus"},
        {AV_OP_SERVICESELECTION_VIDEO_CODEC_TYPE, "serviceselectionVideoCodecType"},
        {AV_OP_SERVICESELECTION_AUDIO_CODEC_TYPE, "serviceselectionAudioCodecType"},
        {AV_OP_SERVICESELECTION_PCR, "serviceselectionPcr"},
        {AV_OP_SERVICESELECTION_VIDEO, "serviceselectionVideo"},
        {AV_OP_SERVICESELECTION_AUDIO1, "serviceselectionAudio1"},
        {AV_OP_SERVICESELECTION_AUDIO2, "serviceselectionAudio2"},
        {AV_OP_SERVICESELECTION_SERVICE_NAME, "serviceselectionServiceName"},
        {AV_OP_SERVICESELECTION_SERVICE_NUM, "serviceselectionServiceNum"},
        {AV_OP_COMPOSITE_LINE21_CC, "compositeLine21Cc"},
        {AV_OP_VIDEOOUTPUT_FORMAT_MODE, "videooutputFormatMode"},
        {AV_OP_VIDEOOUTPUT_MANUAL_FORMAT, "videooutputManualFormat"},
        {AV_OP_VIDEOOUTPUT_CURRENT_OUTPUT_FORMAT, "videooutputCurrentOutputFormat"},
        {AV_OP_VIDEOOUTPUT_AUTO_FORMAT_STATUS, "videooutputAutoFormatStatus"},
        {AV_OP_VIDEOOUTPUT_DECODE, "videooutputDecode"},
        {AV_OP_VIDEO_WIDTH, "videoWidth"},
        {AV_OP_VIDEO_HEIGHT, "videoHeight"},
        {AV_OP_VIDEO_ASPECT_RATIO, "videoAspectRatio"},
        {AV_OP_VIDEO_FRAME_RATE, "videoFrameRate"},
        {AV_OP_VIDEO_SCAN_TYPE, "videoScanType"},
        {AV_OP_VIDEO_PROFILE, "videoProfile"},
        {AV_OP_VIDEO_LEVEL, "videoLevel"},
        {AV_OP_VIDEO_INPUT_SUPPORTED, "videoInputSupported"},
        {AV_OP_VIDEO_PCR_DISCON_STATUS, "videoPcrDisconStatus"},
        {AV_OP_VIDEO_CHROMA_FORMAT, "videoChromaFormat"},
        {AV_OP_VIDEO_AVERAGE_BITRATE, "videoAverageBitrate"},
        {AV_OP_VIDEO_RESOLUTION_TYPE, "videoResolutionType"},
        {AV_OP_VIDEO_CHROMA_BIT_DEPTH, "videoChromaBitDepth"},
        {AV_OP_DECODERADVANCESETTING_AUDIO_DIGITAL_MODE, "decoderadvancesettingAudioDigitalMode"},
        {AV_OP_DECODERADVANCESETTING_DECODER_SYNC_MODE, "decoderadvancesettingDecoderSyncMode"},
        {AV_OP_DECODERADVANCESETTING_UDP_BUFFER_SIZE, "decoderadvancesettingUdpBufferSize"},
        {AV_OP_DECODERADVANCESETTING_DEMUX_BUFFER_SIZE, "decoderadvancesettingDemuxBufferSize"},
        {AV_OP_DECODERADVANCESETTING_AUDIO_BUFFER_SIZE, "decoderadvancesettingAudioBufferSize"},
        {AV_OP_DECODERADVANCESETTING_VIDEO_BUFFER_SIZE, "decoderadvancesettingVideoBufferSize"},
    };
    // Name to op id over all tables at once. A name used twice would keep only the id of the later
    // item, so the lookup needs names to be unique across tables.
    std::map<std::string, unsigned int> ids;
    for (const auto& t : GetSsDataTables())
        for (COpSsData** item = t.second; *item != nullptr; ++item) ids[(*item)->GetName()] = (*item)->GetOpId();
    for (const Named_t& n : kNamed) {
        SCOPED_TRACE(n.name);
        auto it = ids.find(n.name);
        // Stops before the iterator is dereferenced. This fails when an item was renamed or
        // removed while the list still has its old name; the entries after it are then not
        // checked.
        ASSERT_NE(it, ids.end());
        // The cast gives both sides the same unsigned type. AV_OP_COMPOSITE_LINE21_CC, for one,
        // has to equal 252, although the rest of its table runs from 113 to 116.
        EXPECT_EQ(it->second, static_cast<unsigned int>(n.id));
    }
}
