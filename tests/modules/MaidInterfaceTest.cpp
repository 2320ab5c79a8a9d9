// The contract header compiles as C and as C++, and both languages agree on
// the layout of every record that crosses the module boundary.
#include "MaidInterface.h"

#include "MaidInterfaceLayout.h"

#include <gtest/gtest.h>

namespace {

// Must fill the same fields from the same expressions as MaidInterfaceLayoutC. Both records start
// zeroed, so a field set on one side only shows up as a mismatch with 0.
MaidLayout LayoutCxx()
{
    MaidLayout layout{};
    layout.objectSize = sizeof(MaidObject);
    layout.objectClient = offsetof(MaidObject, pClientObject);
    layout.objectModule = offsetof(MaidObject, pModuleObject);
    layout.capInfoSize = sizeof(MaidCapInfo);
    layout.capInfoDescription = offsetof(MaidCapInfo, szDescription);
    layout.enumSize = sizeof(MaidEnum);
    layout.enumPhysicalBytes = offsetof(MaidEnum, wPhysicalBytes);
    layout.enumData = offsetof(MaidEnum, pData);
    layout.arraySize = sizeof(MaidArray);
    layout.arrayPhysicalBytes = offsetof(MaidArray, wPhysicalBytes);
    layout.arrayData = offsetof(MaidArray, pData);
    layout.callbackSize = sizeof(MaidCallback);
    layout.fileInfoSize = sizeof(MaidFileInfo);
    layout.rasterInfoSize = sizeof(MaidRasterInfo);
    layout.requestSize = sizeof(MaidUIRequest);
    layout.requestPrompt = offsetof(MaidUIRequest, lpPrompt);
    layout.requestDetail = offsetof(MaidUIRequest, lpDetail);
    layout.pointSize = sizeof(ShutterlanePoint);
    layout.pointY = offsetof(ShutterlanePoint, y);
    return layout;
}

struct SEntryCall
{
    MaidObject* pObject = nullptr;
    uint32_t ulCommand = 0, ulParam = 0, ulDataType = 0;
    void* pData = nullptr;
};
// RecordingEntry overwrites this on each call, and the test reads it once the C caller has
// returned.
SEntryCall g_lastCall;

int32_t RecordingEntry(MaidObject* pObject, uint32_t ulCommand, uint32_t ulParam, uint32_t ulDataType,
                       void* pData, MaidCompletionProc, void*)
{
    g_lastCall = {pObject, ulCommand, ulParam, ulDataType, pData};
    return kNkMAIDResult_Pending;
}

} // namespace

TEST(MaidInterface, CAndCxxAgreeOnTheLayout)
{
    MaidLayout c{};
    MaidInterfaceLayoutC(&c);
    const MaidLayout cxx = LayoutCxx();
    // The record can be walked this way because all its members are size_t, with no padding
    // between them. The index in a failure message is the member's position, so 3 means
    // capInfoSize.
    const size_t* pc = reinterpret_cast<const size_t*>(&c);
    const size_t* pcxx = reinterpret_cast<const size_t*>(&cxx);
    for (size_t i = 0; i < sizeof(MaidLayout) / sizeof(size_t); ++i)
        EXPECT_EQ(pc[i], pcxx[i]) << "field " << i;

    // These two hold for any pointer width. The sizes and offsets checked in the branch below
    // depend on 8-byte pointers.
    EXPECT_EQ(c.capInfoSize, 272u);
    EXPECT_EQ(c.capInfoDescription, 16u);
    if (sizeof(void*) == 8) {
        EXPECT_EQ(c.objectSize, 24u);
        EXPECT_EQ(c.enumData, 24u);
        EXPECT_EQ(c.arrayData, 24u);
        EXPECT_EQ(c.requestPrompt, 16u);
        EXPECT_EQ(c.requestDetail, 24u);
    }
}

TEST(MaidInterface, RasterRemoveWordReadsBackAtItsOddOffset)
{
    // 0x10000 has its only set bit in the third byte, and 0xDEADBEEF has four different bytes, so
    // a truncated or misordered store reads back differently.
    for (uint32_t value : {0u, 1u, 0x10000u, 0xDEADBEEFu}) {
        EXPECT_EQ(MaidInterfaceRasterRemoveC(value), value);
        MaidRasterInfo info{};
        MaidRasterSetRemove(&info, value);
        EXPECT_EQ(MaidInfoWord(&info, kNkMAIDInfoOffset_RasterRemove), value);
        EXPECT_EQ(info.ulRowsInBlock, 0u) << "the remove word must not spill into other fields";
        EXPECT_EQ(info.wReserved50, 0u);
    }
}

TEST(MaidInterface, CCallerPassesABooleanByValue)
{
    MaidObject object{};
    EXPECT_EQ(MaidInterfaceCallEntryC(&RecordingEntry, &object), kNkMAIDResult_Pending);
    EXPECT_EQ(g_lastCall.pObject, &object);
    EXPECT_EQ(g_lastCall.ulCommand, 6u);
    EXPECT_EQ(g_lastCall.ulParam, 0x823Eu);
    EXPECT_EQ(g_lastCall.ulDataType, 3u);
    // The boolean travels in the pointer argument itself. pData holds the value 1 and must not be
    // dereferenced.
    EXPECT_EQ(MAID_DATA_BOOLEAN(g_lastCall.pData), 1u);
}
