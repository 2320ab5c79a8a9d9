/*
 * Runs the object tree and the command queue of a camera module on top of an ICameraBackend. Entry
 * takes each command under a process-wide lock, finds the node behind the caller's record and
 * hands over to Execute. Completions of accepted commands, events and transfer blocks are queued
 * by Post and run only in Step, so the program must keep sending the Async command to receive
 * them. Queued events and transfer blocks name their node by serial and look it up when they run,
 * since it may have been closed meanwhile. A closed node leaves both lookup maps at once but stays
 * in memory until no Execute call of its module is running. The builders at the end wrap typed
 * functions in handlers that check the data type and pointer first.
 */
#include "framework/MaidModule.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <optional>

namespace maidfw {

namespace {

// Every open record of every module object in the process, so that a record
// the module does not know (closed, or never opened) is refused instead of
// followed.
std::map<MaidObject*, CNode*>& Records()
{
    // The key is the address of the caller's own record, so one address can stand for one open
    // object at a time. The map is shared by all modules; Entry and OpenObjectCount take
    // MaidModuleLock before they touch it.
    static std::map<MaidObject*, CNode*> records;
    return records;
}

// Serials start at 1, which leaves 0 free to mean "avoid nobody" in a task. A serial is not handed
// out again after its node closes, so an old task cannot hit a newer node, as it could with a
// reused pointer.
std::atomic<uint64_t> g_nextSerial{1};

// Turns a success into Pending when the backend has such an answer waiting. A failure passes
// through unchanged and, because of the short circuit, does not use up the waiting answer.
int32_t PendingOr(ICameraBackend& backend, int32_t result)
{
    if (result == kNkMAIDResult_NoError && backend.TakePendingAnswer())
        return kNkMAIDResult_Pending;
    return result;
}

} // namespace

// Recursive because the program's callbacks run while the lock is held and may call Entry again on
// the same thread; a plain mutex would deadlock there.
std::recursive_mutex& MaidModuleLock()
{
    static std::recursive_mutex lock;
    return lock;
}

// The steady clock keeps queued delays right when the system time is changed. The value is good
// only for comparing with other NowMs values, not as a date.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---- CNode ----

CNode::CNode(CModule& module, CNode* parent, uint32_t type, uint32_t id, MaidObject* record)
    : m_module(module), m_pParent(parent), m_ulType(type), m_ulId(id), m_serial(g_nextSerial++),
      m_pRecord(record)
{
}

// A node counts as gone when it or any ancestor is marked, so marking a source takes its items and
// data objects with it without touching them.
bool CNode::IsGone() const
{
    for (const CNode* node = this; node; node = node->m_pParent) {
        if (node->gone)
            return true;
    }
    return false;
}

// Walks upwards and includes the node itself. Step uses it to hold back a task while the program
// is stepping the avoided node or something below it.
bool CNode::IsSelfOrDescendantOf(uint64_t serial) const
{
    for (const CNode* node = this; node; node = node->m_pParent) {
        if (node->m_serial == serial)
            return true;
    }
    return false;
}

// An id occurs once per node: adding it again overwrites the entry in place and keeps its position
// in the list. As OnOpen runs after AddStandardCapabilities, a backend can replace a standard
// capability this way.
CCapability& CNode::AddCapability(const CCapability& cap)
{
    for (CCapability& existing : m_caps) {
        if (existing.id == cap.id) {
            existing = cap;
            return existing;
        }
    }
    m_caps.push_back(cap);
    return m_caps.back();
}

CCapability* CNode::FindCapability(uint32_t id, bool includeHidden)
{
    for (CCapability& cap : m_caps) {
        if (cap.id == id && (includeHidden || !cap.hidden))
            return &cap;
    }
    return nullptr;
}

// GetCapCount and GetCapInfo both build on this list, so the count and the entries agree as long
// as no capability is added, hidden or shown between the two commands.
std::vector<const CCapability*> CNode::VisibleCapabilities() const
{
    std::vector<const CCapability*> caps;
    for (const CCapability& cap : m_caps) {
        if (!cap.hidden)
            caps.push_back(&cap);
    }
    return caps;
}

// Searches the opened children only, not the ids the backend offers. OpenChild relies on that to
// refuse a second open of the same id.
CNode* CNode::FindChild(uint32_t id) const
{
    for (const auto& child : m_children) {
        if (child->m_ulId == id)
            return child.get();
    }
    return nullptr;
}

// ---- Transfers ----

struct CTransfer
{
    // A copy of the caller's completion, kept because the command has long returned when the last
    // block is delivered.
    CCompletion completion;
    // The data object is looked up again by this serial before each block and after the callbacks,
    // because it can be closed at those points.
    uint64_t dataSerial = 0;
    std::vector<CPayload> payloads;
    size_t payloadIndex = 0;
    size_t offset = 0;  // bytes (file form) or rows (raster form) of the current payload
    // Runs on across payloads, while offset starts again at 0 for each one.
    uint32_t blockIndex = 0;
    // Counted in bytes for both forms; rows are converted with the row size before they are added.
    uint64_t done = 0;
    uint64_t total = 0;
    // Set before the completion callback is called, so that a transfer is completed once at most.
    bool finished = false;
};

// ---- CModule ----

CModule::CModule(std::unique_ptr<ICameraBackend> backend) : m_backend(std::move(backend)) {}

// The order matters: tasks and node handlers capture this module and use its backend, so the
// backend goes last. Nodes are not unregistered here; CloseNode or the failure path in Entry must
// have done that, or Records would keep dangling pointers.
CModule::~CModule()
{
    m_tasks.clear();
    m_graveyard.clear();
    m_root.reset();
    m_backend.reset();
}

// Returns null as soon as a node is closed, even while its memory still waits in the graveyard.
CNode* CModule::FindNode(uint64_t serial) const
{
    auto it = m_nodes.find(serial);
    return it == m_nodes.end() ? nullptr : it->second;
}

// Queues a task for a later Step; a negative delay counts as 0. A task posted at time 1000 with a
// delay of 50 becomes due at 1050, but it still waits for the first Step after that. Once the
// module is closed, new tasks are dropped.
void CModule::Post(std::function<void()> task, int64_t delayMs, uint64_t avoidSerial)
{
    if (m_closed)
        return;
    m_tasks.push_back(CTask{m_nextSeq++, NowMs() + std::max<int64_t>(0, delayMs), avoidSerial,
                            std::move(task)});
}

// The completion is captured by value and needs no node, so it still arrives when its object has
// been closed meanwhile, as happens for the Close command of a child. Without a callback nothing
// is queued.
void CModule::PostCompletion(const CCompletion& completion, int32_t result, int64_t delayMs)
{
    if (!completion.pfnComplete)
        return;
    Post([completion, result]() {
        completion.pfnComplete(completion.pObject, completion.ulCommand, completion.ulParam,
                               completion.ulDataType, completion.pData, completion.refComplete, result);
    }, delayMs);
}

void CModule::PostEvent(CNode& target, uint32_t event, uintptr_t data, int64_t delayMs,
                        uint64_t avoidSerial)
{
    // Capturing the node itself would leave a dangling reference if it were closed and freed
    // before the event is due. With the serial, an event for a closed node simply lapses.
    const uint64_t serial = target.Serial();
    Post([this, serial, event, data]() {
        if (CNode* node = FindNode(serial))
            CallEvent(*node, event, data);
    }, delayMs, avoidSerial);
}

void CModule::CallEvent(CNode& node, uint32_t event, uintptr_t data)
{
    // Works on a copy because the program may replace or clear the callback, or close the node,
    // from inside the call.
    const MaidCallback callback = node.event;
    if (callback.pProc)
        reinterpret_cast<MaidEventProc>(callback.pProc)(callback.refProc, event, data);
}

void CModule::CallProgress(CNode& node, uint32_t command, uint32_t param, uint32_t done, uint32_t total)
{
    const MaidCallback callback = node.progress;
    if (callback.pProc)
        reinterpret_cast<MaidProgressProc>(callback.pProc)(command, param, callback.refProc, done, total);
}

// Without a data callback the answer is NotReady. RunTransferBlock treats any result other than
// NoError as the end of the transfer, so the program can cancel by returning an error.
int32_t CModule::CallData(CNode& node, void* info, void* bytes)
{
    const MaidCallback callback = node.data;
    if (!callback.pProc)
        return kNkMAIDResult_NotReady;
    return reinterpret_cast<MaidDataProc>(callback.pProc)(callback.refProc, info, bytes);
}

// Questions go through the callback set on the module object, whichever node they concern. A
// result of -1 means nobody could be asked: there is no root yet or no callback is set.
int32_t CModule::CallUIRequest(const MaidUIRequest& request)
{
    if (!m_root)
        return -1;
    const MaidCallback callback = m_root->uiRequest;
    if (!callback.pProc)
        return -1;
    // The callback takes a writable pointer, so it gets a copy and the caller's request keeps its
    // fields.
    MaidUIRequest copy = request;
    return reinterpret_cast<MaidUIRequestProc>(callback.pProc)(callback.refProc, &copy);
}

// Sets the flag only. The node stays open and registered, so the program can still clear its
// callbacks and close it.
void CModule::MarkGone(CNode& node)
{
    node.gone = true;
}

// Two maps for two kinds of lookup: Entry starts from the caller's record, queued work from the
// serial. Both must change together, here and in Unregister.
void CModule::Register(CNode& node)
{
    Records()[node.Record()] = &node;
    m_nodes[node.Serial()] = &node;
}

void CModule::Unregister(CNode& node)
{
    auto it = Records().find(node.Record());
    // Erases the entry only if it belongs to this node, so that another node under the same record
    // address would be left alone.
    if (it != Records().end() && it->second == &node)
        Records().erase(it);
    m_nodes.erase(node.Serial());
}

// Counts the open objects of all modules in the process, module objects included.
size_t CModule::OpenObjectCount()
{
    std::lock_guard<std::recursive_mutex> lock(MaidModuleLock());
    return Records().size();
}

void CModule::AddStandardCapabilities(CNode& node)
{
    CCapability progress;
    progress.id = kNkMAIDCapability_ProgressProc;
    progress.type = kNkMAIDCapType_Callback;
    progress.operations = kNkMAIDCapOperation_Set;
    progress.description = "Progress callback";
    node.AddCapability(progress);

    // Copying carries over the callback type and the Set operation; only id and description
    // differ. No set handler is needed, as Execute stores callbacks in the node itself.
    CCapability event = progress;
    event.id = kNkMAIDCapability_EventProc;
    event.description = "Event callback";
    node.AddCapability(event);

    // First half of a two-step read: it reports the count and the element size, and the program
    // then provides a buffer for the array read.
    auto children = [this](CNode& self, uint32_t dataType, void* data) -> int32_t {
        if (dataType != kNkMAIDDataType_EnumPtr || !data)
            return kNkMAIDResult_InvalidParameter;
        const std::vector<uint32_t> ids = m_backend->ChildIds(self);
        MaidEnum* pEnum = static_cast<MaidEnum*>(data);
        pEnum->ulElementType = kNkMAIDArrayType_Unsigned;
        pEnum->ulElements = static_cast<uint32_t>(ids.size());
        pEnum->ulCurrent = 0;
        pEnum->ulDefault = 0;
        pEnum->wPhysicalBytes = 4;
        return kNkMAIDResult_NoError;
    };
    // Second half: the ids are asked for again, so the list may differ from the one counted. With
    // room for 3 ids and 5 children, the first 3 are copied and ulElements stays 3; with room for
    // 5 and 3 children it drops to 3.
    auto childrenArray = [this](CNode& self, uint32_t dataType, void* data) -> int32_t {
        if (dataType != kNkMAIDDataType_EnumPtr || !data)
            return kNkMAIDResult_InvalidParameter;
        const std::vector<uint32_t> ids = m_backend->ChildIds(self);
        MaidEnum* pEnum = static_cast<MaidEnum*>(data);
        if (pEnum->wPhysicalBytes != 4 || (pEnum->ulElements > 0 && !pEnum->pData))
            return kNkMAIDResult_InvalidParameter;
        // Never more than the caller's buffer holds; the count tells how many came.
        const uint32_t count = std::min<uint32_t>(pEnum->ulElements, static_cast<uint32_t>(ids.size()));
        if (count > 0)
            std::memcpy(pEnum->pData, ids.data(), count * sizeof(uint32_t));
        pEnum->ulElements = count;
        return kNkMAIDResult_NoError;
    };

    switch (node.Type()) {
    case kNkMAIDObjectType_Module: {
        CCapability ui = progress;
        ui.id = kNkMAIDCapability_UIRequestProc;
        ui.description = "User question callback";
        node.AddCapability(ui);
    }
        // A module object also has children, so it goes on to receive the Children capability of a
        // source.
        [[fallthrough]];
    case kNkMAIDObjectType_Source: {
        CCapability cap;
        cap.id = kNkMAIDCapability_Children;
        cap.type = kNkMAIDCapType_Enum;
        cap.operations = kNkMAIDCapOperation_Get | kNkMAIDCapOperation_GetArray;
        cap.description = "Children";
        cap.get = children;
        cap.getArray = childrenArray;
        node.AddCapability(cap);
        break;
    }
    case kNkMAIDObjectType_Item: {
        CCapability cap;
        cap.id = kNkMAIDCapability_DataObjects;
        cap.type = kNkMAIDCapType_Unsigned;
        cap.operations = kNkMAIDCapOperation_Get;
        cap.description = "Data objects";
        // An item tells only how many child ids the backend has for it, as one number rather than
        // a list.
        cap.get = [this](CNode& self, uint32_t dataType, void* data) -> int32_t {
            if (dataType != kNkMAIDDataType_UnsignedPtr || !data)
                return kNkMAIDResult_InvalidParameter;
            *static_cast<uint32_t*>(data) = static_cast<uint32_t>(m_backend->ChildIds(self).size());
            return kNkMAIDResult_NoError;
        };
        node.AddCapability(cap);
        break;
    }
    case kNkMAIDObjectType_DataObj: {
        CCapability data = progress;
        data.id = kNkMAIDCapability_DataProc;
        data.description = "Data callback";
        node.AddCapability(data);
        // Acquire is the one standard capability that is started rather than read or set. It
        // exists on data objects only.
        node.AddCapability(StartCapability(kNkMAIDCapability_Acquire, "Acquire",
                                           [this](CNode& self, CCompletion& completion) {
                                               return StartTransfer(self, completion);
                                           }));
        break;
    }
    default:
        break;
    }
}

// Handles one command from the program. Refusals and failures call the completion before
// returning; a success is completed from the queue, so the return value alone does not mean that
// the completion has arrived.
int32_t CModule::Entry(const std::function<std::unique_ptr<ICameraBackend>()>& factory,
                       MaidObject* pObject, uint32_t ulCommand, uint32_t ulParam, uint32_t ulDataType,
                       void* pData, MaidCompletionProc pfnComplete, void* refComplete)
{
    std::lock_guard<std::recursive_mutex> lock(MaidModuleLock());
    CCompletion completion{pObject, ulCommand, ulParam, ulDataType, pData, pfnComplete, refComplete, false};
    // A refused command is completed before the call returns.
    auto refuse = [&](int32_t result) {
        if (pfnComplete)
            pfnComplete(pObject, ulCommand, ulParam, ulDataType, pData, refComplete, result);
        return result;
    };

    // Without an object the only valid command is Open, which creates a module; pData is then the
    // record the program wants filled.
    if (!pObject) {
        if (ulCommand != kNkMAIDCommand_Open || ulDataType != kNkMAIDDataType_ObjectPtr || !pData)
            return refuse(kNkMAIDResult_InvalidParameter);
        MaidObject* record = static_cast<MaidObject*>(pData);
        // A record already in use is refused, because registering it again would overwrite the map
        // entry of the object that owns it.
        if (Records().count(record))
            return refuse(kNkMAIDResult_InvalidParameter);
        // A raw pointer because no one holds the module from outside: it lives until Entry deletes
        // it, either after its root was closed or in the catch block below.
        CModule* module = nullptr;
        try {
            std::unique_ptr<ICameraBackend> backend = factory();
            if (!backend)
                return refuse(kNkMAIDResult_UnexpectedError);
            module = new CModule(std::move(backend));
            module->m_root = std::make_unique<CNode>(*module, nullptr, kNkMAIDObjectType_Module, 0, record);
            module->Register(*module->m_root);
            module->AddStandardCapabilities(*module->m_root);
            module->m_backend->OnOpen(*module, *module->m_root);
        } catch (...) {
            // The pointer is null if the factory or the constructor threw. Otherwise the root must
            // leave Records before the delete, since the destructor does not unregister it.
            if (module) {
                if (module->m_root)
                    module->Unregister(*module->m_root);
                delete module;
            }
            return refuse(kNkMAIDResult_UnexpectedError);
        }
        // The record is filled only once everything has succeeded, so a failed open does not leave
        // it pointing to a deleted node.
        record->ulType = kNkMAIDObjectType_Module;
        record->ulID = 0;
        record->pModuleObject = module->m_root.get();
        // The queued completion carries a null object, as in the command itself, and arrives with
        // the first Step of the new module.
        module->PostCompletion(completion, kNkMAIDResult_NoError);
        return kNkMAIDResult_NoError;
    }

    // The pointer is only compared with known addresses here, not followed, so an unknown one is
    // refused without reading its memory.
    auto it = Records().find(pObject);
    if (it == Records().end())
        return refuse(kNkMAIDResult_InvalidParameter);
    CNode* node = it->second;
    CModule& module = node->Module();

    // Counts the Execute calls now running on this module, as a callback can send further commands
    // from inside one. While it is above 0, closed nodes are not freed, because an outer call may
    // still hold a reference.
    ++module.m_depth;
    int32_t result;
    try {
        result = module.Execute(*node, completion);
    } catch (...) {
        // The exception stops here and becomes an ordinary error result. Clearing deferred matters
        // when a handler had already taken over the completion: the program then hears of the
        // failure from this call instead of waiting.
        result = kNkMAIDResult_UnexpectedError;
        completion.deferred = false;
    }
    --module.m_depth;

    // A deferred completion belongs to the running transfer. Pending is completed as NoError,
    // since Pending only says that the answer comes later. After the module was closed the queue
    // takes nothing more, so the completion of that Close is called directly.
    if (pfnComplete && !completion.deferred) {
        if ((result == kNkMAIDResult_NoError || result == kNkMAIDResult_Pending) && !module.m_closed)
            module.PostCompletion(completion, kNkMAIDResult_NoError);
        else
            pfnComplete(pObject, ulCommand, ulParam, ulDataType, pData, refComplete, result);
    }

    if (module.m_depth == 0) {
        if (module.m_closed)
            delete &module;
        else
            module.ReleaseGraveyard();
    }
    return result;
}

void CModule::ReleaseGraveyard()
{
    m_graveyard.clear();
}

int32_t CModule::Execute(CNode& node, CCompletion& completion)
{
    const uint32_t dataType = completion.ulDataType;
    void* data = completion.pData;

    switch (completion.ulCommand) {
    // Steps the queue of the whole module whichever object is named; the object only decides which
    // tasks with an avoidSerial are held back.
    case kNkMAIDCommand_Async:
        return Step(node);

    case kNkMAIDCommand_Open:
        if (dataType != kNkMAIDDataType_ObjectPtr || !data)
            return kNkMAIDResult_InvalidParameter;
        return OpenChild(node, completion.ulParam, static_cast<MaidObject*>(data));

    case kNkMAIDCommand_Close:
        CloseNode(node);
        return kNkMAIDResult_NoError;

    // The backend may first ask for a retry. CapListChanged then sends the program back to read
    // the count again, and this is decided before the parameters are looked at.
    case kNkMAIDCommand_GetCapCount:
        if (m_backend->TakeCapListRetry(kNkMAIDCommand_GetCapCount))
            return kNkMAIDResult_CapListChanged;
        if (dataType != kNkMAIDDataType_UnsignedPtr || !data)
            return kNkMAIDResult_InvalidParameter;
        *static_cast<uint32_t*>(data) = static_cast<uint32_t>(node.VisibleCapabilities().size());
        return kNkMAIDResult_NoError;

    case kNkMAIDCommand_GetCapInfo: {
        if (m_backend->TakeCapListRetry(kNkMAIDCommand_GetCapInfo))
            return kNkMAIDResult_CapListChanged;
        if (dataType != kNkMAIDDataType_CapInfoPtr || !data)
            return kNkMAIDResult_InvalidParameter;
        const std::vector<const CCapability*> caps = node.VisibleCapabilities();
        // The list changed since its count was read.
        if (completion.ulParam != caps.size())
            return kNkMAIDResult_CapListChanged;
        MaidCapInfo* pInfo = static_cast<MaidCapInfo*>(data);
        for (size_t i = 0; i < caps.size(); ++i) {
            MaidCapInfo info{};
            info.ulCapability = caps[i]->id;
            info.ulType = caps[i]->type;
            info.ulVisibility = 0;
            info.ulOperations = caps[i]->operations;
            // The structure was zeroed and one byte is left out of the copy, so a description that
            // is too long is cut and still ends with a zero.
            std::strncpy(info.szDescription, caps[i]->description.c_str(), sizeof info.szDescription - 1);
            std::memcpy(&pInfo[i], &info, sizeof info);
        }
        return kNkMAIDResult_NoError;
    }

    case kNkMAIDCommand_CapStart: {
        CCapability* cap = node.FindCapability(completion.ulParam);
        if (!cap || !cap->start || !(cap->operations & kNkMAIDCapOperation_Start))
            return kNkMAIDResult_NotSupported;
        if (node.IsGone())
            return kNkMAIDResult_NotConnected;
        // Called through a copy, because the handler may add capabilities to the node and so
        // overwrite the entry that cap points to. The same holds for the set handler below.
        const StartHandler start = cap->start;
        return start(node, completion);
    }

    case kNkMAIDCommand_CapSet: {
        CCapability* cap = node.FindCapability(completion.ulParam);
        if (!cap)
            return kNkMAIDResult_NotSupported;
        // Callbacks are kept in the node, not passed to a set handler. The Null data type clears
        // the slot, CallbackPtr copies the caller's structure into it, and anything else leaves it
        // as it was.
        if (cap->type == kNkMAIDCapType_Callback) {
            MaidCallback* target = nullptr;
            switch (cap->id) {
            case kNkMAIDCapability_ProgressProc: target = &node.progress; break;
            case kNkMAIDCapability_EventProc: target = &node.event; break;
            case kNkMAIDCapability_DataProc: target = &node.data; break;
            case kNkMAIDCapability_UIRequestProc: target = &node.uiRequest; break;
            default: return kNkMAIDResult_NotSupported;
            }
            if (dataType == kNkMAIDDataType_Null) {
                *target = MaidCallback{};
            } else if (dataType == kNkMAIDDataType_CallbackPtr && data) {
                *target = *static_cast<const MaidCallback*>(data);
            } else {
                return kNkMAIDResult_InvalidParameter;
            }
            // Clearing callbacks must work on a camera that went away, so
            // that the program can close its objects.
            return node.IsGone() ? kNkMAIDResult_NoError : PendingOr(*m_backend, kNkMAIDResult_NoError);
        }
        if (node.IsGone())
            return kNkMAIDResult_NotConnected;
        if (!cap->set || !(cap->operations & kNkMAIDCapOperation_Set))
            return kNkMAIDResult_NotSupported;
        const CapHandler set = cap->set;
        return PendingOr(*m_backend, set(node, dataType, data));
    }

    case kNkMAIDCommand_CapGet:
    case kNkMAIDCommand_CapGetArray: {
        CCapability* cap = node.FindCapability(completion.ulParam);
        if (!cap)
            return kNkMAIDResult_NotSupported;
        if (node.IsGone())
            return kNkMAIDResult_NotConnected;
        const bool array = completion.ulCommand == kNkMAIDCommand_CapGetArray;
        const CapHandler handler = array ? cap->getArray : cap->get;
        const uint32_t bit = array ? kNkMAIDCapOperation_GetArray : kNkMAIDCapOperation_Get;
        // A boolean is also read with data type 3 and no data, to find out
        // whether it exists before it is set.
        const bool probe = !array && cap->type == kNkMAIDCapType_Boolean &&
                           dataType == kNkMAIDDataType_Boolean && !data;
        // A probe skips only the test of the Get operation; a get handler must still exist. A
        // boolean without Get but with a handler therefore answers the probe, while a real read of
        // it gives NotSupported.
        if (!handler || (!(cap->operations & bit) && !probe))
            return kNkMAIDResult_NotSupported;
        return PendingOr(*m_backend, handler(node, dataType, data));
    }

    // Does no work of its own: it reports whether the object is still connected and passes on a
    // waiting Pending answer.
    case kNkMAIDCommand_Acknowledge:
        if (node.IsGone())
            return kNkMAIDResult_NotConnected;
        return PendingOr(*m_backend, kNkMAIDResult_NoError);

    default:
        return kNkMAIDResult_NotSupported;
    }
}

// Runs the tasks that are due. While the backend is hung nothing runs and the program still gets
// NoError; the tasks keep their place in the queue.
int32_t CModule::Step(CNode& target)
{
    if (m_backend->IsHung())
        return kNkMAIDResult_NoError;
    // Comes before lastSeq is taken, so what the backend queues here with no delay can already run
    // in this step.
    m_backend->OnStep(*this);

    // Work queued from here on waits for the next step.
    const uint64_t lastSeq = m_nextSeq - 1;
    const uint64_t targetSerial = target.Serial();
    // The search starts afresh after each task, because a task can close nodes, queue more work or
    // close the module. With lastSeq 7, a transfer block that queues its successor as 8 leaves it
    // for the next step, so even a transfer without delay hands control back between blocks.
    while (!m_closed && !m_backend->IsHung()) {
        const int64_t now = NowMs();
        const CNode* targetNode = FindNode(targetSerial);
        // Takes the first task in queue order that may run, not the one due longest. A task that
        // is not yet due, or is held back, does not block those behind it. If the target was
        // closed by an earlier task, nothing is held back any more.
        auto it = std::find_if(m_tasks.begin(), m_tasks.end(), [&](const CTask& task) {
            if (task.seq > lastSeq || task.readyMs > now)
                return false;
            return task.avoidSerial == 0 || !targetNode || !targetNode->IsSelfOrDescendantOf(task.avoidSerial);
        });
        if (it == m_tasks.end())
            break;
        // Moved out and erased before it runs: the task may post to the queue, clear it by closing
        // the module or step it again, and any of these would invalidate the iterator.
        std::function<void()> run = std::move(it->run);
        m_tasks.erase(it);
        run();
    }
    return kNkMAIDResult_NoError;
}

int32_t CModule::OpenChild(CNode& parent, uint32_t id, MaidObject* record)
{
    if (parent.IsGone())
        return kNkMAIDResult_NotConnected;
    // Data objects are the lowest level. The child's type is the parent's plus one, so the type
    // constants must stay consecutive from module down to data object.
    if (parent.Type() >= kNkMAIDObjectType_DataObj)
        return kNkMAIDResult_NotSupported;
    if (Records().count(record) || parent.FindChild(id))
        return kNkMAIDResult_InvalidParameter;
    // The backend is asked at this moment, so an id that the program read earlier but that has
    // since vanished is refused.
    const std::vector<uint32_t> ids = m_backend->ChildIds(parent);
    if (std::find(ids.begin(), ids.end(), id) == ids.end())
        return kNkMAIDResult_InvalidParameter;

    const uint32_t type = parent.Type() + 1;
    parent.m_children.push_back(std::make_unique<CNode>(*this, &parent, type, id, record));
    CNode& child = *parent.m_children.back();
    Register(child);
    try {
        AddStandardCapabilities(child);
        m_backend->OnOpen(*this, child);
    } catch (...) {
        // Unregister reads the node's record and serial, so it must run before pop_back destroys
        // the node.
        Unregister(child);
        parent.m_children.pop_back();
        return kNkMAIDResult_UnexpectedError;
    }
    record->ulType = type;
    record->ulID = id;
    record->pModuleObject = &child;
    return kNkMAIDResult_NoError;
}

// Closes a node together with everything below it. Each inner call moves its node out of
// m_children, which is what ends the loop.
void CModule::CloseNode(CNode& node)
{
    // Whatever the program left open below is closed first, deepest first.
    while (!node.m_children.empty())
        CloseNode(*node.m_children.back());
    // The backend is told while the node is still registered and its callbacks are still set.
    m_backend->OnClose(node);
    Unregister(node);
    // The node may live on in the graveyard while an outer call works with it; empty slots keep it
    // from calling the program again.
    node.progress = node.event = node.data = node.uiRequest = MaidCallback{};
    // This writes to the program's memory, so a record must stay valid until its object, or any
    // object above it, is closed. It is left alone if it no longer points to this node.
    if (node.Record() && node.Record()->pModuleObject == &node)
        node.Record()->pModuleObject = nullptr;

    CNode* parent = node.Parent();
    // The root does not go to the graveyard: Entry deletes the whole module. The waiting tasks are
    // dropped because they refer to that module, and queued completions are dropped with them.
    if (!parent) {
        m_closed = true;
        m_tasks.clear();
        return;
    }
    // Freed when the outermost call returns: a caller up the stack may still
    // be working on it.
    auto& siblings = parent->m_children;
    for (auto it = siblings.begin(); it != siblings.end(); ++it) {
        if (it->get() == &node) {
            m_graveyard.push_back(std::move(*it));
            siblings.erase(it);
            break;
        }
    }
}

// Checks that a transfer can run, then queues its first block; no data is delivered inside this
// call. A missing data callback or an empty payload list gives NotReady.
int32_t CModule::StartTransfer(CNode& data, CCompletion& completion)
{
    if (!data.data.pProc)
        return kNkMAIDResult_NotReady;
    auto transfer = std::make_shared<CTransfer>();
    if (!m_backend->GetPayloads(data, transfer->payloads) || transfer->payloads.empty())
        return kNkMAIDResult_NotReady;
    transfer->completion = completion;
    transfer->dataSerial = data.Serial();
    for (const CPayload& payload : transfer->payloads)
        transfer->total += payload.Size();
    // Set only after all checks have passed. From here on Entry leaves the completion to
    // RunTransferBlock, whereas the refusals above are completed by Entry.
    completion.deferred = true;
    Post([this, transfer]() { RunTransferBlock(transfer); });
    return kNkMAIDResult_Pending;
}

// Delivers one block and queues itself for the next. The shared pointer in the task keeps the
// transfer alive between steps, and it is freed when no further block is queued.
void CModule::RunTransferBlock(std::shared_ptr<CTransfer> transfer)
{
    auto finish = [this, transfer](int32_t result) {
        if (transfer->finished)
            return;
        transfer->finished = true;
        const CCompletion& c = transfer->completion;
        // The program hears first and may close the data object in its callback, so the node is
        // looked up afterwards and the backend is told only if it is still open.
        if (c.pfnComplete)
            c.pfnComplete(c.pObject, c.ulCommand, c.ulParam, c.ulDataType, c.pData, c.refComplete, result);
        if (CNode* node = FindNode(transfer->dataSerial))
            m_backend->OnTransferDone(*node, result);
    };

    CNode* data = FindNode(transfer->dataSerial);
    if (!data || data->IsGone()) {
        finish(kNkMAIDResult_NotConnected);
        return;
    }

    CPayload& payload = transfer->payloads[transfer->payloadIndex];
    // A block size of 0 would never move the offset, and the transfer would repeat the same empty
    // block for ever.
    const uint32_t blockSize = std::max<uint32_t>(1, m_backend->BlockSize());
    int32_t result;
    size_t itemsInPayload;
    if (payload.fileForm) {
        itemsInPayload = payload.Size();
        // A file of 2500 bytes with blocks of 1000 goes out as 1000, 1000 and 500. An empty file
        // still produces one block of length 0 before the transfer moves on.
        const size_t length = std::min<size_t>(blockSize, itemsInPayload - transfer->offset);
        // When the data comes through read, bytes need not hold it, so the offset is not applied
        // there; the pointer is replaced below.
        const uint8_t* block = payload.bytes.data() + (payload.read ? 0 : transfer->offset);
        // Declared outside the branch so that the buffer outlives the data callback. The program
        // must copy what it needs, as the block is released when this function returns.
        std::vector<uint8_t> readBuffer;
        if (payload.read) {
            // Read from the camera now; a failed read ends the transfer.
            readBuffer.resize(length);
            result = payload.read(transfer->offset, static_cast<uint32_t>(length), readBuffer.data());
            if (result != kNkMAIDResult_NoError) {
                finish(result);
                return;
            }
            block = readBuffer.data();
        }
        MaidFileInfo info{};
        info.ulKind = payload.kind;
        info.ulFileType = payload.fileType;
        info.ulTotalLength = static_cast<uint32_t>(itemsInPayload);
        info.ulStart = static_cast<uint32_t>(transfer->offset);
        info.ulLength = static_cast<uint32_t>(length);
        info.fRemoveObject = payload.removable ? 1 : 0;
        result = CallData(*data, &info, const_cast<uint8_t*>(block));
        transfer->offset += length;
        transfer->done += length;
    } else {
        itemsInPayload = payload.rows;
        const uint32_t rowBytes = std::max<uint32_t>(1, payload.rowBytes);
        // Blocks hold whole rows only: with a block size of 10000 and rows of 3000 bytes, 3 rows
        // or 9000 bytes are sent. A row larger than the block size is still sent whole, one per
        // block.
        const size_t rowsPerBlock = std::max<size_t>(1, blockSize / rowBytes);
        const size_t rows = std::min<size_t>(rowsPerBlock, payload.rows - transfer->offset);
        MaidRasterInfo info{};
        info.ulKind = payload.kind;
        info.ulBitsPerPixel = payload.bitsPerPixel;
        info.ulRows = payload.rows;
        info.ulColumns = payload.columns;
        info.ulStartRow = static_cast<uint32_t>(transfer->offset);
        info.ulRowsInBlock = static_cast<uint32_t>(rows);
        info.ulRowBytes = rowBytes;
        MaidRasterSetRemove(&info, payload.removable ? 1 : 0);
        result = CallData(*data, &info, payload.bytes.data() + transfer->offset * rowBytes);
        transfer->offset += rows;
        transfer->done += rows * rowBytes;
    }
    if (result != kNkMAIDResult_NoError) {
        finish(result);
        return;
    }

    // The callback may have closed the object.
    data = FindNode(transfer->dataSerial);
    if (!data || data->IsGone()) {
        finish(kNkMAIDResult_NotConnected);
        return;
    }
    // Reported under the command that started the transfer. The counters are 64 bits wide, the
    // callback takes 32, so larger values are held at UINT32_MAX instead of wrapping round to
    // small ones.
    CallProgress(*data, kNkMAIDCommand_CapStart, kNkMAIDCapability_Acquire,
                 static_cast<uint32_t>(std::min<uint64_t>(transfer->done, UINT32_MAX)),
                 static_cast<uint32_t>(std::min<uint64_t>(transfer->total, UINT32_MAX)));
    // The progress callback may have closed the object too, and the backend needs a live node in
    // the next call.
    data = FindNode(transfer->dataSerial);
    if (!data) {
        finish(kNkMAIDResult_NotConnected);
        return;
    }
    // The backend sees each block after the program has received it and can end the transfer by
    // returning an error.
    result = m_backend->OnTransferBlock(*data, transfer->blockIndex++);
    if (result != kNkMAIDResult_NoError) {
        finish(result);
        return;
    }

    // Two payloads of 1500 and 500 bytes with blocks of 1000 give 1000, 500 and 500: a block does
    // not reach across payloads.
    if (transfer->offset >= itemsInPayload) {
        ++transfer->payloadIndex;
        transfer->offset = 0;
    }
    if (transfer->payloadIndex >= transfer->payloads.size()) {
        finish(kNkMAIDResult_NoError);
        return;
    }
    Post([this, transfer]() { RunTransferBlock(transfer); }, m_backend->TransferDelayMs());
}

// ---- Capability builders ----

CCapability BooleanCapability(uint32_t id, const char* description, std::function<bool(CNode&)> get,
                              std::function<int32_t(CNode&, bool)> set)
{
    CCapability cap;
    cap.id = id;
    cap.type = kNkMAIDCapType_Boolean;
    // An empty set function makes the capability read-only; Execute then refuses CapSet because
    // the operation is missing.
    cap.operations = kNkMAIDCapOperation_Get | (set ? kNkMAIDCapOperation_Set : 0);
    cap.description = description;
    cap.get = [get](CNode& node, uint32_t dataType, void* data) -> int32_t {
        // This is the probe from Execute: it says that the capability exists without asking for
        // the value.
        if (dataType == kNkMAIDDataType_Boolean && !data)
            return kNkMAIDResult_NoError;
        if (dataType != kNkMAIDDataType_UnsignedPtr || !data)
            return kNkMAIDResult_InvalidParameter;
        *static_cast<uint32_t*>(data) = get(node) ? 1 : 0;
        return kNkMAIDResult_NoError;
    };
    if (set) {
        cap.set = [set](CNode& node, uint32_t dataType, void* data) -> int32_t {
            // With this data type the value is taken from the data argument itself, so it has no
            // null check; with UnsignedPtr the argument points to the value and must not be null.
            if (dataType == kNkMAIDDataType_Boolean)
                return set(node, MAID_DATA_BOOLEAN(data) != 0);
            if (dataType == kNkMAIDDataType_UnsignedPtr && data)
                return set(node, *static_cast<const uint32_t*>(data) != 0);
            return kNkMAIDResult_InvalidParameter;
        };
    }
    return cap;
}

CCapability IntegerCapability(uint32_t id, const char* description, std::function<int32_t(CNode&)> get)
{
    CCapability cap;
    cap.id = id;
    cap.type = kNkMAIDCapType_Integer;
    cap.operations = kNkMAIDCapOperation_Get;
    cap.description = description;
    cap.get = [get](CNode& node, uint32_t dataType, void* data) -> int32_t {
        if (dataType != kNkMAIDDataType_IntegerPtr || !data)
            return kNkMAIDResult_InvalidParameter;
        *static_cast<int32_t*>(data) = get(node);
        return kNkMAIDResult_NoError;
    };
    return cap;
}

CCapability StringCapability(uint32_t id, const char* description, std::function<std::string(CNode&)> get)
{
    return TextReadCapability(id, description, [get](CNode& node, std::string& text) {
        text = get(node);
        return int32_t(kNkMAIDResult_NoError);
    });
}

// Works with positions in the list, not with the values: current returns an index, and set
// receives one.
CCapability EnumCapability(uint32_t id, const char* description,
                           std::function<std::vector<uint32_t>(CNode&)> values,
                           std::function<uint32_t(CNode&)> current,
                           std::function<int32_t(CNode&, uint32_t)> set)
{
    CCapability cap;
    cap.id = id;
    cap.type = kNkMAIDCapType_Enum;
    cap.operations = kNkMAIDCapOperation_Get | kNkMAIDCapOperation_GetArray |
                     (set ? kNkMAIDCapOperation_Set : 0);
    cap.description = description;
    cap.get = [values, current](CNode& node, uint32_t dataType, void* data) -> int32_t {
        if (dataType != kNkMAIDDataType_EnumPtr || !data)
            return kNkMAIDResult_InvalidParameter;
        MaidEnum* pEnum = static_cast<MaidEnum*>(data);
        pEnum->ulElementType = kNkMAIDArrayType_Unsigned;
        pEnum->ulElements = static_cast<uint32_t>(values(node).size());
        pEnum->ulCurrent = current(node);
        pEnum->ulDefault = 0;
        pEnum->wPhysicalBytes = 4;
        return kNkMAIDResult_NoError;
    };
    cap.getArray = [values](CNode& node, uint32_t dataType, void* data) -> int32_t {
        if (dataType != kNkMAIDDataType_EnumPtr || !data)
            return kNkMAIDResult_InvalidParameter;
        MaidEnum* pEnum = static_cast<MaidEnum*>(data);
        // The program normally passes back the structure that the count read filled in, with its
        // own buffer added. Any other element size would make the copy below overrun or misplace
        // the ids.
        if (pEnum->wPhysicalBytes != 4 || (pEnum->ulElements > 0 && !pEnum->pData))
            return kNkMAIDResult_InvalidParameter;
        const std::vector<uint32_t> all = values(node);
        const uint32_t count = std::min<uint32_t>(pEnum->ulElements, static_cast<uint32_t>(all.size()));
        if (count > 0)
            std::memcpy(pEnum->pData, all.data(), count * sizeof(uint32_t));
        pEnum->ulElements = count;
        return kNkMAIDResult_NoError;
    };
    if (set) {
        cap.set = [values, set](CNode& node, uint32_t dataType, void* data) -> int32_t {
            if (dataType != kNkMAIDDataType_EnumPtr || !data)
                return kNkMAIDResult_InvalidParameter;
            const uint32_t index = static_cast<const MaidEnum*>(data)->ulCurrent;
            // Checked against the list as it is now: with 4 values, indexes 0 to 3 are passed on
            // and 4 is refused.
            if (index >= values(node).size())
                return kNkMAIDResult_InvalidParameter;
            return set(node, index);
        };
    }
    return cap;
}

CCapability ByteArrayCapability(uint32_t id, const char* description,
                                std::function<int32_t(CNode&, std::vector<uint8_t>&)> produce)
{
    CCapability cap;
    cap.id = id;
    cap.type = kNkMAIDCapType_Array;
    cap.operations = kNkMAIDCapOperation_Get | kNkMAIDCapOperation_GetArray;
    cap.description = description;
    // The bytes announced by the last read, for the element read that follows.
    auto snapshot = std::make_shared<std::vector<uint8_t>>();
    // Both are shared pointers because the two handlers, and the copies that Execute makes of
    // them, must see the same state.
    auto announced = std::make_shared<bool>(false);
    cap.get = [produce, snapshot, announced](CNode& node, uint32_t dataType, void* data) -> int32_t {
        if (dataType != kNkMAIDDataType_ArrayPtr || !data)
            return kNkMAIDResult_InvalidParameter;
        // Forgotten before the new read, so that a failure cannot leave older bytes to be
        // delivered under a newer request.
        snapshot->clear();
        *announced = false;
        const int32_t result = produce(node, *snapshot);
        if (result != kNkMAIDResult_NoError)
            return result;
        *announced = true;
        MaidArray* pArray = static_cast<MaidArray*>(data);
        pArray->ulType = kNkMAIDArrayType_Byte;
        pArray->ulElements = static_cast<uint32_t>(snapshot->size());
        pArray->ulDimSize1 = static_cast<uint32_t>(snapshot->size());
        pArray->ulDimSize2 = 0;
        pArray->ulDimSize3 = 0;
        pArray->wPhysicalBytes = 1;
        pArray->wLogicalBits = 8;
        return kNkMAIDResult_NoError;
    };
    cap.getArray = [produce, snapshot, announced](CNode& node, uint32_t dataType, void* data) -> int32_t {
        if (dataType != kNkMAIDDataType_ArrayPtr || !data)
            return kNkMAIDResult_InvalidParameter;
        MaidArray* pArray = static_cast<MaidArray*>(data);
        // An array read without a count read before it fetches the bytes itself. Otherwise it
        // delivers the announced ones, and the size matches what the program allocated.
        if (!*announced) {
            snapshot->clear();
            const int32_t result = produce(node, *snapshot);
            if (result != kNkMAIDResult_NoError)
                return result;
        }
        *announced = false;
        // Widened to 64 bits before multiplying so that a large element count cannot wrap round.
        // The announcement is already used up here, so after BufferTooSmall the next array read
        // fetches the bytes again.
        const uint64_t capacity = uint64_t(pArray->ulElements) * pArray->wPhysicalBytes;
        if (capacity < snapshot->size() || (!pArray->pData && !snapshot->empty()))
            return kNkMAIDResult_BufferTooSmall;
        // An empty list (a card without pictures) has no bytes to copy.
        if (!snapshot->empty())
            std::memcpy(pArray->pData, snapshot->data(), snapshot->size());
        // The count is in elements of the caller's width: 10 bytes at width 2 are 5 elements. The
        // width can still be 0 here when the list is empty, hence the guard against dividing by
        // it.
        pArray->ulElements = static_cast<uint32_t>(snapshot->size() / std::max<uint16_t>(1, pArray->wPhysicalBytes));
        return kNkMAIDResult_NoError;
    };
    return cap;
}

// The handler gets the completion by reference and may set deferred to complete it later, as
// StartTransfer does; otherwise Entry completes it according to the result.
CCapability StartCapability(uint32_t id, const char* description, StartHandler start)
{
    CCapability cap;
    cap.id = id;
    cap.type = kNkMAIDCapType_Process;
    cap.operations = kNkMAIDCapOperation_Start;
    cap.description = description;
    cap.start = std::move(start);
    return cap;
}

namespace {

// A handler that checks the data type and hands the value to call.
template <typename Value, typename Call>
CapHandler WithValue(uint32_t expectedType, Call call)
{
    // The data type is the only evidence of what data points to, so expectedType and Value must
    // belong together at each use.
    return [expectedType, call](CNode& node, uint32_t dataType, void* data) -> int32_t {
        if (dataType != expectedType || !data)
            return kNkMAIDResult_InvalidParameter;
        return call(node, *static_cast<Value*>(data));
    };
}

// A set handler that takes a text (data type 11, at most one string length).
CapHandler TextSetter(std::function<int32_t(CNode&, const std::string&)> set)
{
    return [set](CNode& node, uint32_t dataType, void* data) -> int32_t {
        if (dataType != kNkMAIDDataType_StringPtr || !data)
            return kNkMAIDResult_InvalidParameter;
        const char* text = static_cast<const char*>(data);
        // The length is limited before the string is built, so a text without a closing zero is
        // cut at kNkMAIDStringLength instead of being read past its end.
        return set(node, std::string(text, strnlen(text, kNkMAIDStringLength)));
    };
}

} // namespace

CCapability TextEnumCapability(uint32_t id, const char* description, std::function<CTextChoices(CNode&)> read,
                               std::function<int32_t(CNode&, const std::string&)> set)
{
    CCapability cap;
    cap.id = id;
    cap.type = kNkMAIDCapType_Enum;
    cap.operations = kNkMAIDCapOperation_Get | kNkMAIDCapOperation_GetArray | (set ? kNkMAIDCapOperation_Set : 0);
    cap.description = description;
    // Fills everything but the count and the buffer: the count read reports the whole list, the
    // array read only what it delivered.
    auto describe = [](const CTextChoices& choices, MaidEnum* pEnum) {
        pEnum->ulElementType = kShutterlaneArrayType_Text;
        pEnum->ulCurrent = choices.current;
        pEnum->ulDefault = 0;
        pEnum->wPhysicalBytes = kNkMAIDStringLength;
    };
    // The list the last read announced, for the element read that follows:
    // one question to the camera per setting read, and the texts match the
    // count the program was given.
    auto snapshot = std::make_shared<std::optional<CTextChoices>>();
    cap.get = [read, describe, snapshot](CNode& node, uint32_t dataType, void* data) -> int32_t {
        if (dataType != kNkMAIDDataType_EnumPtr || !data)
            return kNkMAIDResult_InvalidParameter;
        snapshot->reset();
        CTextChoices choices = read(node);
        if (choices.result != kNkMAIDResult_NoError)
            return choices.result;
        // An index past the end is an error, and an empty list fails here as well, because index 0
        // is already outside it.
        if (choices.current >= choices.values.size())
            return kNkMAIDResult_UnexpectedError;
        MaidEnum* pEnum = static_cast<MaidEnum*>(data);
        describe(choices, pEnum);
        pEnum->ulElements = static_cast<uint32_t>(choices.values.size());
        *snapshot = std::move(choices);
        return kNkMAIDResult_NoError;
    };
    cap.getArray = [read, describe, snapshot](CNode& node, uint32_t dataType, void* data) -> int32_t {
        if (dataType != kNkMAIDDataType_EnumPtr || !data)
            return kNkMAIDResult_InvalidParameter;
        MaidEnum* pEnum = static_cast<MaidEnum*>(data);
        if (pEnum->wPhysicalBytes != kNkMAIDStringLength || (pEnum->ulElements > 0 && !pEnum->pData))
            return kNkMAIDResult_InvalidParameter;
        // The snapshot serves one array read and is dropped even if that read then fails; a second
        // one in a row asks the camera again.
        const CTextChoices choices = snapshot->has_value() ? **snapshot : read(node);
        snapshot->reset();
        if (choices.result != kNkMAIDResult_NoError)
            return choices.result;
        if (choices.current >= choices.values.size())
            return kNkMAIDResult_UnexpectedError;
        // Never more than the caller's buffer holds; a list that grew since
        // the count was read is cut, and its current value must be in the part
        // delivered.
        const uint32_t count = std::min<uint32_t>(pEnum->ulElements, static_cast<uint32_t>(choices.values.size()));
        // With 5 choices and room for 3, a current index of 2 is delivered, while 4 would point
        // outside the texts the program receives, so it is told to read the list again.
        if (choices.current >= count)
            return kNkMAIDResult_CapListChanged;
        char* out = static_cast<char*>(pEnum->pData);
        for (uint32_t i = 0; i < count; ++i) {
            // Each text has a slot of fixed width, so element i starts at i times
            // kNkMAIDStringLength. Longer texts are cut and keep their closing zero.
            char* element = out + size_t(i) * kNkMAIDStringLength;
            std::memset(element, 0, kNkMAIDStringLength);
            std::strncpy(element, choices.values[i].c_str(), kNkMAIDStringLength - 1);
        }
        describe(choices, pEnum);
        pEnum->ulElements = count;
        return kNkMAIDResult_NoError;
    };
    // Setting takes the text of the choice itself, unlike EnumCapability, which takes an index.
    if (set)
        cap.set = TextSetter(std::move(set));
    return cap;
}

CCapability UnsignedCommandCapability(uint32_t id, const char* description,
                                      std::function<int32_t(CNode&, uint32_t)> set)
{
    CCapability cap;
    cap.id = id;
    cap.type = kNkMAIDCapType_Unsigned;
    // Write-only: there is no get handler, so Execute answers a read with NotSupported.
    cap.operations = kNkMAIDCapOperation_Set;
    cap.description = description;
    cap.set = WithValue<const uint32_t>(kNkMAIDDataType_UnsignedPtr, set);
    return cap;
}

CCapability TextCommandCapability(uint32_t id, const char* description,
                                  std::function<int32_t(CNode&, const std::string&)> set)
{
    CCapability cap;
    cap.id = id;
    cap.type = kNkMAIDCapType_String;
    cap.operations = kNkMAIDCapOperation_Set;
    cap.description = description;
    cap.set = TextSetter(std::move(set));
    return cap;
}

CCapability PointCapability(uint32_t id, const char* description,
                            std::function<int32_t(CNode&, ShutterlanePoint&)> get,
                            std::function<int32_t(CNode&, const ShutterlanePoint&)> set)
{
    CCapability cap;
    cap.id = id;
    cap.type = kShutterlaneCapType_Point;
    // Either direction may be left out. The functions are tested before they are wrapped, because
    // the handler made by WithValue is never empty and would hide a missing function.
    cap.operations = (get ? kNkMAIDCapOperation_Get : 0) | (set ? kNkMAIDCapOperation_Set : 0);
    cap.description = description;
    if (get)
        cap.get = WithValue<ShutterlanePoint>(kShutterlaneDataType_PointPtr, get);
    if (set)
        cap.set = WithValue<const ShutterlanePoint>(kShutterlaneDataType_PointPtr, set);
    return cap;
}

CCapability TextReadCapability(uint32_t id, const char* description,
                               std::function<int32_t(CNode&, std::string&)> read)
{
    CCapability cap;
    cap.id = id;
    cap.type = kNkMAIDCapType_String;
    cap.operations = kNkMAIDCapOperation_Get;
    cap.description = description;
    cap.get = [read](CNode& node, uint32_t dataType, void* data) -> int32_t {
        if (dataType != kNkMAIDDataType_StringPtr || !data)
            return kNkMAIDResult_InvalidParameter;
        // Read into a local text first, so a failed read leaves the caller's buffer untouched.
        std::string text;
        const int32_t result = read(node, text);
        if (result != kNkMAIDResult_NoError)
            return result;
        char* buffer = static_cast<char*>(data);
        // One place is kept for the closing zero, so a text of exactly kNkMAIDStringLength
        // characters loses its last one. The caller's buffer should hold kNkMAIDStringLength
        // bytes.
        const size_t length = std::min<size_t>(text.size(), kNkMAIDStringLength - 1);
        std::memcpy(buffer, text.data(), length);
        buffer[length] = '\0';
        return kNkMAIDResult_NoError;
    };
    return cap;
}

} // namespace maidfw
