// The command layer and the object tree against a fake module that
// misbehaves on purpose.
#include "CameraTestSupport.h"
#include "FakeModule.h"

#include <QTemporaryFile>

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

// Runs the control against a fake module that is handed over as an entry point, so no library is
// loaded. A test usually describes the source's capabilities in Fake, connects, makes Fake
// misbehave, then checks both what the control returned and which commands reached the module. The
// control works from the capability list it read on opening, so a capability changed after Connect
// has no effect until Reread. Values, enumerations and arrays in Fake are asked for on each call
// and can be changed at any moment.
class CommandLayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A short bound on waiting, because some tests withhold a completion on purpose and have
        // to sit the wait out.
        SetCompletionTimeoutMs(300);
    }
    void TearDown() override
    {
        // Closed while the short bound still holds and before the fixture's members are destroyed.
        Control.CloseModule();
        SetCompletionTimeoutMs(0);
    }

    void Connect()
    {
        ASSERT_EQ(Control.OpenModuleWithEntryPoint(CFakeModule::EntryPoint()), ERROR_SUCCESS);
        ASSERT_EQ(Control.SelectSource(), ERROR_SUCCESS);
        ASSERT_NE(Control.m_pRefSrc, nullptr);
    }
    // Removes an existing entry first, so the capability is replaced and not listed twice. This
    // alters the fake only; a connected control needs Reread to notice.
    void SourceCap(uint32_t capability, uint32_t type, uint32_t operations)
    {
        Fake.RemoveCap(kNkMAIDObjectType_Source, capability);
        Fake.AddCap(kNkMAIDObjectType_Source, capability, type, operations);
    }
    // Reads the source's capability list again, as after a change event.
    void Reread()
    {
        // Read into a separate list first, so the source's own list is replaced only after the
        // read has succeeded.
        std::vector<MaidCapInfo> caps;
        ASSERT_TRUE(ReadCapabilityList(Control.m_pRefSrc, caps));
        Control.m_pRefSrc->m_caps = caps;
    }

    // Declared before Control and so destroyed after it: the module has to outlive the control
    // that calls into it.
    CFakeModule Fake;
    CNKCamControl Control;
};

constexpr uint32_t kRead = kNkMAIDCapOperation_Get;
constexpr uint32_t kSet = kNkMAIDCapOperation_Set;
constexpr uint32_t kElements = kNkMAIDCapOperation_GetArray;

TEST_F(CommandLayerTest, SubtreeClosedDeepestFirst)
{
    Connect();
    CMaidObject* source = Control.m_pRefSrc;
    ASSERT_TRUE(OpenChild(source, 10));
    ASSERT_TRUE(OpenChild(source, 11));
    // The data object has id 1, like the source. Ids need to differ only among the children of one
    // parent, which is why each lookup starts from a parent.
    ASSERT_TRUE(OpenChild(FindChild(source, 10), 1));
    EXPECT_EQ(FindChild(FindChild(source, 10), 1)->GetObjectType(), uint32_t(kNkMAIDObjectType_DataObj));

    ASSERT_TRUE(CloseChild(Control.m_pRefMod, 1));
    // Read from the left: the data object (1), its item (10), the second item (11) and last the
    // source (1). A parent is closed only after its children.
    EXPECT_EQ(Fake.ClosedIds, (std::vector<uint32_t>{1, 10, 11, 1}));
    EXPECT_TRUE(Control.m_pRefMod->m_children.empty());
    // The callbacks of each closed object were cleared.
    const int clears = int(std::count_if(Fake.Calls.begin(), Fake.Calls.end(), [](const CFakeCall& c) {
        return c.Command == kNkMAIDCommand_CapSet && c.Param == kNkMAIDCapability_EventProc &&
               c.DataType == kNkMAIDDataType_Null;
    }));
    // One for each of the four closed objects.
    EXPECT_EQ(clears, 4);
}

