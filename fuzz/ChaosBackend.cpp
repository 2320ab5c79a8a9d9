/*
 * Plays a camera module whose behaviour is drawn from a supplied byte string. ChaosSetInput
 * installs the bytes; ChaosEntryPoint then takes each command under the module lock and either
 * fails it on the spot or passes it to CModule::Entry with the factory for the chaotic backend.
 * That backend gives opened objects their capabilities, whose handlers draw results, counts and
 * data, and its step hook raises events and user interface requests. Deferred work is posted to
 * the module and draws its bytes when it runs. All draws share one cursor, so their order decides
 * what a given input means.
 */
#include "ChaosBackend.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace maidfw {

namespace {

// The answers; read only under the module lock (every entry holds it).
struct CChaosInput
{
    // Borrowed, not copied: the caller's bytes have to stay valid until ChaosSetInput replaces
    // them.
    const uint8_t* Data = nullptr;
    size_t Size = 0;
    // Stays within 0 .. Size: Byte stops advancing at the end, and FillBytes adds no more than
    // what is left.
    size_t Pos = 0;

    // Past the end this yields 0 for ever. Zero means NoError in ChooseResult, 0 in Count and no
    // action in OnStep, so a session whose input has run out settles into plain answers.
    uint8_t Byte() { return Pos < Size ? Data[Pos++] : 0; }
    uint16_t U16() { return uint16_t(Byte() | (Byte() << 8)); }
    uint32_t U32() { return uint32_t(U16()) | (uint32_t(U16()) << 16); }
    // 0 .. n-1.
    uint32_t Below(uint32_t n) { return n ? Byte() % n : 0; }
    // Mostly small numbers, sometimes anything.
    uint32_t Count()
    {
        // One byte picks the range: 13 gives 13 % 8 = 5, 200 to 239 read a 16-bit number, and 240
        // upwards read a full 32-bit one. Callers that allocate or loop by the result have to
        // bound it themselves.
        const uint8_t kind = Byte();
        if (kind < 200)
            return kind % 8;
        if (kind < 240)
            return U16();
        return U32();
    }
};

// The one cursor for handlers, events and posted work alike. Adding, removing or reordering a draw
// anywhere shifts the meaning of the bytes after it, so a stored input then plays a different
// session.
CChaosInput g_input;

// Pending is in this table too, and the callers treat it like NoError, as a command that was
// accepted. The last two entries are bare numbers rather than named results.
const int32_t kResults[] = {
    kNkMAIDResult_Pending,        kNkMAIDResult_NotSupported,  kNkMAIDResult_UnexpectedError,
    kNkMAIDResult_InvalidParameter, kNkMAIDResult_CapListChanged, kNkMAIDResult_NotConnected,
    kNkMAIDResult_Refused,        kNkMAIDResult_NotReady,      kNkMAIDResult_BufferTooSmall,
    kNkMAIDResult_FileNotCreated, kNkMAIDResult_OutOfMemory,   2,
    -1,
};

// Mostly success; the rest one of the contract's results or any number.
int32_t ChooseResult()
{
    const uint8_t b = g_input.Byte();
    if (b < 192)
        return kNkMAIDResult_NoError;
    // The divisor is one more than the 13 table entries, and the extra value stands for any
    // number. Byte 192 gives 192 % 14 = 10, which is OutOfMemory; byte 195 gives 13, so the result
    // is read as 32 bits from the input.
    const uint32_t i = b % (std::size(kResults) + 1);
    return i < std::size(kResults) ? kResults[i] : int32_t(g_input.U32());
}

// Bytes below 160 give the proper size 4; the others index the table, so 165 gives 165 % 7 = 4 and
// thus size 0. Sizes of 0 and 0xFFFF make a record's element count and its byte length disagree
// strongly.
uint16_t ChooseElementSize()
{
    static const uint16_t sizes[] = {4, 1, 2, 8, 0, 3, 0xFFFF};
    const uint8_t b = g_input.Byte();
    return b < 160 ? sizes[0] : sizes[b % std::size(sizes)];
}

// Takes what the input still holds and zeroes the rest, so the target is always fully written.
// With 10 bytes wanted and 4 left, 4 are copied and 6 are set to 0.
void FillBytes(void* target, size_t count)
{
    auto* p = static_cast<uint8_t*>(target);
    const size_t have = std::min(count, g_input.Size - std::min(g_input.Pos, g_input.Size));
    if (have)
        std::memcpy(p, g_input.Data + g_input.Pos, have);
    g_input.Pos += have;
    if (count > have)
        std::memset(p + have, 0, count - have);
}

int32_t ChaosRead(uint32_t dataType, void* data, bool elements);

// Mostly the framework's proper answer, sometimes a chaotic one.
void MakeUnreliable(CNode& node, uint32_t id)
{
    // Only a capability the node already has can be wrapped; for a missing one this does nothing.
    // The set and start handlers keep their own behaviour.
    CCapability* cap = node.FindCapability(id);
    if (!cap)
        return;
    // The original handlers are copied out first and captured by value. A lambda that looked up
    // cap->get when called would find itself and recurse without end.
    CapHandler get = cap->get, getArray = cap->getArray;
    if (get)
        cap->get = [get](CNode& n, uint32_t t, void* d) {
            return g_input.Byte() < 208 ? get(n, t, d) : ChaosRead(t, d, false);
        };
    if (getArray)
        cap->getArray = [getArray](CNode& n, uint32_t t, void* d) {
            return g_input.Byte() < 208 ? getArray(n, t, d) : ChaosRead(t, d, true);
        };
}

// Writes what a read of data type dataType takes, within the buffer the
// program handed over, with chosen counts and sizes in the record.
int32_t ChaosRead(uint32_t dataType, void* data, bool elements)
{
    // The result is drawn before any data, and a failing one may still be followed by writes
    // below. A caller therefore cannot take an error to mean that its buffer is unchanged.
    const int32_t result = ChooseResult();
    // A failing module may have written something or nothing.
    if (result != kNkMAIDResult_NoError && result != kNkMAIDResult_Pending && g_input.Byte() < 128)
        return result;
    if (!data)
        return result;
    switch (dataType) {
    case kNkMAIDDataType_IntegerPtr:
    case kNkMAIDDataType_UnsignedPtr: {
        const uint32_t value = g_input.Byte() < 128 ? g_input.Below(8) : g_input.U32();
        // Signed and unsigned reads share this path, since both are four bytes; memcpy avoids
        // assuming the type behind the pointer.
        std::memcpy(data, &value, sizeof value);
        break;
    }
    case kNkMAIDDataType_StringPtr: {
        // Sometimes without its terminating zero.
        const size_t length = std::min<size_t>(g_input.Count(), kNkMAIDStringLength);
        char* text = static_cast<char*>(data);
        FillBytes(text, length);
        if (length < kNkMAIDStringLength)
            text[length] = 0;
        break;
    }
    case kNkMAIDDataType_EnumPtr: {
        auto* e = static_cast<MaidEnum*>(data);
        if (elements) {
            // The capacity comes from the record as the caller passed it, so it has to be computed
            // and used before the fields are changed below. The 64-bit product cannot wrap. For 10
            // elements of 2 bytes it is 20, so a drawn count of 50 still writes only 20.
            const uint64_t capacity = uint64_t(e->ulElements) * e->wPhysicalBytes;
            if (e->pData)
                FillBytes(e->pData, size_t(std::min<uint64_t>(capacity, g_input.Count())));
            if (g_input.Byte() >= 160)
                e->ulElements = g_input.Count();
            if (g_input.Byte() >= 224)
                e->wPhysicalBytes = ChooseElementSize();
        } else {
            // Without elements only the description is filled in. The count, current index and
            // default are drawn separately, so the current index may lie beyond the number of
            // elements.
            e->ulElementType = g_input.Byte() < 192 ? kNkMAIDArrayType_Unsigned : g_input.U32();
            e->ulElements = g_input.Count();
            e->ulCurrent = g_input.Byte() < 192 ? g_input.Below(8) : g_input.U32();
            e->ulDefault = g_input.Below(8);
            e->wPhysicalBytes = ChooseElementSize();
        }
        break;
    }
    case kNkMAIDDataType_ArrayPtr: {
        auto* a = static_cast<MaidArray*>(data);
        if (elements) {
            const uint64_t capacity = uint64_t(a->ulElements) * a->wPhysicalBytes;
            // The remainder keeps the fill below 4 MiB even when the record announces more, and
            // the capacity limits it further.
            size_t count = size_t(std::min<uint64_t>(capacity, g_input.U32() % (1u << 22)));
            // Live view frames: often a header and a JPEG start in the bytes.
            if (a->pData && count > 0) {
                FillBytes(a->pData, count);
                // The largest offset is 384 and the marker takes two bytes, so more than 400 bytes
                // always leave room for it. It is written after the fill, which would otherwise
                // overwrite it.
                if (count > 400 && g_input.Byte() < 128) {
                    static const size_t headers[] = {64, 128, 384};
                    const size_t at = headers[g_input.Below(3)];
                    static_cast<uint8_t*>(a->pData)[at] = 0xFF;
                    static_cast<uint8_t*>(a->pData)[at + 1] = 0xD8;
                }
            }
            if (g_input.Byte() >= 160)
                a->ulElements = g_input.Count();
            if (g_input.Byte() >= 224)
                a->wPhysicalBytes = ChooseElementSize();
        } else {
            a->ulType = g_input.Below(4);
            const uint8_t kind = g_input.Byte();
            // Three ranges of size: up to 65535 elements, up to just under 4 MiB, or any 32-bit
            // number, which a caller may be unable to allocate.
            a->ulElements = kind < 128 ? g_input.U16() : kind < 224 ? g_input.U32() % (1u << 22) : g_input.U32();
            a->ulDimSize1 = g_input.U32();
            a->wPhysicalBytes = g_input.Byte() < 192 ? 1 : ChooseElementSize();
            a->wLogicalBits = 8;
        }
        break;
    }
    default:
        break;
    }
    return result;
}

// Walks down from the root, going one level deeper for each byte of 96 or more, and stops at a
// node without children. An exhausted input yields the root; a null root yields null.
CNode* PickNode(CNode* root)
{
    CNode* node = root;
    while (node && !node->Children().empty() && g_input.Byte() >= 96)
        node = node->Children()[g_input.Below(uint32_t(node->Children().size()))].get();
    return node;
}

// The backend behind CModule. It decides which capabilities an object has, which children it
// reports and what happens between commands. Its handlers run with the module lock held, which the
// shared cursor relies on.
class CChaosCamera : public ICameraBackend
{
public:
    void OnOpen(CModule& module, CNode& node) override
    {
        (void)module;
        switch (node.Type()) {
        case kNkMAIDObjectType_Module:
            Add(node, kNkMAIDCapability_ClientReady, kNkMAIDCapType_Boolean,
                kNkMAIDCapOperation_Get | kNkMAIDCapOperation_Set);
            MakeUnreliable(node, kNkMAIDCapability_Children);
            break;
        case kNkMAIDObjectType_Source:
            MakeUnreliable(node, kNkMAIDCapability_Children);
            Add(node, kNkMAIDCapability_Name, kNkMAIDCapType_String, kNkMAIDCapOperation_Get);
            Add(node, kNkMAIDCapability_BatteryLevel, kNkMAIDCapType_Integer, kNkMAIDCapOperation_Get);
            Add(node, kNkMAIDCapability_ShootingMode, kNkMAIDCapType_Enum,
                kNkMAIDCapOperation_Get | kNkMAIDCapOperation_GetArray | kNkMAIDCapOperation_Set);
            Add(node, kNkMAIDCapability_LiveViewMode, kNkMAIDCapType_Boolean,
                kNkMAIDCapOperation_Get | kNkMAIDCapOperation_Set);
            Add(node, kNkMAIDCapability_LiveViewState, kNkMAIDCapType_Boolean,
                kNkMAIDCapOperation_Get | kNkMAIDCapOperation_Set);
            Add(node, kNkMAIDCapability_LiveViewImage, kNkMAIDCapType_Array,
                kNkMAIDCapOperation_Get | kNkMAIDCapOperation_GetArray);
            Add(node, kNkMAIDCapability_Capture, kNkMAIDCapType_Process, kNkMAIDCapOperation_Start);
            Add(node, kNkMAIDCapability_AutoFocus, kNkMAIDCapType_Process, kNkMAIDCapOperation_Start);
            Add(node, kNkMAIDCapability_AFCapture, kNkMAIDCapType_Process, kNkMAIDCapOperation_Start);
            break;
        case kNkMAIDObjectType_Item:
            MakeUnreliable(node, kNkMAIDCapability_DataObjects);
            break;
        case kNkMAIDObjectType_DataObj:
            AddAcquire(node);
            break;
        default:
            break;
        }
        // Sometimes a capability of a number the program does not know.
        if (g_input.Byte() >= 224)
            Add(node, g_input.U32(), g_input.Below(16), g_input.Below(16));
    }

