// The simulated camera module driven through the raw module contract: loaded
// by path from the build's module folder, reset before each test.

#include "base/AppSettings.h"
#include "MaidInterface.h"
#include "sim/SimCameraControl.h"

#include <FreeImage.h>
#include <dlfcn.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// One open object as the test sees it, with what its callbacks received.
struct SObject
{
    // Filled in by the module when the object is opened. A non-null pModuleObject in it also
    // serves the tests as the mark of an open object.
    MaidObject record{};
    // Event code and its data word, in order of arrival, so back() is the latest.
    std::vector<std::pair<uint32_t, uintptr_t>> events;
    std::vector<std::pair<uint32_t, uint32_t>> progress;  // done, total
};

// One delivery, copied out during the callback. The info bytes are a MaidFileInfo or a
// MaidRasterInfo, depending on the kind word they hold.
struct SBlock
{
    std::vector<uint8_t> info;
    std::vector<uint8_t> bytes;
};

// Collects what OnData receives. The answer is returned for each block, so a test sets it to an
// error beforehand to refuse the delivery.
struct STransfer
{
    std::vector<SBlock> blocks;
    int32_t answer = kNkMAIDResult_NoError;
};

// Counts completions instead of flagging them, so that one arriving twice is noticed as well as
// one that never comes.
struct SCompletion
{
    int count = 0;
    int32_t result = 0;
};

// The reference is the SCompletion given with the command, usually a local of the caller, so it
// has to outlive the wait for the completion.
void OnCompletion(MaidObject*, uint32_t, uint32_t, uint32_t, void*, void* ref, int32_t result)
{
    auto* completion = static_cast<SCompletion*>(ref);
    completion->result = result;
    ++completion->count;
}

// The reference is the SObject that RegisterEvents passed, so events are stored with the object
// they were registered for.
void OnEvent(void* ref, uint32_t event, uintptr_t data)
{
    static_cast<SObject*>(ref)->events.emplace_back(event, data);
}

void OnProgress(uint32_t, uint32_t, void* ref, uint32_t done, uint32_t total)
{
    static_cast<SObject*>(ref)->progress.emplace_back(done, total);
}

// Copies one block into the STransfer behind ref. The kind word is read by offset first, because
// it decides which record info points to and how the byte count is found: files state it directly,
// rasters need rows times row bytes. For example, 8 rows of 960 bytes make 7680.
int32_t OnData(void* ref, void* info, void* bytes)
{
    auto* transfer = static_cast<STransfer*>(ref);
    SBlock block;
    const uint32_t kind = MaidInfoWord(info, kNkMAIDInfoOffset_Kind);
    size_t length;
    if (kind & kNkMAIDDataKind_File) {
        block.info.assign(static_cast<uint8_t*>(info), static_cast<uint8_t*>(info) + sizeof(MaidFileInfo));
        length = MaidInfoWord(info, kNkMAIDInfoOffset_FileBlockLength);
    } else {
        block.info.assign(static_cast<uint8_t*>(info), static_cast<uint8_t*>(info) + sizeof(MaidRasterInfo));
        // Widened before the multiplication, so the product is not computed in 32 bits.
        length = size_t(MaidInfoWord(info, kNkMAIDInfoOffset_RasterRowsInBlock)) *
                 MaidInfoWord(info, kNkMAIDInfoOffset_RasterRowBytes);
    }
    // Copied before returning, so the collected blocks do not depend on how long the module keeps
    // its buffer.
    block.bytes.assign(static_cast<uint8_t*>(bytes), static_cast<uint8_t*>(bytes) + length);
    transfer->blocks.push_back(std::move(block));
    return transfer->answer;
}

// Starts at a value other than the type 3 the test asks for, so a request that never arrives is
// noticed.
uint32_t g_uiRequestType = 99;
std::string g_uiPrompt;
uint16_t OnUIRequest(void*, void* request)
{
    const auto* r = static_cast<const MaidUIRequest*>(request);
    g_uiRequestType = r->ulType;
    // A null prompt becomes an empty text, since a std::string must not be assigned from a null
    // pointer.
    g_uiPrompt = r->lpPrompt ? r->lpPrompt : "";
    // CommandFaults reads this answer back through the LastAnswer control.
    return kNkMAIDAnswer_No;
}

// Decodes an image from memory; null when it cannot be decoded.
struct SDecoded
{
    // Owned and unloaded by the destructor, so an SDecoded must not be copied. Decode hands it out
    // in a unique_ptr for that reason.
    FIBITMAP* dib = nullptr;
    FREE_IMAGE_FORMAT format = FIF_UNKNOWN;
    ~SDecoded()
    {
        if (dib)
            FreeImage_Unload(dib);
    }
};

// Detects the format from the content, then loads with it. A known format does not promise a
// bitmap: damaged data can leave dib null, so callers check both.
std::unique_ptr<SDecoded> Decode(const uint8_t* bytes, size_t size)
{
    auto decoded = std::make_unique<SDecoded>();
    // The stream reads straight from the caller's buffer, which must stay alive until the stream
    // is closed. The cast only satisfies the parameter type.
    FIMEMORY* memory = FreeImage_OpenMemory(const_cast<BYTE*>(bytes), static_cast<DWORD>(size));
    decoded->format = FreeImage_GetFileTypeFromMemory(memory, 0);
    if (decoded->format != FIF_UNKNOWN)
        decoded->dib = FreeImage_LoadFromMemory(decoded->format, memory, 0);
    // The loaded bitmap has its own storage and stays valid after the stream is closed.
    FreeImage_CloseMemory(memory);
    return decoded;
}