TEST_F(CommandLayerTest, ChildThatCannotBeClosedStopsTheClose)
{
    Connect();
    CMaidObject* source = Control.m_pRefSrc;
    ASSERT_TRUE(OpenChild(source, 10));
    ASSERT_TRUE(OpenChild(FindChild(source, 10), 1));
    ASSERT_TRUE(OpenChild(source, 11));
    // Item 10 comes before its sibling 11 in the closing order, so its failure shows whether the
    // close goes on to 11.
    Fake.CloseFailIds = {10};

    // The data object under item 10 closes, item 10 then fails, and the close stops there. What
    // stays open in the module has to stay in the tree too, or the two would disagree.
    EXPECT_FALSE(CloseChild(Control.m_pRefMod, 1));
    // The data object went; the item that failed, its sibling and the source stay.
    EXPECT_EQ(Fake.ClosedIds, (std::vector<uint32_t>{1}));
    ASSERT_EQ(FindChild(Control.m_pRefMod, 1), source);
    ASSERT_NE(FindChild(source, 10), nullptr);
    EXPECT_TRUE(FindChild(source, 10)->m_children.empty());
    EXPECT_NE(FindChild(source, 11), nullptr);
    // An id that is no child of this parent is reported as a failure.
    EXPECT_FALSE(CloseChild(source, 99));

    // Releasing the source cannot fail, even when its close does.
    EXPECT_EQ(Control.ReleaseSource(), ERROR_SUCCESS);
    EXPECT_FALSE(Control.IsSourceSelected());
}

TEST_F(CommandLayerTest, SetBooleanNeedsTheSetBitAndReadsOnce)
{
    SourceCap(kNkMAIDCapability_LiveViewState, kNkMAIDCapType_Boolean, kRead);
    Connect();
    EXPECT_FALSE(Control.StartLiveView());
    // The state is read once and the missing set bit then ends the attempt before any set command
    // is sent.
    EXPECT_EQ(Fake.CountCalls(kNkMAIDCommand_CapGet, kNkMAIDCapability_LiveViewState), 1);
    EXPECT_EQ(Fake.CountCalls(kNkMAIDCommand_CapSet, kNkMAIDCapability_LiveViewState), 0);

    // The wrong type fails the same way.
    SourceCap(kNkMAIDCapability_LiveViewState, kNkMAIDCapType_Integer, kRead | kSet);
    // The set bit is present now, so only the type can be the reason for the refusal.
    Reread();
    EXPECT_FALSE(Control.StartLiveView());
    EXPECT_EQ(Fake.CountCalls(kNkMAIDCommand_CapSet, kNkMAIDCapability_LiveViewState), 0);

    // No read bit is needed to switch.
    SourceCap(kNkMAIDCapability_LiveViewState, kNkMAIDCapType_Boolean, kSet);
    Reread();
    EXPECT_TRUE(Control.StartLiveView());
    EXPECT_EQ(Fake.Booleans[kNkMAIDCapability_LiveViewState], 1u);
    EXPECT_TRUE(Control.StopLiveView());
    EXPECT_EQ(Fake.Booleans[kNkMAIDCapability_LiveViewState], 0u);
}