    std::vector<uint32_t> ChildIds(const CNode& parent) override
    {
        // One list per object, chosen anew now and then.
        std::vector<uint32_t>& ids = m_children[parent.Serial()];
        // The separate flag lets an empty list count as a choice already made. On the first call
        // the test stops at the flag and draws no byte; later calls draw one and rebuild the list
        // when it is 224 or more.
        if (!m_chosen[parent.Serial()] || g_input.Byte() >= 224) {
            m_chosen[parent.Serial()] = true;
            ids.clear();
            const uint32_t count = std::min<uint32_t>(g_input.Count(), 64);
            // Identifiers usually fall in 1 .. 4, so duplicates are common: with five children
            // drawn from that range, at least two share one.
            for (uint32_t i = 0; i < count; ++i)
                ids.push_back(g_input.Byte() < 224 ? 1 + g_input.Below(4) : g_input.U32());
        }
        return ids;
    }

    // No payloads are offered here, because the Acquire handler installed by AddAcquire builds its
    // blocks itself.
    bool GetPayloads(CNode&, std::vector<CPayload>&) override { return false; }

    void OnStep(CModule& module) override
    {
        // Bytes below 200 leave the step quiet, 200 to 249 raise an event, and 250 upwards raise a
        // user interface request.
        const uint8_t what = g_input.Byte();
        if (what < 200)
            return;
        CNode* node = PickNode(module.Root());
        if (!node)
            return;
        if (what < 250) {
            static const uint32_t events[] = {kNkMAIDEvent_AddChild, kNkMAIDEvent_RemoveChild, kNkMAIDEvent_CapChange};
            const uint8_t e = g_input.Byte();
            const uint32_t event = e < 240 ? events[e % 3] : g_input.U32();
            const uintptr_t data = g_input.Byte() < 224 ? 1 + g_input.Below(4) : g_input.U32();
            // In half of the cases the child is marked gone before the event is sent. Otherwise
            // the event names a child that is still present, or one that never existed.
            if (event == kNkMAIDEvent_RemoveChild && g_input.Byte() < 128)
                if (CNode* child = node->FindChild(uint32_t(data)))
                    module.MarkGone(*child);
            module.CallEvent(*node, event, data);
        } else {
            std::string prompt(std::min<uint32_t>(g_input.Count(), 4096), 'x');
            FillBytes(prompt.data(), prompt.size());
            // Zero bytes would end the C string early; as blanks they let the program see the
            // prompt at its full length of up to 4096.
            std::replace(prompt.begin(), prompt.end(), '\0', ' ');
            MaidUIRequest request{};
            request.ulType = g_input.Byte() < 224 ? g_input.Below(4) : g_input.U32();
            // The request points into the local prompt, so both pointers are valid only until
            // CallUIRequest returns. Either may also be null.
            request.lpPrompt = g_input.Byte() < 224 ? prompt.c_str() : nullptr;
            request.lpDetail = g_input.Byte() < 128 ? prompt.c_str() : nullptr;
            module.CallUIRequest(request);
        }
    }

