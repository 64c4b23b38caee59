// The item catalogue of this build: counts, uniqueness, index widths and map lookups.
#include <gtest/gtest.h>

#include <set>

#include "link/COpSsDataMap.h"
#include "link/SsDataTables.h"

namespace {

// Counts the entries before the null pointer that ends each table. The terminator is not counted,
// and a table without one would be read past its end.
size_t Count(COpSsData** table)
{
    size_t n = 0;
    while (table[n] != nullptr) ++n;
    return n;
}

}  // namespace

TEST(SsDataTables, CatalogueSizeAndUniqueness)
{
#ifdef LINK_SOC
    // The two builds differ by four tables of 7, 2, 2 and 4 items, which TableSizesAndOrder
    // counts: 16 + 4 = 20 tables and 132 + 15 = 147 items. Adding or removing an item means
    // changing these totals, its table's count and the map sizes in MapLookups.
    const size_t tables = 16, items = 132;
#else
    const size_t tables = 20, items = 147;
#endif
    auto all = GetSsDataTables();
    EXPECT_EQ(all.size(), tables);
    // Both sets live outside the loops, so an id or name used twice is found even when the two
    // items sit in different tables.
    std::set<unsigned int> ids;
    std::set<std::string> names;
    size_t total = 0;
    for (const auto& t : all) {
        for (COpSsData** item = t.second; *item != nullptr; ++item) {
            ++total;
            // insert() reports false in second when the value is already there, so a duplicate
            // fails here and its id is printed.
            EXPECT_TRUE(ids.insert((*item)->GetOpId()).second) << (*item)->GetOpId();
            EXPECT_TRUE(names.insert((*item)->GetName()).second) << (*item)->GetName();
            EXPECT_LE((*item)->GetOpId(), 306u);
            // Table values start at 0, one per index type.
            EXPECT_EQ((*item)->GetIndex().GetIndexCount(), (*item)->GetIndex().GetIndexTypeList().size());
        }
    }
    EXPECT_EQ(total, items);
}

TEST(SsDataTables, TableSizesAndOrder)
{
    EXPECT_EQ(Count(analogAudioSsData), 3u);
    EXPECT_EQ(Count(audioPidLockSsData), 5u);
    EXPECT_EQ(Count(audioSrvSsData), 12u);
    EXPECT_EQ(Count(avSsConfigSsData), 18u);
    EXPECT_EQ(Count(compositeSsData), 5u);
    EXPECT_EQ(Count(decoderAdvanceSettingSsData), 6u);
    EXPECT_EQ(Count(overlaySsData), 11u);
    EXPECT_EQ(Count(pidLockSsData), 7u);
    EXPECT_EQ(Count(selectedAudioSsData), 4u);
    EXPECT_EQ(Count(selectedOtherSsData), 1u);
    EXPECT_EQ(Count(selectedServiceSsData), 11u);
    EXPECT_EQ(Count(serviceLockSsData), 6u);
    EXPECT_EQ(Count(serviceSelectionSsData), 11u);
    EXPECT_EQ(Count(videoOutputSsData), 9u);
    EXPECT_EQ(Count(videoSsData), 13u);
    // Table order is walk order; these are out of op id order on purpose.
    EXPECT_EQ(avSsConfigSsData[6]->GetOpId(), 110u);
    EXPECT_EQ(avSsConfigSsData[13]->GetName(), "avssHeartBeat");
    EXPECT_EQ(videoOutputSsData[6]->GetName(), "videooutputAfdCode");
    EXPECT_EQ(videoOutputSsData[7]->GetDataType(), VT_STRING);

#ifdef LINK_SOC
    COpSsData** system = hisiAvSubsystemSsData;
#else
    COpSsData** system = HisiSystemSsData;
    EXPECT_EQ(Count(aesAudioSsData), 7u);
    EXPECT_EQ(Count(audioOffsetSsData), 2u);
    EXPECT_EQ(Count(audioSrvDiscreteSsData), 2u);
    // ASSERT rather than EXPECT, so a table of the wrong size ends the test before the walk below.
    ASSERT_EQ(Count(sdiAudioSsData), 4u);
    for (COpSsData** item = sdiAudioSsData; *item != nullptr; ++item)
        EXPECT_EQ((*item)->GetIndex().GetIndexSizeFromTypeList(), 2u) << (*item)->GetName();
#endif
    ASSERT_EQ(Count(system), 10u);
    // Op id 2 is the one item here with a four-byte index; the other nine use a single byte.
    for (COpSsData** item = system; *item != nullptr; ++item)
        EXPECT_EQ((*item)->GetIndex().GetIndexSizeFromTypeList(), (*item)->GetOpId() == 2 ? 4u : 1u)
            << (*item)->GetName();
}

TEST(SsDataTables, MapLookups)
{
    COpSsDataMap map;
    // Every table goes into the same map, so one lookup by op id covers the whole catalogue.
    for (const auto& t : GetSsDataTables()) map.FillMap(t.second);

    COpSsData* format = map.GetByOpId(262);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->GetName(), "videooutputManualFormat");
    EXPECT_EQ(format->GetDataType(), VT_UINT32);
    EXPECT_EQ(format->GetIndex().GetIndexTypeList(), std::vector<DataVarType_e>{VT_UINT8});
    // Ids 218 and 302 lie within the range up to 306 but belong to no item, so the lookup must
    // give null.
    EXPECT_EQ(map.GetByOpId(218), nullptr);
    EXPECT_EQ(map.GetByOpId(302), nullptr);
#ifdef LINK_SOC
    EXPECT_EQ(map.GetByOpId(16), nullptr);  // AES audio is the controller's only
    EXPECT_EQ(map.Get().size(), 132u);
#else
    // The next line dereferences the result, so a null has to stop the test here.
    ASSERT_NE(map.GetByOpId(16), nullptr);
    EXPECT_EQ(map.GetByOpId(16)->GetName(), "aesaudioPort");
    EXPECT_EQ(map.Get().size(), 147u);
#endif

    // Filling the same table again leaves the map as it was.
    auto before = map.Get();
    map.FillMap(videoSsData);
    EXPECT_EQ(map.Get(), before);
    // A null table is accepted and adds nothing.
    map.FillMap(nullptr);
    EXPECT_EQ(map.Get(), before);
}

TEST(COpSsData, CopiesAreIndependent)
{
    COpSsData copy(selectedAudioSsData[0]);
    ASSERT_TRUE(copy.GetIndex().SetIndex(0, 3));
    // Starts at 9 so that reading 0 proves GetIndex wrote the original's value, untouched by the 3
    // set in the copy.
    unsigned int value = 9;
    ASSERT_TRUE(selectedAudioSsData[0]->GetIndex().GetIndex(0, value));
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(copy.GetName(), "selectedaudioPid");
    EXPECT_EQ(copy.GetDataType(), VT_INT16);
}