TEST_F(CommandLayerTest, GettersGiveTheirFailureValues)
{
    // A camera without the capabilities, then with each of the wrong type,
    // then without the read bit.
    Connect();
    // The failure value depends on the getter: an empty string, 0 for the battery level and the
    // live view state, -1 for the two modes.
    auto expectFailureValues = [&] {
        EXPECT_EQ(Control.GetDeviceName(), QString());
        EXPECT_EQ(Control.GetBatteryLevel(), 0);
        EXPECT_EQ(Control.GetLiveViewState(), 0u);
        EXPECT_EQ(Control.GetLiveViewMode(), -1);
        EXPECT_EQ(Control.GetShootingMode(), -1);
    };
    // The fake holds values that differ from the failure values, so a getter that ignored the
    // capability list would be caught returning them.
    Fake.Strings[kNkMAIDCapability_Name] = "Fake camera";
    Fake.Integers[kNkMAIDCapability_BatteryLevel] = 50;
    Fake.Booleans[kNkMAIDCapability_LiveViewState] = 1;
    Fake.Booleans[kNkMAIDCapability_LiveViewMode] = 1;
    {
        SCOPED_TRACE("not listed");
        expectFailureValues();
    }
    // The read bit is set throughout this group, which leaves the type as the only thing wrong.
    SourceCap(kNkMAIDCapability_Name, kNkMAIDCapType_Integer, kRead);
    SourceCap(kNkMAIDCapability_BatteryLevel, kNkMAIDCapType_Boolean, kRead);
    SourceCap(kNkMAIDCapability_LiveViewState, kNkMAIDCapType_Integer, kRead);
    SourceCap(kNkMAIDCapability_LiveViewMode, kNkMAIDCapType_String, kRead);
    SourceCap(kNkMAIDCapability_ShootingMode, kNkMAIDCapType_Boolean, kRead);
    Reread();
    {
        SCOPED_TRACE("wrong types");
        expectFailureValues();
    }
    // Now each type is the right one and only the read bit is missing.
    SourceCap(kNkMAIDCapability_Name, kNkMAIDCapType_String, kSet);
    SourceCap(kNkMAIDCapability_BatteryLevel, kNkMAIDCapType_Integer, kSet);
    SourceCap(kNkMAIDCapability_LiveViewState, kNkMAIDCapType_Boolean, kSet);
    SourceCap(kNkMAIDCapability_LiveViewMode, kNkMAIDCapType_Boolean, kSet);
    SourceCap(kNkMAIDCapability_ShootingMode, kNkMAIDCapType_Enum, kSet | kElements);
    Reread();
    {
        SCOPED_TRACE("not readable");
        expectFailureValues();
    }
    // Three rounds of failing getters sent no read of the battery at all: the capability list is
    // checked before the module is called.
    EXPECT_EQ(Fake.CountCalls(kNkMAIDCommand_CapGet, kNkMAIDCapability_BatteryLevel), 0);

    // Readable: the values come through.
    SourceCap(kNkMAIDCapability_Name, kNkMAIDCapType_String, kRead);
    SourceCap(kNkMAIDCapability_BatteryLevel, kNkMAIDCapType_Integer, kRead);
    Reread();
    EXPECT_EQ(Control.GetDeviceName(), QStringLiteral("Fake camera"));
    EXPECT_EQ(Control.GetBatteryLevel(), 50);
    // A negative level is passed on as it is and not turned into the failure value 0.
    Fake.Integers[kNkMAIDCapability_BatteryLevel] = -1;
    EXPECT_EQ(Control.GetBatteryLevel(), -1);
}

TEST_F(CommandLayerTest, UnterminatedNameIsCutAtTheBuffer)
{
    SourceCap(kNkMAIDCapability_Name, kNkMAIDCapType_String, kRead);
    // Longer than the buffer, so no terminator fits into it. The getter has to stop at the
    // buffer's length instead of searching for the end.
    Fake.Strings[kNkMAIDCapability_Name] = std::string(400, 'x');
    Connect();
    EXPECT_EQ(Control.GetDeviceName(), QString(kNkMAIDStringLength, QLatin1Char('x')));
}