    uint32_t BlockSize() const override { return 1u << 20; }

private:
    // A capability with mostly its proper type and operations.
    void Add(CNode& node, uint32_t id, uint32_t type, uint32_t operations)
    {
        if (g_input.Byte() >= 240)
            return; // missing
        CCapability cap;
        cap.id = id;
        cap.type = g_input.Byte() >= 232 ? g_input.Below(16) : type;
        cap.operations = g_input.Byte() >= 232 ? g_input.Below(16) : operations;
        cap.description = "Chaos";
        cap.get = [](CNode&, uint32_t dataType, void* data) { return ChaosRead(dataType, data, false); };
        cap.getArray = [](CNode&, uint32_t dataType, void* data) { return ChaosRead(dataType, data, true); };
        cap.set = [](CNode&, uint32_t, void*) { return ChooseResult(); };
        // A failing start returns at once and leaves the completion alone. An accepted one is
        // marked deferred and draws a second result, so a start that returned NoError may still
        // complete with an error.
        cap.start = [](CNode& self, CCompletion& completion) {
            const int32_t result = ChooseResult();
            if (result != kNkMAIDResult_NoError && result != kNkMAIDResult_Pending)
                return result;
            // Completed later with a result of its own.
            completion.deferred = true;
            self.Module().PostCompletion(completion, ChooseResult());
            return result;
        };
        node.AddCapability(cap);
    }

