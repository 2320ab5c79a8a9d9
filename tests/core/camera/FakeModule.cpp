/*
 * Plays a camera module inside the test process: the code under test calls the static entry, which
 * forwards to the one live object, and Entry records the call before acting on it. Commands are
 * answered at once by return value, while completions for accepted commands wait in Pending until
 * a later Async command delivers them, so the caller has to keep stepping. Opened objects are
 * tracked by address in Objects, whose state supplies the type that selects the capability list
 * and holds the registered callbacks. Public fields set by a test bend single answers.
 */
#include "FakeModule.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace {
// The entry point is a plain function without a context argument, so it finds its object here.
// Only one module can live at a time: a second one would take over the calls, and destroying
// either clears the pointer.
CFakeModule* g_fake = nullptr;
}

CFakeModule::CFakeModule()
{
    g_fake = this;
    // Every object takes progress and event callbacks; the module lists its sources.
    for (uint32_t type = kNkMAIDObjectType_Module; type <= kNkMAIDObjectType_DataObj; ++type) {
        AddCap(type, kNkMAIDCapability_ProgressProc, kNkMAIDCapType_Callback, kNkMAIDCapOperation_Set);
        AddCap(type, kNkMAIDCapability_EventProc, kNkMAIDCapType_Callback, kNkMAIDCapOperation_Set);
    }
    AddCap(kNkMAIDObjectType_Module, kNkMAIDCapability_Children, kNkMAIDCapType_Enum, kNkMAIDCapOperation_Get | kNkMAIDCapOperation_GetArray);
    CFakeEnum sources;
    // One source with id 1 is listed from the start; a test that wants others replaces this entry.
    sources.Elements = {1};
    Enums[kNkMAIDCapability_Children] = sources;
}

CFakeModule::~CFakeModule()
{
    // From here on StaticEntry answers UnexpectedError instead of reaching a dead object.
    g_fake = nullptr;
}

MAIDEntryPointProc CFakeModule::EntryPoint()
{
    return &CFakeModule::StaticEntry;
}

void CFakeModule::AddCap(uint32_t objectType, uint32_t capability, uint32_t type, uint32_t operations)
{
    MaidCapInfo info{};
    info.ulCapability = capability;
    info.ulType = type;
    info.ulOperations = operations;
    Caps[objectType].push_back(info);
}

void CFakeModule::RemoveCap(uint32_t objectType, uint32_t capability)
{
    auto& caps = Caps[objectType];
    caps.erase(std::remove_if(caps.begin(), caps.end(), [&](const MaidCapInfo& c) { return c.ulCapability == capability; }),
               caps.end());
}

int CFakeModule::CountCalls(uint32_t command, uint32_t param) const
{
    return int(std::count_if(Calls.begin(), Calls.end(),
                             [&](const CFakeCall& c) { return c.Command == command && c.Param == param; }));
}

void CFakeModule::RaiseEvent(uint32_t objectType, uint32_t objectId, uint32_t event, uintptr_t data)
{
    // The walk ends right after the callback. A handler may open or close objects through the
    // entry point, which changes this map, so the iterator must not be advanced afterwards. An
    // object without a registered callback is passed over silently.
    for (auto& [object, state] : Objects) {
        if (state.Type == objectType && state.Id == objectId && state.Event) {
            state.Event(state.EventRef, event, data);
            return;
        }
    }
}

int32_t CFakeModule::StaticEntry(MaidObject* object, uint32_t command, uint32_t param, uint32_t dataType, void* data,
                                 MaidCompletionProc complete, void* ref)
{
    return g_fake ? g_fake->Entry(object, command, param, dataType, data, complete, ref) : kNkMAIDResult_UnexpectedError;
}