TEST_F(CommandLayerTest, BadShootingModeEnumerations)
{
    SourceCap(kNkMAIDCapability_ShootingMode, kNkMAIDCapType_Enum, kRead | kElements);
    Connect();
    struct Case
    {
        const char* Name;
        // Describes the enumeration the fake presents, including the ways in which its count and
        // element size may be untrue.
        CFakeEnum Enum;
        int32_t Expected;
    };
    // Sets the elements and the current index and leaves the other fields at their defaults, so
    // each block below spoils just the field it names.
    auto make = [](std::vector<uint32_t> elements, uint32_t current) {
        CFakeEnum e;
        e.Elements = std::move(elements);
        e.Current = current;
        return e;
    };
    std::vector<Case> cases;
    // The current entry is an index into the elements, not the value itself. Here index 3 happens
    // to hold 3; the last case tells the two apart, with index 2 of {7, 8, 9} giving 9.
    cases.push_back({"valid", make({0, 1, 2, 3, 4}, 3), 3});
    cases.push_back({"no elements", make({}, 0), -1});
    // Three elements have the indexes 0 to 2, so 3 is just outside.
    cases.push_back({"current past the end", make({0, 1, 2}, 3), -1});
    {
        CFakeEnum e = make({0, 1, 2}, 0);
        // The values are 32-bit; reading two-byte elements as such would go past the data.
        e.PhysicalBytes = 2;
        cases.push_back({"two-byte elements", e, -1});
    }
    {
        CFakeEnum e = make({0, 1, 2}, 0);
        e.ElementType = kNkMAIDArrayType_Byte;
        cases.push_back({"byte elements", e, -1});
    }
    {
        CFakeEnum e = make({0, 1, 2}, 0);
        // Must be turned down as a size, before memory for that many elements is requested or
        // filled.
        e.ReportedCount = 0xFFFFFFFF;
        cases.push_back({"absurd count", e, -1});
    }
    {
        // Index 50 lies inside the later count of 100 but outside the three elements there is room
        // for. Trusting the later count would read beyond the buffer.
        CFakeEnum e = make({7, 8, 9}, 50);
        e.CountAfterRead = 100;
        cases.push_back({"count grows while read", e, -1});
    }
    {
        // The opposite case: index 2 fits the first count of 3, but only one element is still
        // reported after the read.
        CFakeEnum e = make({7, 8, 9}, 2);
        e.CountAfterRead = 1;
        cases.push_back({"count shrinks while read", e, -1});
    }
    {
        // The count grows here too, but index 2 lies within the three elements really read, so the
        // value 9 is good and is not thrown away.
        CFakeEnum e = make({7, 8, 9}, 2);
        e.CountAfterRead = 100;
        cases.push_back({"count grows, current inside", e, 9});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The capability itself stays the same, so swapping the enumeration needs no Reread.
        Fake.ItemEnums[kNkMAIDCapability_ShootingMode] = c.Enum;
        EXPECT_EQ(Control.GetShootingMode(), c.Expected);
    }
}

TEST_F(CommandLayerTest, BadSourceLists)
{
    // Only the module is opened here, because selecting the source is the step under test.
    ASSERT_EQ(Control.OpenModuleWithEntryPoint(CFakeModule::EntryPoint()), ERROR_SUCCESS);
    // A reference into the fake: each change below applies to the next SelectSource. Every fault
    // is taken back before the next is set, so each error code belongs to one cause.
    CFakeEnum& sources = Fake.Enums[kNkMAIDCapability_Children];
    sources.ReportedCount = 0xFFFFFFFF;
    EXPECT_EQ(Control.SelectSource(), ERROR_NOT_ENOUGH_MEMORY);
    sources.ReportedCount = -1;
    sources.PhysicalBytes = 2;
    EXPECT_EQ(Control.SelectSource(), ERROR_BAD_COMMAND);
    sources.PhysicalBytes = 4;
    // The list becomes empty between the count and the elements, which is reported as no source
    // found and not as a bad answer.
    sources.CountAfterRead = 0;
    EXPECT_EQ(Control.SelectSource(), ERROR_NOT_FOUND);
    // A count that grows to 1000 during the read does no harm: the source that was really
    // delivered is still found and selected.
    sources.CountAfterRead = 1000;
    EXPECT_EQ(Control.SelectSource(), ERROR_SUCCESS);
    EXPECT_EQ(Control.m_ulSourceId, 1u);
    Fake.OpenFailIds = {1};
    // Releases the source selected above, so that the next SelectSource has to open it anew and
    // meets the failure.
    Control.ReleaseSource();
    EXPECT_EQ(Control.SelectSource(), ERROR_OPEN_FAILED);
    EXPECT_FALSE(Control.IsSourceSelected());
    // A children capability of the wrong type, or not readable.
    Fake.RemoveCap(kNkMAIDObjectType_Module, kNkMAIDCapability_Children);
    Fake.AddCap(kNkMAIDObjectType_Module, kNkMAIDCapability_Children, kNkMAIDCapType_Array, kRead);
    // Reread covers only the source, so the module's own list is read again directly.
    ASSERT_TRUE(ReadCapabilityList(Control.m_pRefMod, Control.m_pRefMod->m_caps));
    EXPECT_EQ(Control.SelectSource(), ERROR_BAD_COMMAND);
}