    // The delivery: blocks whose records say what the bytes choose, each with
    // exactly the bytes its record announces.
    void AddAcquire(CNode& node)
    {
        node.AddCapability(StartCapability(kNkMAIDCapability_Acquire, "Acquire", [](CNode& self, CCompletion& completion) {
            const int32_t result = ChooseResult();
            if (result != kNkMAIDResult_NoError && result != kNkMAIDResult_Pending)
                return result;
            completion.deferred = true;
            CModule& module = self.Module();
            // The posted work keeps the object's serial rather than a pointer, since the object
            // may have been closed by the time it runs. The completion is copied for the same
            // reason: the reference belongs to this call.
            const uint64_t serial = self.Serial();
            const CCompletion done = completion;
            module.Post([&module, serial, done]() {
                const uint32_t blocks = g_input.Below(5);
                for (uint32_t i = 0; i < blocks; ++i) {
                    // Looked up again for each block, because the program may close the object
                    // from within the data or progress callback of the block before.
                    CNode* data = module.FindNode(serial);
                    if (!data)
                        break;
                    std::vector<uint8_t> bytes;
                    int32_t answer;
                    if (g_input.Byte() < 160) {
                        MaidFileInfo info{};
                        // The File bit is always set here and always cleared in the raster branch,
                        // so the kind agrees with the record type that is passed, whatever the
                        // other bits say.
                        info.ulKind = kNkMAIDDataKind_File | (g_input.Byte() < 192 ? kNkMAIDDataKind_Image : g_input.Byte());
                        static const uint32_t types[] = {kNkMAIDFileType_NEF, kNkMAIDFileType_JPEG, kNkMAIDFileType_TIFF,
                                                         kNkMAIDFileType_NDF};
                        info.ulFileType = g_input.Byte() < 224 ? types[g_input.Below(4)] : g_input.U32();
                        info.ulLength = g_input.Count() % (1u << 18);
                        // The total and the start may contradict the block: a length of 100 can
                        // come with a total of 3, or with a start far past the end.
                        info.ulTotalLength = g_input.Byte() < 160 ? info.ulLength : g_input.U32();
                        info.ulStart = g_input.Byte() < 160 ? 0 : g_input.U32();
                        info.fRemoveObject = g_input.Byte() & 1;
                        bytes.resize(info.ulLength);
                        // At most 64 bytes come from the input and resize has zeroed the others,
                        // so a large block does not use up the bytes that later choices need.
                        FillBytes(bytes.data(), std::min<size_t>(bytes.size(), 64));
                        answer = module.CallData(*data, &info, bytes.data());
                    } else {
                        MaidRasterInfo info{};
                        info.ulKind = g_input.Byte() < 128 ? kNkMAIDDataKind_Image : g_input.Byte() & ~kNkMAIDDataKind_File;
                        info.ulBitsPerPixel = g_input.Byte() < 160 ? 24 : g_input.U32();
                        info.ulRows = g_input.Count();
                        info.ulColumns = g_input.Count();
                        info.ulStartRow = g_input.Byte() < 160 ? 0 : g_input.Count();
                        info.ulRowsInBlock = g_input.Count() % 256;
                        info.ulRowBytes = g_input.Count() % 4096;
                        MaidRasterSetRemove(&info, g_input.Byte() & 1);
                        // Sized from the block's own rows and row bytes, at most 255 * 4095 =
                        // 1044225 bytes. The picture's rows and columns are drawn independently
                        // and need not fit the block.
                        bytes.resize(size_t(info.ulRowsInBlock) * info.ulRowBytes);
                        FillBytes(bytes.data(), std::min<size_t>(bytes.size(), 64));
                        answer = module.CallData(*data, &info, bytes.empty() ? nullptr : bytes.data());
                    }
                    // A module may ignore the program's stop.
                    if (answer != kNkMAIDResult_NoError && g_input.Byte() < 192)
                        break;
                    // The data callback may have removed the object, so the earlier pointer is not
                    // reused. The progress numbers are arbitrary: done may exceed total.
                    if (CNode* again = module.FindNode(serial))
                        module.CallProgress(*again, kNkMAIDCommand_CapStart, kNkMAIDCapability_Acquire, g_input.U32(),
                                            g_input.U32());
                }
                // Reached on every way out of the loop, including a vanished object and a refused
                // block, so each accepted Acquire posts one completion. Its result does not depend
                // on how the blocks went.
                module.PostCompletion(done, ChooseResult());
            });
            return result;
        }));
    }