// Loads the module for each test and wraps its entry point. The usual path is OpenSource, Release
// for a new item, Transfer for its data, then Close from the innermost object outwards. Raw is a
// bare command, Call adds a completion and steps until it arrives, and Step lets the module do its
// deferred work. m_control steers the simulation from outside the contract: with a value it sets a
// key, with null it asks for a number.
class SimModuleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string path = CAppSettings::GetAppFolder().toStdString() + "/mod/Type0006.md3";
        // RTLD_NOW resolves all symbols here, so a missing one fails the load and not some later
        // call. RTLD_LOCAL keeps the module's symbols out of the test program's lookup.
        m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_library, nullptr) << dlerror();
        // dlsym gives null for a name the module does not export; the assertions below stop the
        // setup then.
        m_entry = reinterpret_cast<MAIDEntryPointProc>(dlsym(m_library, MAID_ENTRY_POINT_NAME));
        m_control = reinterpret_cast<SimCameraControlProc>(dlsym(m_library, SIM_CAMERA_CONTROL_NAME));
        ASSERT_NE(m_entry, nullptr);
        ASSERT_NE(m_control, nullptr);
        // Reset goes first, so that the settings below start from a known state.
        ASSERT_EQ(m_control("Reset", "1"), 0);
        // Fast and small, so that the tests do not wait on the simulation.
        Control("CaptureDelayMs", "0");
        Control("LiveViewFps", "0");
        Control("BatteryDrainSeconds", "0");
        Control("PictureWidth", "320");
        Control("PictureHeight", "200");
        FreeImage_Initialise(FALSE);
    }

    // Also runs when an assertion in SetUp failed, which is why the library and control pointers
    // are tested before use.
    void TearDown() override
    {
        // A test that closed the module itself must set pModuleObject to null, or the module would
        // be closed a second time here. A source still open is closed along with the module.
        if (m_module.record.pModuleObject)
            m_entry(&m_module.record, kNkMAIDCommand_Close, 0, 0, nullptr, nullptr, nullptr);
        if (m_control) {
            // Asked after the close, so any object that survived it fails the test even if the
            // test body passed.
            EXPECT_EQ(m_control("OpenObjects", nullptr), 0) << "objects left open";
        }
        // Must follow the last use of m_entry and m_control, since both point into the library.
        if (m_library)
            dlclose(m_library);
        FreeImage_DeInitialise();
    }

    // The assertion leaves only this helper: a refused key fails the test, but the test body
    // carries on. The same holds for the other helpers that use ASSERT.
    void Control(const char* key, const char* value) { ASSERT_EQ(m_control(key, value), 0) << key; }

    // Sends a command with no completion and no stepping. It suits Async and Close, and lets a
    // test address an object that is already closed.
    int32_t Raw(SObject& object, uint32_t command, uint32_t param, uint32_t type, void* data)
    {
        return m_entry(&object.record, command, param, type, data, nullptr, nullptr);
    }

    // Async is where the module gets to run: outstanding completions and queued events are
    // delivered from inside this call.
    void Step(SObject& object)
    {
        EXPECT_EQ(Raw(object, kNkMAIDCommand_Async, 0, 0, nullptr), kNkMAIDResult_NoError);
    }

    // A command with a completion, stepped until the completion came (at
    // most maxSteps steps); returns the command's own result.
    int32_t Call(SObject& object, uint32_t command, uint32_t param, uint32_t type, void* data,
                 SCompletion& completion, int maxSteps = 5000)
    {
        // The completion may already run inside this call, as it does for a refused command; the
        // loop below then does nothing.
        const int32_t result =
            m_entry(&object.record, command, param, type, data, &OnCompletion, &completion);
        // With the default of 5000 steps and 200 microseconds of sleep after each, a missing
        // completion is given up after at least one second.
        for (int i = 0; i < maxSteps && completion.count == 0; ++i) {
            Step(object);
            // Checked again so that no sleep follows the step that brought the completion.
            if (completion.count == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return result;
    }

    // Demands exactly one completion. It returns the command's own result and not the
    // completion's; where the two may differ, use the overload that takes an SCompletion.
    int32_t Call(SObject& object, uint32_t command, uint32_t param, uint32_t type, void* data)
    {
        SCompletion completion;
        const int32_t result = Call(object, command, param, type, data, completion);
        EXPECT_EQ(completion.count, 1) << "command " << command << " completed " << completion.count << " times";
        return result;
    }

    // Reads the count, then asks for that many records. The set may change between the two
    // commands, and the module then answers CapListChanged; reading starts over from the count,
    // because an array of the old size may no longer fit.
    std::vector<MaidCapInfo> ReadCaps(SObject& object)
    {
        for (;;) {
            uint32_t count = 0;
            int32_t r = Call(object, kNkMAIDCommand_GetCapCount, 0, kNkMAIDDataType_UnsignedPtr, &count);
            if (r == kNkMAIDResult_CapListChanged)
                continue;
            EXPECT_EQ(r, kNkMAIDResult_NoError);
            std::vector<MaidCapInfo> caps(count);
            // The parameter tells the module how many records the array has room for.
            r = Call(object, kNkMAIDCommand_GetCapInfo, count, kNkMAIDDataType_CapInfoPtr, caps.data());
            if (r == kNkMAIDResult_CapListChanged)
                continue;
            EXPECT_EQ(r, kNkMAIDResult_NoError);
            return caps;
        }
    }

    // The result points into caps, so the vector must outlive it. Null means the capability is not
    // listed.
    static const MaidCapInfo* FindCap(const std::vector<MaidCapInfo>& caps, uint32_t id)
    {
        for (const MaidCapInfo& cap : caps) {
            if (cap.ulCapability == id)
                return &cap;
        }
        return nullptr;
    }

    // Hands the module the address of object as the reference for both callbacks, so the SObject
    // must stay where it is while it is registered.
    void RegisterEvents(SObject& object)
    {
        // Callbacks of all signatures are passed as a MaidProc; the capability being set tells
        // which signature applies.
        MaidCallback callback{reinterpret_cast<MaidProc>(&OnEvent), &object};
        ASSERT_EQ(Call(object, kNkMAIDCommand_CapSet, kNkMAIDCapability_EventProc, kNkMAIDDataType_CallbackPtr,
                       &callback),
                  kNkMAIDResult_NoError);
        MaidCallback progress{reinterpret_cast<MaidProc>(&OnProgress), &object};
        ASSERT_EQ(Call(object, kNkMAIDCommand_CapSet, kNkMAIDCapability_ProgressProc,
                       kNkMAIDDataType_CallbackPtr, &progress),
                  kNkMAIDResult_NoError);
    }

    // Takes two commands: CapGet fills in the element count and size, then CapGetArray writes the
    // identifiers to the buffer put in pData.
    std::vector<uint32_t> Children(SObject& object)
    {
        MaidEnum e{};
        EXPECT_EQ(Call(object, kNkMAIDCommand_CapGet, kNkMAIDCapability_Children, kNkMAIDDataType_EnumPtr, &e),
                  kNkMAIDResult_NoError);
        // The identifiers are read into a vector of uint32_t, which is right only for 4-byte
        // elements.
        EXPECT_EQ(e.wPhysicalBytes, 4u);
        std::vector<uint32_t> ids(e.ulElements);
        e.pData = ids.data();
        // An empty list needs no second command, and an empty vector has no buffer to offer.
        if (!ids.empty()) {
            EXPECT_EQ(Call(object, kNkMAIDCommand_CapGetArray, kNkMAIDCapability_Children,
                           kNkMAIDDataType_EnumPtr, &e),
                      kNkMAIDResult_NoError);
            // The second command may report a different count, and its answer is the one kept.
            ids.resize(e.ulElements);
        }
        return ids;
    }

    // The module object has no parent, so the open is sent to a null object. Events are registered
    // at once, which SourceRemoval needs to hear of a source going away.
    void OpenModule()
    {
        ASSERT_EQ(m_entry(nullptr, kNkMAIDCommand_Open, 0, kNkMAIDDataType_ObjectPtr, &m_module.record, nullptr,
                          nullptr),
                  kNkMAIDResult_NoError);
        ASSERT_EQ(m_module.record.ulType, uint32_t(kNkMAIDObjectType_Module));
        RegisterEvents(m_module);
    }

    // Opens a child the way the program does: open, then acknowledge it.
    void OpenChild(SObject& parent, uint32_t id, SObject& child)
    {
        ASSERT_EQ(m_entry(&parent.record, kNkMAIDCommand_Open, id, kNkMAIDDataType_ObjectPtr, &child.record,
                          nullptr, nullptr),
                  kNkMAIDResult_NoError);
        // The record must carry the identifier that was asked for.
        ASSERT_EQ(child.record.ulID, id);
        RegisterEvents(child);
    }

    // Split in two so that a test can change settings or read the module's capabilities before the
    // source is opened.
    void OpenSource()
    {
        OpenModule();
        OpenFirstSource();
    }

    // Expects exactly one source. A test with several cameras opens them with OpenChild instead.
    void OpenFirstSource()
    {
        const std::vector<uint32_t> sources = Children(m_module);
        ASSERT_EQ(sources.size(), 1u);
        OpenChild(m_module, sources[0], m_source);
        ASSERT_EQ(m_source.record.ulType, uint32_t(kNkMAIDObjectType_Source));
        EXPECT_EQ(Call(m_source, kNkMAIDCommand_Acknowledge, 0, 0, nullptr), kNkMAIDResult_NoError);
    }

    // Releases the shutter and steps the source until the new item is
    // announced; returns its identifier (0 when none came).
    uint32_t Release(uint32_t capability = kNkMAIDCapability_Capture)
    {
        // There are two stages: the release command completes first, and the new item is announced
        // by an AddChild event on the source after that.
        SCompletion completion;
        const int32_t r = Call(m_source, kNkMAIDCommand_CapStart, capability, 0, nullptr, completion);
        EXPECT_TRUE(r == kNkMAIDResult_NoError || r == kNkMAIDResult_Pending) << r;
        EXPECT_EQ(completion.count, 1);
        EXPECT_EQ(completion.result, kNkMAIDResult_NoError);
        // Counted after the completion, so only an event from a later step is taken as the new
        // item.
        const size_t before = m_source.events.size();
        // No sleep is needed between the steps, because SetUp sets the capture delay to 0.
        for (int i = 0; i < 100 && m_source.events.size() == before; ++i)
            Step(m_source);
        if (m_source.events.size() == before)
            return 0;
        EXPECT_EQ(m_source.events.back().first, uint32_t(kNkMAIDEvent_AddChild));
        return static_cast<uint32_t>(m_source.events.back().second);
    }

    // Opens the item and its data object and runs the delivery.
    int32_t Transfer(uint32_t itemId, STransfer& transfer, SObject& item, SObject& data)
    {
        // Leaves item and data open on return; the caller closes data first, then item. Both must
        // stay in place meanwhile, as their addresses are registered for events.
        OpenChild(m_source, itemId, item);
        uint32_t dataObjects = 0;
        EXPECT_EQ(Call(item, kNkMAIDCommand_CapGet, kNkMAIDCapability_DataObjects, kNkMAIDDataType_UnsignedPtr,
                       &dataObjects),
                  kNkMAIDResult_NoError);
        EXPECT_EQ(dataObjects, 1u);
        // The item reports a single data object, and its identifier is 1.
        OpenChild(item, 1, data);
        // Set before Acquire starts, since the blocks are delivered to this callback while the
        // start is being stepped.
        MaidCallback callback{reinterpret_cast<MaidProc>(&OnData), &transfer};
        EXPECT_EQ(Call(data, kNkMAIDCommand_CapSet, kNkMAIDCapability_DataProc, kNkMAIDDataType_CallbackPtr,
                       &callback),
                  kNkMAIDResult_NoError);
        SCompletion completion;
        // The start itself may succeed while the delivery fails, so the outcome is taken from the
        // completion. A refused block or a removed source shows only there.
        const int32_t r = Call(data, kNkMAIDCommand_CapStart, kNkMAIDCapability_Acquire, 0, nullptr, completion);
        EXPECT_TRUE(r == kNkMAIDResult_NoError || r == kNkMAIDResult_Pending) << r;
        EXPECT_EQ(completion.count, 1);
        // Unregistered before returning, so that the module is not left with a pointer to the
        // caller's transfer. This has to work even after the source was removed.
        EXPECT_EQ(Call(data, kNkMAIDCommand_CapSet, kNkMAIDCapability_DataProc, kNkMAIDDataType_Null, nullptr),
                  kNkMAIDResult_NoError);
        return completion.result;
    }

    // Children are closed before their parents. Closing does not touch pModuleObject here, so a
    // test that closes the module clears it by hand.
    void Close(SObject& object) { EXPECT_EQ(Raw(object, kNkMAIDCommand_Close, 0, 0, nullptr), 0); }

    // One live view frame: read, then its bytes.
    int32_t ReadFrame(std::vector<uint8_t>& frame)
    {
        // The first command reports the frame's size, the second writes it into the buffer. If the
        // first fails, for instance with live view off, frame is left as it was.
        MaidArray array{};
        int32_t r = Call(m_source, kNkMAIDCommand_CapGet, kNkMAIDCapability_LiveViewImage, kNkMAIDDataType_ArrayPtr,
                         &array);
        if (r != kNkMAIDResult_NoError)
            return r;
        EXPECT_EQ(array.wPhysicalBytes, 1u);
        frame.assign(size_t(array.ulElements) * array.wPhysicalBytes, 0);
        array.pData = frame.data();
        r = Call(m_source, kNkMAIDCommand_CapGetArray, kNkMAIDCapability_LiveViewImage, kNkMAIDDataType_ArrayPtr,
                 &array);
        // The second command must deliver the same frame size as the first, because the buffer was
        // sized by it.
        EXPECT_EQ(size_t(array.ulElements), frame.size());
        return r;
    }

    void SetLiveView(bool on)
    {
        // The state is passed by value in the data pointer, not as the address of a boolean.
        ASSERT_EQ(Call(m_source, kNkMAIDCommand_CapSet, kNkMAIDCapability_LiveViewState, kNkMAIDDataType_Boolean,
                       MAID_BOOLEAN_DATA(on)),
                  kNkMAIDResult_NoError);
    }

    void* m_library = nullptr;
    MAIDEntryPointProc m_entry = nullptr;
    SimCameraControlProc m_control = nullptr;
    // Members, not locals, so that TearDown can close the module after a test has stopped early.
    SObject m_module;
    SObject m_source;
};

TEST_F(SimModuleTest, ModuleListsOneSourceWhoseCapabilitiesAnswer)
{
    OpenModule();
    const std::vector<MaidCapInfo> moduleCaps = ReadCaps(m_module);
    for (uint32_t id : {0x2u, 0x3u, 0x5u, 0x7u, 0x8101u})
        EXPECT_NE(FindCap(moduleCaps, id), nullptr) << std::hex << id;
    const MaidCapInfo* ready = FindCap(moduleCaps, kNkMAIDCapability_ClientReady);
    ASSERT_NE(ready, nullptr);
    EXPECT_EQ(ready->ulType, uint32_t(kNkMAIDCapType_Boolean));
    EXPECT_TRUE(ready->ulOperations & kNkMAIDCapOperation_Set);
    EXPECT_EQ(Call(m_module, kNkMAIDCommand_CapSet, kNkMAIDCapability_ClientReady, kNkMAIDDataType_Boolean,
                   MAID_BOOLEAN_DATA(1)),
              kNkMAIDResult_NoError);
    EXPECT_EQ(m_control("ClientReady", nullptr), 1);
    EXPECT_EQ(FindCap(moduleCaps, kNkMAIDCapability_Children)->ulType, uint32_t(kNkMAIDCapType_Enum));

    // Set while the module is open but the source is not; the source must still report mode 3 and
    // battery 57 below.
    Control("ShootingMode", "3");
    Control("Battery", "57");
    OpenFirstSource();
    // The module and its one source.
    EXPECT_EQ(m_control("OpenObjects", nullptr), 2);

    const std::vector<MaidCapInfo> caps = ReadCaps(m_source);
    struct SExpected
    {
        uint32_t id, type, operations;
    };
    // Lists the operations a capability must at least offer. The comparison is masked with them,
    // so extra operations do not fail the test.
    const SExpected table[] = {
        {0x9, kNkMAIDCapType_String, kNkMAIDCapOperation_Get},
        {0x31, kNkMAIDCapType_Integer, kNkMAIDCapOperation_Get},
        {0x818D, kNkMAIDCapType_Enum, kNkMAIDCapOperation_Get | kNkMAIDCapOperation_GetArray},
        {0x823C, kNkMAIDCapType_Boolean, kNkMAIDCapOperation_Get | kNkMAIDCapOperation_Set},
        {0x823E, kNkMAIDCapType_Boolean, kNkMAIDCapOperation_Get | kNkMAIDCapOperation_Set},
        {0x8247, kNkMAIDCapType_Array, kNkMAIDCapOperation_Get | kNkMAIDCapOperation_GetArray},
        {0x7, kNkMAIDCapType_Enum, kNkMAIDCapOperation_Get | kNkMAIDCapOperation_GetArray},
        {0x11, kNkMAIDCapType_Process, kNkMAIDCapOperation_Start},
        {0x1E, kNkMAIDCapType_Process, kNkMAIDCapOperation_Start},
        {0x8225, kNkMAIDCapType_Process, kNkMAIDCapOperation_Start},
        {0x2, kNkMAIDCapType_Callback, kNkMAIDCapOperation_Set},
        {0x3, kNkMAIDCapType_Callback, kNkMAIDCapOperation_Set},
    };
    for (const SExpected& expected : table) {
        const MaidCapInfo* cap = FindCap(caps, expected.id);
        ASSERT_NE(cap, nullptr) << std::hex << expected.id;
        EXPECT_EQ(cap->ulType, expected.type) << std::hex << expected.id;
        EXPECT_EQ(cap->ulOperations & expected.operations, expected.operations) << std::hex << expected.id;
    }

    // Starts with another text, so a call that writes nothing is caught by the comparison.
    char name[kNkMAIDStringLength] = "x";
    EXPECT_EQ(Call(m_source, kNkMAIDCommand_CapGet, 0x9, kNkMAIDDataType_StringPtr, name), 0);
    EXPECT_STREQ(name, "Simulated D800");

    // Battery: a percentage, then mains power.
    int32_t battery = 0;
    EXPECT_EQ(Call(m_source, kNkMAIDCommand_CapGet, 0x31, kNkMAIDDataType_IntegerPtr, &battery), 0);
    EXPECT_EQ(battery, 57);
    Control("Battery", "mains");
    EXPECT_EQ(Call(m_source, kNkMAIDCommand_CapGet, 0x31, kNkMAIDDataType_IntegerPtr, &battery), 0);
    // Mains power is reported as a negative level, so a reader must not take the value for a
    // percentage without checking its sign.
    EXPECT_LT(battery, 0);

    // Shooting mode: five 4-byte elements of type 2, the current one 3.
    MaidEnum mode{};
    EXPECT_EQ(Call(m_source, kNkMAIDCommand_CapGet, 0x818D, kNkMAIDDataType_EnumPtr, &mode), 0);
    EXPECT_EQ(mode.ulElementType, 2u);
    EXPECT_EQ(mode.ulElements, 5u);
    EXPECT_EQ(mode.wPhysicalBytes, 4u);
    // Filled with 99, which is not a mode, so an element the module did not write is noticed.
    std::vector<uint32_t> modes(mode.ulElements, 99);
    mode.pData = modes.data();
    EXPECT_EQ(Call(m_source, kNkMAIDCommand_CapGetArray, 0x818D, kNkMAIDDataType_EnumPtr, &mode), 0);
    EXPECT_EQ(modes, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    // ulCurrent is an index into the elements and not a value. Here both happen to be 3, since the
    // elements are 0 to 4.
    EXPECT_EQ(modes[mode.ulCurrent], 3u);

    // Booleans: read as unsigned, probed with type 3 and no data, set by value.
    uint32_t state = 7;
    EXPECT_EQ(Call(m_source, kNkMAIDCommand_CapGet, 0x823C, kNkMAIDDataType_UnsignedPtr, &state), 0);
    EXPECT_EQ(state, 1u);
    // With no place for a value, only the answer counts: it tells that the capability can be read.
    EXPECT_EQ(Call(m_source, kNkMAIDCommand_CapGet, 0x823E, kNkMAIDDataType_Boolean, nullptr), 0);
    SetLiveView(true);
    EXPECT_EQ(Call(m_source, kNkMAIDCommand_CapGet, 0x823E, kNkMAIDDataType_UnsignedPtr, &state), 0);
    EXPECT_EQ(state, 1u);
    SetLiveView(false);
    EXPECT_EQ(Call(m_source, kNkMAIDCommand_CapGet, 0x823E, kNkMAIDDataType_UnsignedPtr, &state), 0);
    EXPECT_EQ(state, 0u);

    // Wrong data types and unknown capabilities are refused, and their
    // completion comes before the call returns.
    SCompletion refused;
    // Calls the entry point directly, because Call would step the module and hide a completion
    // that came late.
    EXPECT_EQ(m_entry(&m_source.record, kNkMAIDCommand_CapGet, 0x31, kNkMAIDDataType_StringPtr, name,
                      &OnCompletion, &refused),
              kNkMAIDResult_InvalidParameter);
    EXPECT_EQ(refused.count, 1);
    EXPECT_EQ(Call(m_source, kNkMAIDCommand_CapGet, 0x1234, kNkMAIDDataType_UnsignedPtr, &state),
              kNkMAIDResult_NotSupported);

    Close(m_source);
    Close(m_module);
    // Tells TearDown that the module is already closed.
    m_module.record.pModuleObject = nullptr;
    EXPECT_EQ(m_control("OpenObjects", nullptr), 0);
}

TEST_F(SimModuleTest, ReleaseDeliversTheItemsFilesInBlocksThenRemovesIt)
{
    Control("Jpeg", "1");
    // Small enough that the two files arrive in more than two blocks.
    Control("BlockSize", "8192");
    OpenSource();

    const uint32_t itemId = Release();
    ASSERT_NE(itemId, 0u);
    // The top 8 bits are masked off, so an identifier such as 0x01000001 would give shot 1.
    EXPECT_EQ(itemId & 0x00FFFFFF, 1u) << "the low 24 bits number the shot";
    EXPECT_EQ(Children(m_source), std::vector<uint32_t>{itemId});

    STransfer transfer;
    SObject item, data;
    EXPECT_EQ(Transfer(itemId, transfer, item, data), kNkMAIDResult_NoError);

    // Reassemble the files from the blocks: a NEF, then a JPEG of the same shot.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> files;
    uint32_t currentTotal = 0;
    for (const SBlock& block : transfer.blocks) {
        MaidFileInfo info;
        // Copied into a real record, as the byte vector is not itself a MaidFileInfo.
        std::memcpy(&info, block.info.data(), sizeof info);
        EXPECT_EQ(info.ulKind, uint32_t(kNkMAIDDataKind_File | kNkMAIDDataKind_Image));
        EXPECT_NE(info.fRemoveObject, 0u);
        // A block opens a new file when the previous one has reached its total. For a file of
        // 20000 bytes the blocks are 8192, 8192 and 3616 long and start at 0, 8192 and 16384; the
        // next block then belongs to the second file and starts at 0 again.
        if (files.empty() || files.back().second.size() == currentTotal) {
            files.push_back({info.ulFileType, {}});
            currentTotal = info.ulTotalLength;
        }
        EXPECT_EQ(info.ulTotalLength, currentTotal);
        // Blocks must join without gap or overlap: each starts where the bytes collected so far
        // end.
        EXPECT_EQ(info.ulStart, files.back().second.size());
        EXPECT_LE(info.ulLength, 8192u);
        files.back().second.insert(files.back().second.end(), block.bytes.begin(), block.bytes.end());
        EXPECT_LE(files.back().second.size(), info.ulTotalLength);
    }
    ASSERT_EQ(files.size(), 2u);
    EXPECT_GT(transfer.blocks.size(), 2u) << "delivered in blocks";
    EXPECT_EQ(files[0].first, uint32_t(kNkMAIDFileType_NEF));
    EXPECT_EQ(files[1].first, uint32_t(kNkMAIDFileType_JPEG));
    // A NEF is built on TIFF, so it is recognised as that from its content.
    const FREE_IMAGE_FORMAT formats[] = {FIF_TIFF, FIF_JPEG};
    for (size_t i = 0; i < 2; ++i) {
        auto decoded = Decode(files[i].second.data(), files[i].second.size());
        EXPECT_EQ(decoded->format, formats[i]);
        ASSERT_NE(decoded->dib, nullptr);
        EXPECT_EQ(FreeImage_GetWidth(decoded->dib), 320u);
        EXPECT_EQ(FreeImage_GetHeight(decoded->dib), 200u);
    }

    // Progress grew to the total of both files.
    ASSERT_FALSE(data.progress.empty());
    // Progress runs over both files as one count and does not restart at the second.
    const uint32_t total = static_cast<uint32_t>(files[0].second.size() + files[1].second.size());
    EXPECT_EQ(data.progress.back(), std::make_pair(total, total));
    // Strictly growing: no report may repeat the one before.
    for (size_t i = 1; i < data.progress.size(); ++i)
        EXPECT_GT(data.progress[i].first, data.progress[i - 1].first);

    // The item is gone from the camera, and the source hears of it at a
    // later step (not inside a call on the item).
    EXPECT_TRUE(Children(m_source).empty());
    // The event takes steps on the source to arrive, although the child list is already empty.
    for (int i = 0; i < 10; ++i)
        Step(m_source);
    ASSERT_FALSE(m_source.events.empty());
    EXPECT_EQ(m_source.events.back(), std::make_pair(uint32_t(kNkMAIDEvent_RemoveChild), uintptr_t(itemId)));
    EXPECT_EQ(m_control("ShotCount", nullptr), 1);

    // Both objects can still be closed in the usual order after their item has left the camera.
    Close(data);
    Close(item);
}

TEST_F(SimModuleTest, SeveralCamerasEachASourceOfItsOwn)
{
    Control("Cameras", "3");
    // A key with a camera number in front changes or asks about that camera alone.
    Control("Camera2.RefuseRelease", "1");
    Control("Camera3.Name", "Simulated D810");
    Control("Jpeg", "1");
    // A key that cannot be resolved gives -1, and a known key with an unacceptable value gives -2.
    // Camera 17 is the first case and zero cameras the second.
    EXPECT_EQ(m_control("Camera17.ShotCount", nullptr), -1);
    EXPECT_EQ(m_control("Cameras", "0"), -2);
    OpenModule();
    EXPECT_EQ(Children(m_module), (std::vector<uint32_t>{1, 2, 3}));

    SObject second;
    OpenChild(m_module, 2, second);
    // The third camera takes the place of m_source, so Release and Transfer work on it.
    OpenChild(m_module, 3, m_source);
    char serial[kNkMAIDStringLength] = "";
    EXPECT_EQ(Call(second, kNkMAIDCommand_CapGet, kShutterlaneCapability_SerialNumber, kNkMAIDDataType_StringPtr,
                   serial),
              0);
    // The last digits follow the camera's number: 6000002 for the second and 6000003 for the
    // third.
    EXPECT_STREQ(serial, "6000002");
    EXPECT_EQ(Call(m_source, kNkMAIDCommand_CapGet, kShutterlaneCapability_SerialNumber,
                   kNkMAIDDataType_StringPtr, serial),
              0);
    EXPECT_STREQ(serial, "6000003");
    char name[kNkMAIDStringLength] = "";
    EXPECT_EQ(Call(m_source, kNkMAIDCommand_CapGet, kNkMAIDCapability_Name, kNkMAIDDataType_StringPtr, name), 0);
    EXPECT_STREQ(name, "Simulated D810");

    // The second camera's fault is its own: the third releases.
    EXPECT_EQ(Call(second, kNkMAIDCommand_CapStart, kNkMAIDCapability_Capture, 0, nullptr),
              kNkMAIDResult_Refused);
    const uint32_t itemId = Release();
    ASSERT_NE(itemId, 0u);
    // The new item belongs to the camera that took it and must not show up under another source.
    EXPECT_TRUE(Children(second).empty());
    EXPECT_EQ(m_control("Camera3.ShotCount", nullptr), 1);
    EXPECT_EQ(m_control("Camera2.ShotCount", nullptr), 0);

    // The picture says which camera took it.
    STransfer transfer;
    SObject item, data;
    EXPECT_EQ(Transfer(itemId, transfer, item, data), kNkMAIDResult_NoError);
    // The blocks are joined before the search, so a serial number split between two of them is
    // still found.
    std::string bytes;
    for (const SBlock& block : transfer.blocks)
        bytes.append(block.bytes.begin(), block.bytes.end());
    EXPECT_NE(bytes.find("6000003"), std::string::npos);
    EXPECT_EQ(bytes.find("6000002"), std::string::npos);

    Close(data);
    Close(item);
    // The third camera stays open and is closed with the module in TearDown.
    Close(second);
}

TEST_F(SimModuleTest, LiveViewFramesAreJpegsBehindTheConfiguredHeader)
{
    OpenSource();
    std::vector<uint8_t> frame;
    EXPECT_NE(ReadFrame(frame), kNkMAIDResult_NoError) << "no frame while live view is off";

    for (const char* header : {"64", "128", "384"}) {
        // The header length is changed while live view is off and applies to the frames read after
        // it is switched on.
        Control("LiveViewHeader", header);
        SetLiveView(true);
        const size_t h = std::strtoul(header, nullptr, 10);
        std::vector<uint8_t> previous;
        for (int n = 0; n < 2; ++n) {
            ASSERT_EQ(ReadFrame(frame), kNkMAIDResult_NoError);
            // Guards the two reads below, which need the bytes at h and h + 1.
            ASSERT_GT(frame.size(), h + 2);
            // 0xFF 0xD8 is the marker that starts a JPEG.
            EXPECT_EQ(frame[h], 0xFF);
            EXPECT_EQ(frame[h + 1], 0xD8);
            // The marker is found only where the header ends.
            for (size_t other : {size_t(64), size_t(128)}) {
                // With a header of 384 both offsets are checked, with 128 only 64, and with 64
                // neither, as that is where the image itself begins.
                if (other < h) {
                    EXPECT_FALSE(frame[other] == 0xFF && frame[other + 1] == 0xD8) << other;
                }
            }
            auto decoded = Decode(frame.data() + h, frame.size() - h);
            EXPECT_EQ(decoded->format, FIF_JPEG);
            ASSERT_NE(decoded->dib, nullptr);
            EXPECT_EQ(FreeImage_GetWidth(decoded->dib), 640u);
            EXPECT_EQ(FreeImage_GetHeight(decoded->dib), 426u);
            EXPECT_EQ(FreeImage_GetBPP(decoded->dib), 24u);
            // The first comparison is against an empty vector; the second is the one that shows
            // that the picture changes.
            EXPECT_NE(frame, previous) << "frames move";
            previous = frame;
        }
        SetLiveView(false);
    }
}

TEST_F(SimModuleTest, FrameFaultsGiveTheFramesTheyName)
{
    Control("LiveViewHeader", "64");
    OpenSource();
    SetLiveView(true);
    std::vector<uint8_t> frame;

    // The fault covers the next frame, which ReadFrame fetches with two commands.
    Control("FrameFault", "grey");
    ASSERT_EQ(ReadFrame(frame), 0);
    {
        auto decoded = Decode(frame.data() + 64, frame.size() - 64);
        ASSERT_NE(decoded->dib, nullptr);
        // A grey frame keeps its size but has 8 bits per pixel where an ordinary one has 24, so a
        // reader must not assume three bytes per pixel.
        EXPECT_EQ(FreeImage_GetBPP(decoded->dib), 8u);
        EXPECT_EQ(FreeImage_GetWidth(decoded->dib), 640u);
    }

    Control("FrameFault", "corrupt");
    ASSERT_EQ(ReadFrame(frame), 0);
    ASSERT_GT(frame.size(), 66u);
    // The start marker is intact although the image cannot be decoded, so finding the marker does
    // not prove that a frame is usable.
    EXPECT_EQ(frame[64], 0xFF);
    EXPECT_EQ(frame[65], 0xD8);
    EXPECT_EQ(Decode(frame.data() + 64, frame.size() - 64)->dib, nullptr);

    Control("FrameFault", "huge");
    ASSERT_EQ(ReadFrame(frame), 0);
    // Larger than 2 MiB without its 64-byte header, and still a valid image.
    EXPECT_GT(frame.size() - 64, size_t(2 * 1024 * 1024));
    EXPECT_NE(Decode(frame.data() + 64, frame.size() - 64)->dib, nullptr);

    // A fault is for one frame only.
    ASSERT_EQ(ReadFrame(frame), 0);
    // Back under 1 MiB and in colour with no control call in between, so the fault has cleared
    // itself.
    EXPECT_LT(frame.size(), size_t(1024 * 1024));
    auto decoded = Decode(frame.data() + 64, frame.size() - 64);
    ASSERT_NE(decoded->dib, nullptr);
    EXPECT_EQ(FreeImage_GetBPP(decoded->dib), 24u);
}

TEST_F(SimModuleTest, RasterFormAndItemsThatAreNotRemovable)
{
    Control("RasterData", "1");
    Control("Removable", "0");
    OpenSource();
    // Release with autofocus announces its item in the same way as the plain capture.
    const uint32_t itemId = Release(kNkMAIDCapability_AFCapture);
    ASSERT_NE(itemId, 0u);

    STransfer transfer;
    SObject item, data;
    EXPECT_EQ(Transfer(itemId, transfer, item, data), kNkMAIDResult_NoError);
    ASSERT_FALSE(transfer.blocks.empty());
    std::vector<uint32_t> kinds;
    size_t rowsSeen = 0;
    for (const SBlock& block : transfer.blocks) {
        const uint32_t kind = MaidInfoWord(block.info.data(), kNkMAIDInfoOffset_Kind);
        EXPECT_EQ(kind & kNkMAIDDataKind_File, 0u);
        // The remove word follows the Removable setting, which is 0 here.
        EXPECT_EQ(MaidInfoWord(block.info.data(), kNkMAIDInfoOffset_RasterRemove), 0u);
        // A change of kind starts a new picture and restarts the row count, so after the loop
        // rowsSeen holds the rows of the last picture only.
        if (kinds.empty() || kinds.back() != kind) {
            kinds.push_back(kind);
            rowsSeen = 0;
        }
        rowsSeen += MaidInfoWord(block.info.data(), kNkMAIDInfoOffset_RasterRowsInBlock);
        EXPECT_LE(rowsSeen, MaidInfoWord(block.info.data(), kNkMAIDInfoOffset_RasterRows));
        // Rows hold three bytes per pixel; 320 pixels, for example, take 960 bytes.
        EXPECT_EQ(MaidInfoWord(block.info.data(), kNkMAIDInfoOffset_RasterRowBytes) % 3, 0u);
    }
    // The thumbnail comes whole before the image; mixed blocks would add further entries to the
    // list.
    EXPECT_EQ(kinds, (std::vector<uint32_t>{kNkMAIDDataKind_Thumbnail, kNkMAIDDataKind_Image}));
    // The height SetUp configured, so the blocks covered the whole image.
    EXPECT_EQ(rowsSeen, 200u);

    // Not removable: the item stays and can be fetched again.
    for (int i = 0; i < 5; ++i)
        Step(m_source);
    EXPECT_EQ(Children(m_source), std::vector<uint32_t>{itemId});
    Close(data);
    Close(item);
}

// The program answers a block with -117 (file not created) or -118 (no
// memory): the delivery stops there, the start completes with that answer and
// the item stays on the camera.
TEST_F(SimModuleTest, RefusedBlockStopsTheTransferAndKeepsTheItem)
{
    // Small blocks leave more to deliver after the first one, so stopping there can be observed.
    Control("BlockSize", "4096");
    OpenSource();
    for (int32_t answer : {int32_t(kNkMAIDResult_FileNotCreated), int32_t(kNkMAIDResult_OutOfMemory)}) {
        SCOPED_TRACE(answer);
        const uint32_t itemId = Release();
        ASSERT_NE(itemId, 0u);
        STransfer transfer;
        // Set before Transfer, so the very first block is refused.
        transfer.answer = answer;
        SObject item, data;
        EXPECT_EQ(Transfer(itemId, transfer, item, data), answer);
        EXPECT_EQ(transfer.blocks.size(), 1u);
        for (int i = 0; i < 5; ++i)
            Step(m_source);
        const std::vector<uint32_t> items = Children(m_source);
        // Searched for and not compared with the whole list, since the item of the first round is
        // still there in the second.
        EXPECT_NE(std::find(items.begin(), items.end(), itemId), items.end());
        Close(data);
        Close(item);
    }
    // One item kept from each of the two rounds.
    EXPECT_EQ(m_control("ItemCount", nullptr), 2);
}

TEST_F(SimModuleTest, CommandFaults)
{
    OpenSource();

    // A refused release completes before the call returns.
    Control("RefuseRelease", "1");
    SCompletion refused;
    // Called without stepping, so the count of 1 below shows that the completion ran inside the
    // call.
    EXPECT_EQ(m_entry(&m_source.record, kNkMAIDCommand_CapStart, kNkMAIDCapability_Capture, 0, nullptr,
                      &OnCompletion, &refused),
              kNkMAIDResult_Refused);
    EXPECT_EQ(refused.count, 1);
    EXPECT_EQ(refused.result, kNkMAIDResult_Refused);
    Control("RefuseRelease", "0");

    // A waited command answered with 1 still completes, with success.
    Control("AnswerPending", "1");
    int32_t battery = 0;
    SCompletion pending;
    // Uses the overload with its own completion, because the command's answer and the completion's
    // result differ here: Pending and NoError.
    EXPECT_EQ(Call(m_source, kNkMAIDCommand_CapGet, 0x31, kNkMAIDDataType_IntegerPtr, &battery, pending),
              kNkMAIDResult_Pending);
    EXPECT_EQ(pending.count, 1);
    EXPECT_EQ(pending.result, kNkMAIDResult_NoError);
    EXPECT_EQ(Call(m_source, kNkMAIDCommand_CapGet, 0x31, kNkMAIDDataType_IntegerPtr, &battery), 0)
        << "only the next one";

    // -124 once while the list is read, then the list reads whole.
    for (const char* command : {"3", "4"}) {
        // The value is the number of the command to refuse: 3 reads the capability count, 4 reads
        // the list.
        Control("CapListRetry", command);
        uint32_t count = 0;
        const uint32_t which = std::strtoul(command, nullptr, 10);
        // For command 4 the count is read first, as the list needs an array of the right size. For
        // command 3 the count is itself the command to be refused.
        if (which == 4) {
            EXPECT_EQ(Call(m_source, kNkMAIDCommand_GetCapCount, 0, kNkMAIDDataType_UnsignedPtr, &count), 0);
        }
        std::vector<MaidCapInfo> caps(count);
        EXPECT_EQ(Call(m_source, which, count, which == 3 ? uint32_t(kNkMAIDDataType_UnsignedPtr)
                                                          : uint32_t(kNkMAIDDataType_CapInfoPtr),
                       which == 3 ? static_cast<void*>(&count) : static_cast<void*>(caps.data())),
                  kNkMAIDResult_CapListChanged);
        // The refusal is used up by now. ReadCaps would also start over on another one, so this
        // checks that the list arrives complete.
        EXPECT_NE(FindCap(ReadCaps(m_source), 0x8247), nullptr);
    }

    // A hung module accepts but never completes, until it is let go.
    Control("Hang", "1");
    SCompletion hung;
    // Only 50 steps, since no completion is expected. The hung completion and battery stay
    // referenced by the command until it is let go, so both must remain in scope.
    EXPECT_EQ(Call(m_source, kNkMAIDCommand_CapGet, 0x31, kNkMAIDDataType_IntegerPtr, &battery, hung, 50), 0);
    EXPECT_EQ(hung.count, 0);
    Control("Hang", "0");
    // A single step is enough for the held command to complete.
    Step(m_source);
    EXPECT_EQ(hung.count, 1);

    // The capability set changes: event 4, and the list shows it.
    Control("ToggleCapability", "0x8225");
    Step(m_source);
    ASSERT_FALSE(m_source.events.empty());
    EXPECT_EQ(m_source.events.back().first, uint32_t(kNkMAIDEvent_CapChange));
    EXPECT_EQ(FindCap(ReadCaps(m_source), 0x8225), nullptr);
    SCompletion gone;
    // A capability that is no longer listed must refuse to start as well, again before the call
    // returns.
    EXPECT_EQ(m_entry(&m_source.record, kNkMAIDCommand_CapStart, 0x8225, 0, nullptr, &OnCompletion, &gone),
              kNkMAIDResult_NotSupported);
    // Toggling a second time brings the capability back, which shows that the change is not
    // lasting.
    Control("ToggleCapability", "0x8225");
    Step(m_source);
    EXPECT_NE(FindCap(ReadCaps(m_source), 0x8225), nullptr);

    // A user question reaches the module's callback; its answer is kept.
    MaidCallback ui{reinterpret_cast<MaidProc>(&OnUIRequest), &m_module};
    EXPECT_EQ(Call(m_module, kNkMAIDCommand_CapSet, kNkMAIDCapability_UIRequestProc, kNkMAIDDataType_CallbackPtr,
                   &ui),
              0);
    // The value becomes the type of the request. The question is raised by a step on the source
    // but goes to the callback set on the module.
    Control("AskUser", "3");
    Step(m_source);
    EXPECT_EQ(g_uiRequestType, 3u);
    EXPECT_FALSE(g_uiPrompt.empty());
    EXPECT_EQ(m_control("LastAnswer", nullptr), int(kNkMAIDAnswer_No));
}

// The settings as the contract carries them: text enumerations read with
// commands 7 and 9, set with a text, read-only as the mode makes them, and
// each dial turned on the body announced with its capability.
TEST_F(SimModuleTest, SettingsAreTextEnumerationsAnnouncedWhenADialTurns)
{
    Control("ExposureMode", "A");
    Control("Iso", "800");
    OpenSource();
    // Reads the list with two commands and returns the current text. Texts lie in slots of
    // kNkMAIDStringLength bytes, so text i starts at i times that length and ends at its
    // terminator.
    auto read = [&](uint32_t capability, std::vector<std::string>& texts) {
        MaidEnum e{};
        EXPECT_EQ(Call(m_source, kNkMAIDCommand_CapGet, capability, kNkMAIDDataType_EnumPtr, &e), 0);
        EXPECT_EQ(e.ulElementType, uint32_t(kShutterlaneArrayType_Text));
        EXPECT_EQ(e.wPhysicalBytes, uint32_t(kNkMAIDStringLength));
        // Filled with 'x' and not with zeros, so a text is terminated only if the module wrote the
        // terminator.
        std::vector<char> buffer(size_t(e.ulElements) * kNkMAIDStringLength, 'x');
        e.pData = buffer.data();
        EXPECT_EQ(Call(m_source, kNkMAIDCommand_CapGetArray, capability, kNkMAIDDataType_EnumPtr, &e), 0);
        texts.clear();
        for (uint32_t i = 0; i < e.ulElements; ++i)
            texts.emplace_back(buffer.data() + size_t(i) * kNkMAIDStringLength);
        // An index outside the list gives "?", which matches no expected setting.
        return e.ulCurrent < texts.size() ? texts[e.ulCurrent] : std::string("?");
    };
    // Reads the list afresh each time, because a change of mode alters the operations. A
    // capability that is not listed gives 0.
    auto operations = [&](uint32_t capability) {
        const std::vector<MaidCapInfo> caps = ReadCaps(m_source);
        const MaidCapInfo* cap = FindCap(caps, capability);
        return cap ? cap->ulOperations : 0u;
    };

    std::vector<std::string> isos;
    EXPECT_EQ(read(kShutterlaneCapability_Iso, isos), "800");
    EXPECT_EQ(isos.front(), "Auto");
    EXPECT_EQ(isos.back(), "25600");
    EXPECT_EQ(isos.size(), 26u);
    // In mode A the aperture is the program's to set and the shutter speed is not. The exposure
    // mode itself cannot be set through the contract here, only by the dial.
    EXPECT_EQ(operations(kShutterlaneCapability_ExposureMode) & kNkMAIDCapOperation_Set, 0u);
    EXPECT_EQ(operations(kShutterlaneCapability_ShutterSpeed) & kNkMAIDCapOperation_Set, 0u);
    EXPECT_NE(operations(kShutterlaneCapability_Aperture) & kNkMAIDCapOperation_Set, 0u);

    // The metered shutter speed moves with the aperture and says so (the
    // aperture itself, set by the program, is not announced back).
    const size_t before = m_source.events.size();
    char text[kNkMAIDStringLength] = "f/8";
    EXPECT_EQ(Call(m_source, kNkMAIDCommand_CapSet, kShutterlaneCapability_Aperture, kNkMAIDDataType_StringPtr, text),
              0);
    std::vector<std::string> values;
    EXPECT_EQ(read(kShutterlaneCapability_Aperture, values), "f/8");
    // Exactly one event, so the aperture the program has just set is not reported back to it.
    ASSERT_EQ(m_source.events.size(), before + 1);
    EXPECT_EQ(m_source.events.back(),
              std::make_pair(uint32_t(kNkMAIDEvent_CapChange), uintptr_t(kShutterlaneCapability_ShutterSpeed)));
    EXPECT_EQ(read(kShutterlaneCapability_ShutterSpeed, values), "1/500");

    // A value the camera does not offer, with its reason.
    std::strcpy(text, "f/1.2");
    EXPECT_EQ(Call(m_source, kNkMAIDCommand_CapSet, kShutterlaneCapability_Aperture, kNkMAIDDataType_StringPtr, text),
              kNkMAIDResult_InvalidParameter);
    char reason[kNkMAIDStringLength] = {};
    EXPECT_EQ(Call(m_source, kNkMAIDCommand_CapGet, kShutterlaneCapability_RefusalReason, kNkMAIDDataType_StringPtr,
                   reason),
              0);
    // The reason names the rejected value, so it can be shown to the user.
    EXPECT_NE(std::string(reason).find("f/1.2"), std::string::npos) << reason;

    // The mode dial: the mode, and the shutter speed and aperture whose
    // operations changed, each announced once; nothing else.
    m_source.events.clear();
    Control("ExposureMode", "S");
    Step(m_source);
    std::vector<uintptr_t> announced;
    for (const auto& [event, data] : m_source.events) {
        EXPECT_EQ(event, uint32_t(kNkMAIDEvent_CapChange));
        announced.push_back(data);
    }
    // Sorted so that the order of the events does not matter. The expected list must therefore
    // stay in ascending order of the identifiers.
    std::sort(announced.begin(), announced.end());
    EXPECT_EQ(announced, (std::vector<uintptr_t>{kShutterlaneCapability_ExposureMode,
                                                 kShutterlaneCapability_ShutterSpeed,
                                                 kShutterlaneCapability_Aperture}));
    // The roles are exchanged in mode S: the shutter speed can now be set and the aperture cannot.
    EXPECT_NE(operations(kShutterlaneCapability_ShutterSpeed) & kNkMAIDCapOperation_Set, 0u);
    EXPECT_EQ(operations(kShutterlaneCapability_Aperture) & kNkMAIDCapOperation_Set, 0u);
    m_source.events.clear();
    Step(m_source);
    EXPECT_TRUE(m_source.events.empty()) << "announced once";
}

TEST_F(SimModuleTest, NoSourceListed)
{
    Control("NoSource", "1");
    OpenModule();
    EXPECT_TRUE(Children(m_module).empty());
    SObject source;
    // Identifier 1 is a valid source in the other tests. Unlisted, it must also refuse to open
    // when asked for directly.
    EXPECT_NE(m_entry(&m_module.record, kNkMAIDCommand_Open, 1, kNkMAIDDataType_ObjectPtr, &source.record, nullptr,
                      nullptr),
              kNkMAIDResult_NoError);
}

// Each way the source goes away: the module's event callback hears event 1 with
// the source's identifier, the source is no longer listed, its objects refuse
// work but can still be cleaned up and closed.
TEST_F(SimModuleTest, SourceRemoval)
{
    for (const char* when : {"now", "transfer", "liveview"}) {
        SCOPED_TRACE(when);
        // Fresh records for each round, so events and the module pointer of the last round cannot
        // satisfy this round's checks.
        m_module = SObject{};
        m_source = SObject{};
        // Expects one source again, so a removed source has to be back once the module is closed
        // and reopened.
        OpenSource();
        SObject item, data;
        if (std::string(when) == "transfer") {
            const uint32_t itemId = Release();
            ASSERT_NE(itemId, 0u);
            // Set before the transfer starts: one block still arrives, then the acquisition
            // completes with NotConnected.
            Control("RemoveSource", when);
            STransfer transfer;
            EXPECT_EQ(Transfer(itemId, transfer, item, data), kNkMAIDResult_NotConnected);
            EXPECT_EQ(transfer.blocks.size(), 1u);
        } else if (std::string(when) == "liveview") {
            SetLiveView(true);
            // Live view is already on, so it is reading a frame that makes the source go away.
            Control("RemoveSource", when);
            std::vector<uint8_t> frame;
            EXPECT_NE(ReadFrame(frame), kNkMAIDResult_NoError);
        } else {
            Control("RemoveSource", when);
        }
        // The module object is stepped, not the source, as the event belongs to the module.
        Step(m_module);
        ASSERT_FALSE(m_module.events.empty());
        EXPECT_EQ(m_module.events.back(), std::make_pair(uint32_t(kNkMAIDEvent_RemoveChild), uintptr_t(1)));
        EXPECT_TRUE(Children(m_module).empty());
        int32_t battery = 0;
        EXPECT_EQ(Call(m_source, kNkMAIDCommand_CapGet, 0x31, kNkMAIDDataType_IntegerPtr, &battery),
                  kNkMAIDResult_NotConnected);
        // Only the transfer round opened these two; in the other rounds the pointer is still null.
        if (data.record.pModuleObject) {
            // Clearing a callback must still succeed on an object whose source is gone, although
            // reading a value from it does not.
            EXPECT_EQ(Call(data, kNkMAIDCommand_CapSet, 0x3, kNkMAIDDataType_Null, nullptr), 0);
            Close(data);
            Close(item);
        }
        EXPECT_EQ(Call(m_source, kNkMAIDCommand_CapSet, 0x3, kNkMAIDDataType_Null, nullptr), 0);
        EXPECT_EQ(Call(m_source, kNkMAIDCommand_CapSet, 0x2, kNkMAIDDataType_Null, nullptr), 0);
        // The source is no longer listed but still counts as open until it is closed.
        Close(m_source);
        Close(m_module);
        m_module.record.pModuleObject = nullptr;
        EXPECT_EQ(m_control("OpenObjects", nullptr), 0);
    }
}

TEST_F(SimModuleTest, ClosedOrUnknownObjectsAreRefused)
{
    OpenSource();
    // A record the module never opened must be recognised as unknown and refused.
    MaidObject stranger{};
    EXPECT_EQ(m_entry(&stranger, kNkMAIDCommand_Async, 0, 0, nullptr, nullptr, nullptr),
              kNkMAIDResult_InvalidParameter);
    Close(m_source);
    // The record still holds what it held while open, so the module has to know by itself that the
    // object is closed.
    EXPECT_EQ(Raw(m_source, kNkMAIDCommand_Async, 0, 0, nullptr), kNkMAIDResult_InvalidParameter);
    // Closing the module while a source is still open closes both.
    OpenChild(m_module, 1, m_source);
    EXPECT_EQ(m_control("OpenObjects", nullptr), 2);
    // The source is closed along with its parent, so m_source must not be used after this.
    Close(m_module);
    m_module.record.pModuleObject = nullptr;
    EXPECT_EQ(m_control("OpenObjects", nullptr), 0);
}

// The program serialises its calls from the user-interface thread and the
// live view worker with one lock; the module must be fine with calls coming
// from either thread, and with being closed and opened again.
TEST_F(SimModuleTest, SerialisedCallsFromTwoThreadsAndReopening)
{
    // The second round shows that a close leaves the module ready to be opened again.
    for (int round = 0; round < 2; ++round) {
        m_module = SObject{};
        m_source = SObject{};
        OpenSource();
        SetLiveView(true);
        std::mutex callLock;
        // Counted in atomics because both threads add to failures, and checked after the join.
        std::atomic<int> frames{0}, failures{0};
        std::thread worker([&]() {
            std::vector<uint8_t> frame;
            for (int i = 0; i < 20; ++i) {
                // Held for the whole frame, both commands and the steps between them, so the other
                // thread cannot cut into a read.
                std::lock_guard<std::mutex> lock(callLock);
                // More than 400 bytes is longer than even the 384-byte header used in the live
                // view test, so some image data must be present.
                if (ReadFrame(frame) == 0 && frame.size() > 400)
                    ++frames;
                else
                    ++failures;
            }
        });
        for (int i = 0; i < 20; ++i) {
            std::lock_guard<std::mutex> lock(callLock);
            int32_t battery = 0;
            if (Call(m_source, kNkMAIDCommand_CapGet, 0x31, kNkMAIDDataType_IntegerPtr, &battery) != 0)
                ++failures;
            if (Children(m_module).size() != 1)
                ++failures;
        }
        // The worker uses m_source and callLock, so it has to end before the source is closed.
        worker.join();
        EXPECT_EQ(frames.load(), 20);
        EXPECT_EQ(failures.load(), 0);
        Close(m_source);
        Close(m_module);
        m_module.record.pModuleObject = nullptr;
    }
}

TEST_F(SimModuleTest, ConfigurationFileIsReadWhenTheModuleOpens)
{
    // A writable array, because mkstemp replaces the X characters in place.
    char path[] = "/tmp/simcfgXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Includes a comment, spaces around keys and values, and a line without an equals sign; none
    // of them may stop the later settings from being read.
    const std::string text =
        "# demo camera\n Name = Config Camera \nBattery=empty\nbogus line\nJpeg=1\nExposureMode = M\nIso=Auto\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);
    // Has to be set before OpenSource, since the file is read when the module opens.
    setenv(SIM_CAMERA_CONFIG_ENV, path, 1);
    OpenSource();
    // The file is no longer needed once the module is open, and later tests must not find the
    // variable set.
    unsetenv(SIM_CAMERA_CONFIG_ENV);
    std::remove(path);

    char name[kNkMAIDStringLength] = {};
    EXPECT_EQ(Call(m_source, kNkMAIDCommand_CapGet, 0x9, kNkMAIDDataType_StringPtr, name), 0);
    // The spaces around the value are dropped, the one inside it is kept.
    EXPECT_STREQ(name, "Config Camera");
    int32_t battery = 0;
    EXPECT_EQ(Call(m_source, kNkMAIDCommand_CapGet, 0x31, kNkMAIDDataType_IntegerPtr, &battery), 0);
    // The word "empty" is reported as a level of 1.
    EXPECT_EQ(battery, 1);
    EXPECT_EQ(m_control("Jpeg", nullptr), 1);
    EXPECT_EQ(m_control("NoSuchKey", "1"), -1);
    // The key exists but 99 is not a value it accepts, hence -2 and not the -1 of an unknown key.
    EXPECT_EQ(m_control("Iso", "99"), -2);
    char mode[kNkMAIDStringLength] = {};
    MaidEnum e{};
    EXPECT_EQ(Call(m_source, kNkMAIDCommand_CapGet, kShutterlaneCapability_ExposureMode, kNkMAIDDataType_EnumPtr, &e), 0);
    EXPECT_EQ(e.ulElements, 5u);
    std::vector<char> modes(size_t(e.ulElements) * kNkMAIDStringLength);
    e.pData = modes.data();
    EXPECT_EQ(Call(m_source, kNkMAIDCommand_CapGetArray, kShutterlaneCapability_ExposureMode, kNkMAIDDataType_EnumPtr,
                   &e),
              0);
    // Copies the slot of the current mode. The target is zeroed and its last byte is left alone,
    // so the text stays terminated.
    std::strncpy(mode, modes.data() + size_t(e.ulCurrent) * kNkMAIDStringLength, sizeof mode - 1);
    EXPECT_STREQ(mode, "M");
    // Not an arbitrary number: 100 is refused as a header length, whereas 64, 128 and 384 are
    // accepted in the live view test.
    EXPECT_EQ(m_control("LiveViewHeader", "100"), -2);
}

} // namespace