TEST_F(CommandLayerTest, BadArrays)
{
    SourceCap(kNkMAIDCapability_LiveViewImage, kNkMAIDCapType_Array, kRead | kElements);
    Connect();
    CMaidObject* source = Control.m_pRefSrc;
    // A reference, so each assignment to frame changes what the fake delivers next. The fields are
    // the announced element count, the size of one element and the count after the read, where -1
    // leaves the announced one.
    auto& frame = Fake.Arrays[kNkMAIDCapability_LiveViewImage];

    frame = {1000, 1, -1};
    MaidArray array{};
    ASSERT_TRUE(source->GetArray(kNkMAIDCapability_LiveViewImage, array));
    ASSERT_NE(array.pData, nullptr);
    EXPECT_EQ(array.ulElements, 1000u);
    // The last of the 1000 bytes, which shows that the buffer was filled to its end.
    EXPECT_EQ(static_cast<uint8_t*>(array.pData)[999], 0xAB);
    // After a successful GetArray the data belongs to the caller. It has to be freed before array
    // is reset for the next read, or the pointer would be lost.
    FreeArrayData(array);

    frame = {1000, 1, 10};  // fewer elements written than announced
    array = MaidArray{};
    ASSERT_TRUE(source->GetArray(kNkMAIDCapability_LiveViewImage, array));
    // The count is lowered to what was written, so a caller does not take the 990 unwritten
    // elements for data.
    EXPECT_EQ(array.ulElements, 10u);
    FreeArrayData(array);

    struct Case { const char* Name; CFakeModule::CFakeArray Array; };
    // The first size is about 4.3 * 10^12 bytes, which does not fit into 32 bits and would wrap to
    // a small number if multiplied there. The second announces 1000 elements and then claims 5000
    // in a buffer made for 1000.
    for (const Case& c : {Case{"absurd size", {0xFFFFFFFF, 1000, -1}},
                          Case{"grows while read", {1000, 1, 5000}}}) {
        SCOPED_TRACE(c.Name);
        frame = c.Array;
        array = MaidArray{};
        EXPECT_FALSE(source->GetArray(kNkMAIDCapability_LiveViewImage, array));
        // After a failure there is nothing for the caller to free, even when a buffer had been
        // allocated for the read.
        EXPECT_EQ(array.pData, nullptr);
    }

    // Without the element bit nothing is allocated.
    SourceCap(kNkMAIDCapability_LiveViewImage, kNkMAIDCapType_Array, kRead);
    Reread();
    frame = {1000, 1, -1};
    array = MaidArray{};
    EXPECT_FALSE(source->GetArray(kNkMAIDCapability_LiveViewImage, array));
    EXPECT_EQ(array.pData, nullptr);
    // Neither the absurd size nor the missing element bit reached an element read.
    EXPECT_EQ(Fake.CountCalls(kNkMAIDCommand_CapGetArray, kNkMAIDCapability_LiveViewImage), 3);
}

TEST_F(CommandLayerTest, BadCapabilityLists)
{
    // An absurd count: the module object is closed again and the open fails.
    Fake.CapCountOverride = 0xFFFFFFFF;
    EXPECT_EQ(Control.OpenModuleWithEntryPoint(CFakeModule::EntryPoint()), ERROR_BAD_COMMAND);
    EXPECT_EQ(Control.m_pRefMod, nullptr);
    // No object is left open in the module after the failed open.
    EXPECT_TRUE(Fake.Objects.empty());
    // A count that never matches the descriptions: -124 every time ends
    // after a bounded number of reads.
    Fake.CapCountOverride = 50;
    EXPECT_EQ(Control.OpenModuleWithEntryPoint(CFakeModule::EntryPoint()), ERROR_BAD_COMMAND);
    // The first read plus the permitted repeats. Without that bound, a module that always answers
    // "changed" would keep the control here for good.
    EXPECT_EQ(Fake.CountCalls(kNkMAIDCommand_GetCapInfo, 50), kMaxCapabilityListRereads + 1);
    Fake.CapCountOverride = 0;

    // -124 once on either command: read again from the count.
    for (int command : {3, 4}) {
        Fake.CapListChangedOnce = command;
        ASSERT_EQ(Control.OpenModuleWithEntryPoint(CFakeModule::EntryPoint()), ERROR_SUCCESS);
        // The finished list has exactly the fake's length, so the broken-off first attempt left no
        // entries behind.
        EXPECT_EQ(Control.m_pRefMod->m_caps.size(), Fake.Caps[kNkMAIDObjectType_Module].size());
    }
}