    // Both maps are keyed by the object's serial, and their entries stay for as long as the
    // backend lives.
    std::map<uint64_t, std::vector<uint32_t>> m_children;
    std::map<uint64_t, bool> m_chosen;
};

} // namespace

// Starts a new session at the first byte. A null pointer forces the size to 0, whatever was
// passed, so all later draws are zero.
void ChaosSetInput(const uint8_t* data, size_t size)
{
    std::lock_guard<std::recursive_mutex> lock(MaidModuleLock());
    g_input.Data = data;
    g_input.Size = data ? size : 0;
    g_input.Pos = 0;
}

std::unique_ptr<ICameraBackend> CreateChaosCamera()
{
    return std::make_unique<CChaosCamera>();
}

int32_t ChaosEntryPoint(MaidObject* pObject, uint32_t ulCommand, uint32_t ulParam, uint32_t ulDataType, void* pData,
                        MaidCompletionProc pfnComplete, void* refComplete)
{
    std::lock_guard<std::recursive_mutex> lock(MaidModuleLock());
    // Closing and clearing callbacks always work (the program must be able to
    // close what it opened); anything else may be answered by the bytes.
    const bool clearing = ulCommand == kNkMAIDCommand_CapSet && ulDataType == kNkMAIDDataType_Null;
    // The byte is drawn last in this condition, so Async, Close and clearing commands use none of
    // the input here.
    if (ulCommand != kNkMAIDCommand_Async && ulCommand != kNkMAIDCommand_Close && !clearing &&
        g_input.Byte() >= 240) {
        const int32_t result = ChooseResult();
        // Only a failing result ends the command here, and the completion callback is called
        // before returning so that the caller is not left waiting. With NoError or Pending the
        // command goes on to the framework as usual.
        if (result != kNkMAIDResult_NoError && result != kNkMAIDResult_Pending) {
            if (pfnComplete)
                pfnComplete(pObject, ulCommand, ulParam, ulDataType, pData, refComplete, result);
            return result;
        }
    }
    if (ulCommand == kNkMAIDCommand_Async) {
        int32_t result = kNkMAIDResult_NoError;
        // One Async from the program becomes four passes through the framework, and only the last
        // pass's result is returned.
        for (int i = 0; i < 4; ++i)
            result = CModule::Entry(&CreateChaosCamera, pObject, ulCommand, ulParam, ulDataType, pData, pfnComplete,
                                    refComplete);
        return result;
    }
    return CModule::Entry(&CreateChaosCamera, pObject, ulCommand, ulParam, ulDataType, pData, pfnComplete,
                          refComplete);
}

} // namespace maidfw