int32_t CFakeModule::Entry(MaidObject* object, uint32_t command, uint32_t param, uint32_t dataType, void* data,
                           MaidCompletionProc complete, void* ref)
{
    const std::thread::id me = std::this_thread::get_id();
    // fetch_add returns the count before this call, so a value above 0 means somebody is already
    // inside. The same thread may be: a callback raised below can call the module again, and that
    // nesting is not counted as concurrent.
    if (Inside.fetch_add(1) > 0 && InsideThread.load() != me)
        ConcurrentEntry = true;
    InsideThread = me;
    // Leaves through a destructor so that the count also drops on the early returns and on the
    // exception thrown below; otherwise later calls from another thread would look concurrent.
    struct CLeave { std::atomic<int>& n; ~CLeave() { --n; } } leave{Inside};
    // Stay inside a moment, so that a second thread would come in meanwhile.
    std::this_thread::sleep_for(std::chrono::microseconds(50));

    CObjectState* state = nullptr;
    if (object) {
        auto it = Objects.find(object);
        state = it == Objects.end() ? nullptr : &it->second;
    }
    // Recorded before anything can fail, so CountCalls also sees commands that throw or are
    // refused. An address not in Objects is logged with type 0 and id 0.
    Calls.push_back({state ? state->Type : 0, state ? state->Id : 0, command, param, dataType});
    if (command == ThrowOnCommand)
        throw std::runtime_error("module failure");

    // Sends a result both ways, as return value and through the completion. NoError and Pending
    // are queued for a later Async step; an error completes immediately, before the caller has the
    // return value. CompleteNothing drops just the queued kind, so errors still complete.
    auto finish = [&](int32_t result) {
        if (complete) {
            if (result == kNkMAIDResult_NoError || result == kNkMAIDResult_Pending) {
                if (!CompleteNothing)
                    Pending.push_back({complete, object, command, param, dataType, data, ref, result});
            } else {
                complete(object, command, param, dataType, data, ref, result);
            }
        }
        return result;
    };

    // One step runs in a fixed order: queued events, progress, then completions. Hang and held
    // steps cut off the completions alone, so events and progress still arrive. The step returns
    // directly and never queues a completion for itself.
    if (command == kNkMAIDCommand_Async) {
        if (!EventsAtNextStep.empty()) {
            // Taken out of the member first, because a handler may step the module again or queue
            // further events. Those then wait for another step instead of changing the list being
            // walked.
            auto events = std::move(EventsAtNextStep);
            EventsAtNextStep.clear();
            for (const auto& e : events)
                RaiseEvent(e.ObjectType, e.ObjectId, e.Event, e.Data);
        }
        if (ProgressAtEveryStep) {
            // The map is ordered by address, so this picks the first object in that order with a
            // progress callback. The break also keeps the walk from going on after a callback that
            // may have changed the map.
            for (auto& [o, s] : Objects) {
                if (s.Progress) {
                    s.Progress(0, 0, s.ProgressRef, 1, 2);
                    break;
                }
            }
        }
        if (Hang)
            return kNkMAIDResult_NoError;
        // With CompleteAfterSteps 2 and something pending, the first two steps raise StepsHeld to
        // 1 and 2 and deliver nothing; the third finds 2 < 2 false, resets the count and delivers.
        if (!Pending.empty() && StepsHeld < CompleteAfterSteps) {
            ++StepsHeld;
            return kNkMAIDResult_NoError;
        }
        StepsHeld = 0;
        // Moved out before delivery, since a completion may issue a new command. Its entry goes
        // into the emptied member and is delivered by a later step, not in this loop.
        auto pending = std::move(Pending);
        Pending.clear();
        for (const auto& p : pending)
            p.Proc(p.Object, p.Command, p.Param, p.DataType, p.Data, p.Ref, p.Result);
        return kNkMAIDResult_NoError;
    }
    if (command == kNkMAIDCommand_Open) {
        auto* child = static_cast<MaidObject*>(data);
        if (!child || OpenFailIds.count(param))
            return kNkMAIDResult_InvalidParameter;
        // The child sits one level below its parent; without a known parent it is the module
        // itself. Opening under a source (2) therefore gives an item (3).
        const uint32_t type = state ? state->Type + 1 : uint32_t(kNkMAIDObjectType_Module);
        child->ulType = type;
        child->ulID = param;
        // Replaces any earlier state for this address, so a reopened object starts without
        // callbacks. Open answers by return value alone and does not call the completion.
        Objects[child] = CObjectState{type, param};
        return kNkMAIDResult_NoError;
    }
    if (!state)
        return finish(kNkMAIDResult_InvalidParameter);
    const uint32_t type = state->Type;
    const auto& caps = Caps[type];
    auto capInfo = [&](uint32_t cap) -> const MaidCapInfo* {
        for (const auto& c : caps)
            if (c.ulCapability == cap)
                return &c;
        return nullptr;
    };

    switch (command) {
    case kNkMAIDCommand_Close:
        // A refused close leaves the object in Objects, so it goes on answering commands and can
        // be closed again once its id is removed from the set.
        if (CloseFailIds.count(state->Id))
            return kNkMAIDResult_UnexpectedError;
        // The id must be saved before the erase, because state points into the map entry that the
        // erase destroys.
        ClosedIds.push_back(state->Id);
        Objects.erase(object);
        return kNkMAIDResult_NoError;
    case kNkMAIDCommand_GetCapCount:
        // Cleared before answering, so the caller's next attempt at the same command succeeds.
        if (CapListChangedOnce == 3) {
            CapListChangedOnce = 0;
            return finish(kNkMAIDResult_CapListChanged);
        }
        *static_cast<uint32_t*>(data) = CapCountOverride ? CapCountOverride : uint32_t(caps.size());
        return finish(kNkMAIDResult_NoError);
    case kNkMAIDCommand_GetCapInfo:
        if (CapListChangedOnce == 4) {
            CapListChangedOnce = 0;
            return finish(kNkMAIDResult_CapListChanged);
        }
        // param is the number of records the caller wants. With 3 capabilities, 2 copies the first
        // two and 4 answers CapListChanged; a CapCountOverride above the real size thus leads a
        // caller that trusts it here every time.
        if (param > caps.size())
            return finish(kNkMAIDResult_CapListChanged);
        std::memcpy(data, caps.data(), param * sizeof(MaidCapInfo));
        return finish(kNkMAIDResult_NoError);
    case kNkMAIDCommand_CapStart:
        if (!capInfo(param))
            return finish(kNkMAIDResult_NotSupported);
        return finish(AnswerWaited);
    case kNkMAIDCommand_CapSet:
        if (!capInfo(param))
            return finish(kNkMAIDResult_NotSupported);
        if (param == kNkMAIDCapability_EventProc || param == kNkMAIDCapability_ProgressProc) {
            // Setting with any data type other than CallbackPtr unregisters the callback.
            const auto* cb = dataType == kNkMAIDDataType_CallbackPtr ? static_cast<MaidCallback*>(data) : nullptr;
            if (param == kNkMAIDCapability_EventProc) {
                state->Event = cb ? reinterpret_cast<MaidEventProc>(cb->pProc) : nullptr;
                state->EventRef = cb ? cb->refProc : nullptr;
            } else {
                state->Progress = cb ? reinterpret_cast<MaidProgressProc>(cb->pProc) : nullptr;
                state->ProgressRef = cb ? cb->refProc : nullptr;
            }
        } else if (dataType == kNkMAIDDataType_Boolean) {
            // Stored by capability, not by object, and read back by CapGet as UnsignedPtr. Other
            // data types are accepted without keeping their value.
            Booleans[param] = MAID_DATA_BOOLEAN(data);
        }
        return finish(AnswerWaited);
    case kNkMAIDCommand_CapGet: {
        const MaidCapInfo* info = capInfo(param);
        if (!info)
            return finish(kNkMAIDResult_NotSupported);
        // The data type passed by the caller selects the table, whatever type the capability was
        // declared with. A value no test has set reads as zero or empty, because operator[]
        // creates it.
        if (dataType == kNkMAIDDataType_IntegerPtr)
            *static_cast<int32_t*>(data) = Integers[param];
        else if (dataType == kNkMAIDDataType_UnsignedPtr)
            *static_cast<uint32_t*>(data) = Booleans[param];
        else if (dataType == kNkMAIDDataType_StringPtr) {
            const std::string& s = Strings[param];
            std::memcpy(data, s.data(), std::min<size_t>(s.size(), kNkMAIDStringLength));
        } else if (dataType == kNkMAIDDataType_EnumPtr) {
            // The module has its own table because the same capability number lists sources there
            // and other children on a source.
            const CFakeEnum& e = type == kNkMAIDObjectType_Module ? Enums[param] : ItemEnums[param];
            auto* out = static_cast<MaidEnum*>(data);
            out->ulElementType = e.ElementType;
            // A negative value means no override, so 0 can be reported too. Reporting 5 for 2
            // elements makes the caller expect more than the array read delivers.
            out->ulElements = e.ReportedCount >= 0 ? uint32_t(e.ReportedCount) : uint32_t(e.Elements.size());
            out->ulCurrent = e.Current;
            out->wPhysicalBytes = e.PhysicalBytes;
        } else if (dataType == kNkMAIDDataType_ArrayPtr) {
            const CFakeArray& a = Arrays[param];
            auto* out = static_cast<MaidArray*>(data);
            out->ulElements = a.Elements;
            out->wPhysicalBytes = a.PhysicalBytes;
        }
        return finish(AnswerWaited);
    }
    case kNkMAIDCommand_CapGetArray: {
        if (!capInfo(param))
            return finish(kNkMAIDResult_NotSupported);
        if (dataType == kNkMAIDDataType_EnumPtr) {
            const CFakeEnum& e = type == kNkMAIDObjectType_Module ? Enums[param] : ItemEnums[param];
            auto* out = static_cast<MaidEnum*>(data);
            // On entry ulElements is the caller's room. Room for 5 with 2 elements copies 2, that
            // is 8 bytes, and leaves the rest of the buffer as it was.
            const size_t n = std::min<size_t>(out->ulElements, e.Elements.size());
            std::memcpy(out->pData, e.Elements.data(), n * sizeof(uint32_t));
            if (e.CountAfterRead >= 0)
                out->ulElements = uint32_t(e.CountAfterRead);
        } else if (dataType == kNkMAIDDataType_ArrayPtr) {
            const CFakeArray& a = Arrays[param];
            auto* out = static_cast<MaidArray*>(data);
            // Sized from the caller's record, not from Arrays: 10 elements of 2 bytes fill 20
            // bytes. The cast makes the product size_t, so it cannot wrap at 32 bits on a 64-bit
            // platform.
            std::memset(out->pData, 0xAB, size_t(out->ulElements) * out->wPhysicalBytes);
            if (a.ElementsAfterRead >= 0)
                out->ulElements = uint32_t(a.ElementsAfterRead);
        }
        return finish(AnswerWaited);
    }
    case kNkMAIDCommand_Acknowledge:
        return finish(AnswerWaited);
    default:
        return finish(kNkMAIDResult_NotSupported);
    }
}