TEST_F(CommandLayerTest, WaitedCommandAnsweredWithOne)
{
    SourceCap(kNkMAIDCapability_BatteryLevel, kNkMAIDCapType_Integer, kRead);
    SourceCap(kNkMAIDCapability_Capture, kNkMAIDCapType_Process, kNkMAIDCapOperation_Start);
    Fake.Integers[kNkMAIDCapability_BatteryLevel] = 42;
    Connect();
    // From here on the module answers waited commands with Pending instead of NoError.
    Fake.AnswerWaited = kNkMAIDResult_Pending;
    int32_t level = 0;
    // A get needs its value, so this answer counts as a failure; a start has nothing to bring back
    // and is accepted below with the same answer.
    EXPECT_FALSE(CommandCapGet(Control.m_pRefSrc, kNkMAIDCapability_BatteryLevel, kNkMAIDDataType_IntegerPtr, &level));
    EXPECT_EQ(Control.GetBatteryLevel(), 0);
    EXPECT_TRUE(CommandCapStart(Control.m_pRefSrc, kNkMAIDCapability_Capture));
    EXPECT_EQ(Control.Capture(), ERROR_SUCCESS);
    // A start of a capability the source does not list is not sent at all.
    const int starts = Fake.CountCalls(kNkMAIDCommand_CapStart, kNkMAIDCapability_AutoFocus);
    EXPECT_EQ(Control.AutoFocus(), ERROR_BAD_COMMAND);
    EXPECT_EQ(Fake.CountCalls(kNkMAIDCommand_CapStart, kNkMAIDCapability_AutoFocus), starts);
    Fake.AnswerWaited = kNkMAIDResult_NoError;
    // The same read succeeds once the answer is NoError, so the answer alone caused the failure
    // above.
    EXPECT_EQ(Control.GetBatteryLevel(), 42);
}

TEST_F(CommandLayerTest, ExceptionInsideTheModuleEndsAtTheCall)
{
    SourceCap(kNkMAIDCapability_BatteryLevel, kNkMAIDCapType_Integer, kRead);
    Fake.Integers[kNkMAIDCapability_BatteryLevel] = 42;
    Connect();
    Fake.ThrowOnCommand = kNkMAIDCommand_CapGet;
    int32_t level = 0;
    // The exception is caught around the module call, and the result reads as NoError. The return
    // value therefore does not reveal it; the caller finds out by the completion that stays away.
    EXPECT_EQ(InvokeModule(Control.m_pRefSrc, kNkMAIDCommand_CapGet, kNkMAIDCapability_BatteryLevel,
                           kNkMAIDDataType_IntegerPtr, &level, nullptr, nullptr),
              kNkMAIDResult_NoError);
    // Its completion never comes: the read fails after the bound.
    EXPECT_EQ(Control.GetBatteryLevel(), 0);
    // Matches no command the test sends, so the throwing ends. The read after it shows that the
    // control still works after an exception and a wait that ran out.
    Fake.ThrowOnCommand = 0xFFFFFFFF;
    EXPECT_EQ(Control.GetBatteryLevel(), 42);
}

TEST_F(CommandLayerTest, ProgressKeepsAWaitGoing)
{
    SourceCap(kNkMAIDCapability_BatteryLevel, kNkMAIDCapType_Integer, kRead);
    Fake.Integers[kNkMAIDCapability_BatteryLevel] = 42;
    Connect();
    CEventCounter events(Control);
    // Shorter than the fixture's bound, so that the steps below take clearly longer than one wait
    // may last.
    SetCompletionTimeoutMs(100);
    // The completion comes only after many steps (far longer than the bound).
    Fake.CompleteAfterSteps = 40;
    EXPECT_EQ(Control.GetBatteryLevel(), 0);
    // The same, with progress reported at every step: the read succeeds.
    Fake.ProgressAtEveryStep = true;
    // Each progress report starts the bound afresh. The whole wait may then exceed 100 ms, as long
    // as no single gap between reports does.
    EXPECT_EQ(Control.GetBatteryLevel(), 42);
    EXPECT_GT(events.Progress, 0);
}

TEST_F(CommandLayerTest, ProgressDuringAWorkerWaitReachesTheOwnerThread)
{
    SourceCap(kNkMAIDCapability_BatteryLevel, kNkMAIDCapType_Integer, kRead);
    Connect();
    Fake.ProgressAtEveryStep = true;
    Fake.CompleteAfterSteps = 3;
    struct CProgressThread : CEventCounter
    {
        using CEventCounter::CEventCounter;
        void OnTransferProgress(uint32_t done, uint32_t total) override
        {
            // The base class still has to count, since the checks below use its Progress counter.
            CEventCounter::OnTransferProgress(done, total);
            Thread = QThread::currentThread();
            Done = done;
            Total = total;
        }
        QThread* Thread = nullptr;
        uint32_t Done = 0, Total = 0;
    } events(Control);
    // The level read is of no interest; the call is there to make progress reports arise while a
    // thread other than the owner waits.
    std::thread worker([&] { Control.GetBatteryLevel(); });
    worker.join();
    // Still zero although the worker has finished: its reports are queued for the owner's event
    // loop and not delivered on the worker.
    EXPECT_EQ(events.Progress, 0);
    // Delivers the queued reports on this thread.
    QCoreApplication::processEvents();
    EXPECT_GT(events.Progress, 0);
    EXPECT_EQ(events.Thread, QThread::currentThread());
    // Done and Total hold the last report delivered, 1 of 2, so the figures survive the way
    // through the queue.
    EXPECT_EQ(events.Done, 1u);
    EXPECT_EQ(events.Total, 2u);
}

TEST_F(CommandLayerTest, ModuleCallsFromTwoThreadsNeverOverlap)
{
    SourceCap(kNkMAIDCapability_BatteryLevel, kNkMAIDCapType_Integer, kRead);
    SourceCap(kNkMAIDCapability_LiveViewState, kNkMAIDCapType_Boolean, kRead | kSet);
    Fake.Integers[kNkMAIDCapability_BatteryLevel] = 42;
    Connect();
    // Atomic because both loops count their failures in it.
    std::atomic<int> wrong{0};
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i)
            if (Control.GetBatteryLevel() != 42)
                ++wrong;
    });
    // The two loops use different commands, a read on the worker and switching on this thread, so
    // an answer that reached the wrong caller would show up as a failure too.
    for (int i = 0; i < 50; ++i)
        if (!Control.StartLiveView())
            ++wrong;
    worker.join();
    EXPECT_EQ(wrong, 0);
    // The fake sets this when it is entered while another thread is still inside it.
    EXPECT_FALSE(Fake.ConcurrentEntry);
}

TEST_F(CommandLayerTest, EventsKeepTheTreeConsistent)
{
    SourceCap(kNkMAIDCapability_BatteryLevel, kNkMAIDCapType_Integer, kRead);
    CEventCounter events(Control);
    Connect();
    // Connecting already acknowledged something, so the check below compares with this count
    // instead of with zero.
    const size_t acknowledged = size_t(Fake.CountCalls(kNkMAIDCommand_Acknowledge, 0));

    // A module calling back on its own, outside any call of the program: a
    // new source is opened and acknowledged, a known one not opened twice.
    Fake.RaiseEvent(kNkMAIDObjectType_Module, 0, kNkMAIDEvent_AddChild, 2);
    Fake.RaiseEvent(kNkMAIDObjectType_Module, 0, kNkMAIDEvent_AddChild, 1);
    // Sources 1 and 2. The second announcement of source 1 added neither a child nor an
    // acknowledgement.
    EXPECT_EQ(Control.m_pRefMod->m_children.size(), 2u);
    EXPECT_EQ(size_t(Fake.CountCalls(kNkMAIDCommand_Acknowledge, 0)), acknowledged + 1);

    // An item announced during a command is opened once that command is over.
    Fake.EventsAtNextStep.push_back({kNkMAIDObjectType_Source, 1, kNkMAIDEvent_AddChild, 77});
    // The battery level does not matter here; the call gives the fake the step at which it raises
    // the queued event. The removal below works the same way.
    Control.GetBatteryLevel();
    EXPECT_NE(FindChild(Control.m_pRefSrc, 77), nullptr);
    Fake.EventsAtNextStep.push_back({kNkMAIDObjectType_Source, 1, kNkMAIDEvent_RemoveChild, 77});
    Control.GetBatteryLevel();
    EXPECT_EQ(FindChild(Control.m_pRefSrc, 77), nullptr);

    // The other source goes away: the view hears of it; the selected source stays.
    Fake.RaiseEvent(kNkMAIDObjectType_Module, 0, kNkMAIDEvent_RemoveChild, 2);
    EXPECT_EQ(events.SourceRemoved, 1);
    EXPECT_TRUE(Control.IsSourceSelected());
    EXPECT_EQ(Control.m_pRefMod->m_children.size(), 1u);

    // Callbacks with references that are no wrapper, or no record, change nothing.
    int notAWrapper = 0;
    OnModuleEvent(nullptr, kNkMAIDEvent_RemoveChild, 1);
    OnModuleEvent(&notAWrapper, kNkMAIDEvent_RemoveChild, 1);
    OnSourceEvent(&notAWrapper, kNkMAIDEvent_AddChild, 5);
    OnCompletion(nullptr, 7, 0, 0, nullptr, nullptr, 0);
    OnCompletion(nullptr, 7, 0, 0, nullptr, &notAWrapper, 0);
    EXPECT_EQ(OnUIRequest(nullptr, nullptr), kNkMAIDAnswer_None);
    // Still the single removal from above: the calls with foreign references reached neither the
    // receiver nor the tree.
    EXPECT_EQ(events.SourceRemoved, 1);
    EXPECT_TRUE(Control.IsSourceSelected());
}

// Needs no fixture, since OnUIRequest is called directly with no object and takes its answer from
// standard input.
TEST(UserQuestionTest, AnswersFromStandardInput)
{
    struct Case
    {
        uint32_t Type;
        const char* Input;
        uint16_t Expected;
    };
    // Words that do not fit the question are skipped: in "ok maybe yes" only "yes" answers a
    // yes/no question. Upper and lower case are alike, and a first letter is enough. When the
    // input ends without an answer, the result is Cancel if the question offers it and None
    // otherwise. An unknown type such as 7 gives None whatever is typed.
    const Case cases[] = {
        {kNkMAIDUIRequestType_Ok, "x Ok", kNkMAIDAnswer_Ok},
        {kNkMAIDUIRequestType_Ok, "cancel", kNkMAIDAnswer_None},
        {kNkMAIDUIRequestType_OkCancel, "maybe c", kNkMAIDAnswer_Cancel},
        {kNkMAIDUIRequestType_YesNo, "ok maybe yes", kNkMAIDAnswer_Yes},
        {kNkMAIDUIRequestType_YesNo, "", kNkMAIDAnswer_None},
        {kNkMAIDUIRequestType_YesNoCancel, "N", kNkMAIDAnswer_No},
        {kNkMAIDUIRequestType_YesNoCancel, "", kNkMAIDAnswer_Cancel},
        {kNkMAIDUIRequestType_OkCancel, "", kNkMAIDAnswer_Cancel},
        {7, "yes", kNkMAIDAnswer_None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("type %1, input \"%2\"").arg(c.Type).arg(QLatin1String(c.Input)).toStdString());
        QTemporaryFile input;
        ASSERT_TRUE(input.open());
        input.write(c.Input);
        // The text has to be in the file before freopen opens it by name; unflushed, the reader
        // could find it empty.
        input.flush();
        ASSERT_NE(std::freopen(QFile::encodeName(input.fileName()).constData(), "r", stdin), nullptr);
        MaidUIRequest request{};
        request.ulType = c.Type;
        request.lpPrompt = "Question";
        EXPECT_EQ(OnUIRequest(nullptr, &request), c.Expected);
    }
    // Moves standard input away from the last temporary file, which is gone by now, so a later
    // read meets the end of input at once.
    ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
}

} // namespace
