/*
 * Carries commands to the camera module and keeps the tree of wrapper objects in step with the
 * module's events. A waited command takes the link's lock through CModuleCallScope, registers a
 * CompletionRecord, calls the entry point and then pumps Async steps until OnCompletion raises the
 * caller's counter. Event callbacks do not touch the tree; they queue work on the link, and the
 * outermost scope carries it out as it ends. That scope tells the owner about removals, changed
 * settings and new items only after it has released the lock. Where both locks are needed, the
 * link's lock is taken before g_completionLock.
 */
#include "camera/MaidCommands.h"

#include <unistd.h>

#include "camera/CameraSettings.h"
#include "camera/NKCamControl.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_set>
#include <utility>

namespace {

// A module that answers every change with another event must not keep the
// program in the drain for ever.
constexpr int kMaxTreeWorkPerOperation = 256;

// Completion records handed to a module and not yet completed, with the link
// each belongs to. A completion for a record not in the set (a second
// completion, a foreign reference) is ignored. A leaf lock.
std::mutex g_completionLock;
std::unordered_set<CompletionRecord*> g_openCompletions;

std::atomic<int> g_completionTimeoutMs{kCompletionTimeoutMs};

// The pointer is only looked up, not followed, so this may be asked about a record that has
// already been deleted.
bool IsOpenCompletion(CompletionRecord* record)
{
    std::lock_guard lock(g_completionLock);
    return g_openCompletions.count(record) != 0;
}

// Takes the record out of the open set; false when it was not open.
bool CloseCompletion(CompletionRecord* record)
{
    // The erase succeeds for one caller alone, and that caller then owns the record and must
    // delete it.
    std::lock_guard lock(g_completionLock);
    return g_openCompletions.erase(record) != 0;
}

// Ends a transfer together with what it still holds: the block buffer, a temporary file whose
// descriptor is not negative, which is closed and unlinked, and a hash job that is not 0. A null
// transfer is accepted.
void FreeTransferRecord(TransferRecord* transfer)
{
    if (!transfer)
        return;
    delete[] transfer->pBuffer;
    if (transfer->nTempFile >= 0) {
        ::close(transfer->nTempFile);
        ::unlink(transfer->szTempPath);
    }
    if (transfer->ulHashJob && transfer->pControl)
        transfer->pControl->Hasher.Abort(transfer->ulHashJob);
    delete transfer;
}

CompletionRecord* NewCompletionRecord(CModuleLink& link, uint32_t* counter, TransferRecord* transfer)
{
    auto* record = new (std::nothrow) CompletionRecord{counter, 0, transfer, &link};
    if (!record)
        return nullptr;
    try {
        std::lock_guard lock(g_completionLock);
        // Registered before the module sees the record, because the completion may arrive while
        // the command call is still running. On failure null is returned and the transfer still
        // belongs to the caller.
        g_openCompletions.insert(record);
    } catch (const std::bad_alloc&) {
        delete record;
        return nullptr;
    }
    return record;
}

// The caller stops waiting for a completion that has not come: a late
// completion must not write to the caller's counter any more.
void AbandonIfOpen(CompletionRecord* record, uint32_t counter, uint32_t target)
{
    // The counter is a local variable of the waiting function, so an open record is pointed at a
    // counter in the link, which outlives that function. The caller holds the link's lock, which
    // keeps OnCompletion from running in between.
    if (counter < target && IsOpenCompletion(record))
        record->pCounter = &record->pLink->AbandonedCounter;
}

// Sends a command with a completion and waits for it. Returns the module's
// result; wait tells how the wait ended.
int32_t RunWaitedCommand(CMaidObject* wrapper, uint32_t command, uint32_t parameter, uint32_t dataType,
                         void* data, EWaitResult& wait)
{
    if (!wrapper || !wrapper->m_pLink) {
        wait = EWaitResult::StepFailed;
        return kResultNoModule;
    }
    // Held from the command to the end of the wait. The calls inside open nested scopes on the
    // same thread, which only raise ScopeDepth, so tree work queued by events waits until this
    // command is over.
    CModuleCallScope scope(*wrapper->m_pLink);
    uint32_t counter = 0;
    CompletionRecord* record = NewCompletionRecord(*wrapper->m_pLink, &counter, nullptr);
    if (!record) {
        wait = EWaitResult::StepFailed;
        return kNkMAIDResult_UnexpectedError;
    }
    const int32_t result = InvokeModule(wrapper, command, parameter, dataType, data, OnCompletion, record);
    // Waits whatever the result was. If the module completed the command before returning, the
    // counter is already 1 and no Async step is made.
    wait = WaitCompletion(wrapper, &counter, 1);
    AbandonIfOpen(record, counter, 1);
    return result;
}

bool WaitedCommand(CMaidObject* wrapper, uint32_t command, uint32_t capability, uint32_t dataType, void* data)
{
    EWaitResult wait;
    const int32_t result = RunWaitedCommand(wrapper, command, capability, dataType, data, wait);
    // A timeout turns an accepted command into a failure, while a failed Async step leaves the
    // command's own result to decide.
    return result == kNkMAIDResult_NoError && wait != EWaitResult::TimedOut;
}

// Called from event callbacks, that is from inside the module, so running out of memory drops the
// entry instead of throwing through the module's code.
void QueueTreeWork(CPendingTreeWork::EKind kind, CMaidObject* target, uintptr_t data)
{
    try {
        target->m_pLink->PendingWork.push_back({kind, target, uint32_t(data)});
    } catch (const std::bad_alloc&) {
    }
}

void RereadCapabilities(CMaidObject* wrapper)
{
    // Cleared first, so a failed read leaves an empty list and not an outdated one. Pointers
    // obtained from GetCapInfo are invalid from here on.
    wrapper->m_caps.clear();
    std::vector<MaidCapInfo> caps;
    if (ReadCapabilityList(wrapper, caps))
        wrapper->m_caps = std::move(caps);
}

// A setting of the selected source that the module announced as changed is
// told to the receiver once the outermost operation has ended.
void NoteSettingChange(CMaidObject* target, uint32_t capability)
{
    CModuleLink& link = *target->m_pLink;
    if (link.Owner.m_pRefSrc != target || !IsCameraSettingCapability(capability))
        return;
    // Each capability is noted once: three changes of the same setting within one operation lead
    // to one notification.
    if (std::find(link.ChangedSettings.begin(), link.ChangedSettings.end(), capability) != link.ChangedSettings.end())
        return;
    try {
        link.ChangedSettings.push_back(capability);
    } catch (const std::bad_alloc&) {
    }
}

void CarryOut(const CPendingTreeWork& work)
{
    // Earlier work in the queue may have closed this object, for example when a source is removed
    // while events for it are still waiting.
    if (!IsLiveWrapper(work.Target))
        return;
    CMaidObject* target = work.Target;
    switch (work.Kind) {
    case CPendingTreeWork::EKind::Open:
    case CPendingTreeWork::EKind::OpenAndAcknowledge:
        // A new item of the selected source: a picture waits on the camera.
        if (target == target->m_pLink->Owner.m_pRefSrc)
            ++target->m_pLink->ItemsAnnounced;
        // A child the program opened itself in the meantime is not opened twice.
        if (FindChild(target, work.Id))
            return;
        if (OpenChild(target, work.Id) && work.Kind == CPendingTreeWork::EKind::OpenAndAcknowledge) {
            if (CMaidObject* child = FindChild(target, work.Id))
                CommandAcknowledge(child);
        }
        return;
    case CPendingTreeWork::EKind::CloseSource: {
        CModuleLink& link = *target->m_pLink;
        CNKCamControl& control = link.Owner;
        ++link.PendingSourceRemovals;
        // Decided before CloseChild deletes the wrapper that m_pRefSrc may point to. The match
        // uses the module and the source number, so removing another source leaves the selection
        // alone.
        const bool selected = control.m_pRefMod == target && control.m_pRefSrc && control.m_ulSourceId == work.Id;
        CloseChild(target, work.Id);
        // The camera is gone whether or not its object could be closed: it
        // is no longer the selected source, also for a worker that fetches
        // frames before the session has heard of the removal.
        if (selected) {
            control.m_pRefSrc = nullptr;
            control.m_ulSourceId = 0;
        }
        return;
    }
    case CPendingTreeWork::EKind::Close:
        CloseChild(target, work.Id);
        return;
    case CPendingTreeWork::EKind::Reread: {
        // One read of the list serves every change announced before it.
        const std::deque<CPendingTreeWork>& pending = target->m_pLink->PendingWork;
        // The current entry has already left the queue, so only later ones are seen. With three
        // changes waiting for one object, the first two skip the read and the third does it, yet
        // each still notes its own capability.
        const bool readLater = std::any_of(pending.begin(), pending.end(), [&](const CPendingTreeWork& w) {
            return w.Kind == CPendingTreeWork::EKind::Reread && w.Target == target;
        });
        if (!readLater)
            RereadCapabilities(target);
        NoteSettingChange(target, work.Id);
        return;
    }
    }
}

// Carrying out one entry sends commands, and these can make the module queue more entries at the
// back, so the loop runs until the queue is empty. After 256 entries the rest is thrown away.
void DrainTreeWork(CModuleLink& link)
{
    for (int done = 0; !link.PendingWork.empty(); ++done) {
        if (done >= kMaxTreeWorkPerOperation) {
            link.PendingWork.clear();
            return;
        }
        // Copied and removed before it is carried out, since the queue can grow during the work
        // and CarryOut looks through what is left.
        const CPendingTreeWork work = link.PendingWork.front();
        link.PendingWork.pop_front();
        CarryOut(work);
    }
}

} // namespace

// Zero or a negative value restores the default time.
void SetCompletionTimeoutMs(int ms) { g_completionTimeoutMs = ms > 0 ? ms : kCompletionTimeoutMs; }
int GetCompletionTimeoutMs() { return g_completionTimeoutMs; }

CModuleCallScope::CModuleCallScope(CModuleLink& link) : Link(&link)
{
    Link->Lock.lock();
    ++Link->ScopeDepth;
}

// A null wrapper, or one without a link, gives a scope that locks nothing, and the destructor then
// does nothing either. Functions can therefore open the scope before they check their argument.
CModuleCallScope::CModuleCallScope(const CMaidObject* wrapper) : Link(wrapper ? wrapper->m_pLink : nullptr)
{
    if (Link) {
        Link->Lock.lock();
        ++Link->ScopeDepth;
    }
}

CModuleCallScope::~CModuleCallScope()
{
    if (!Link)
        return;
    // The depth stays at 1 during the drain. Scopes opened by the work reach 2 and so do not start
    // a second drain inside this one.
    if (Link->ScopeDepth == 1) {
        try {
            DrainTreeWork(*Link);
        } catch (...) {
            // An exception must not leave a destructor, so the remaining work is given up instead.
            Link->PendingWork.clear();
        }
    }
    --Link->ScopeDepth;
    // Only the outermost scope collects the notes, and it resets them while it still holds the
    // lock, so no other thread reports them again. A nested scope leaves them for the outer one.
    const int removals = Link->ScopeDepth == 0 ? std::exchange(Link->PendingSourceRemovals, 0) : 0;
    std::vector<uint32_t> changed;
    const bool newItems = Link->ScopeDepth == 0 && std::exchange(Link->ItemsAnnounced, 0) > 0;
    if (Link->ScopeDepth == 0)
        changed.swap(Link->ChangedSettings);
    CNKCamControl& owner = Link->Owner;
    // The owner is told without the lock, so a receiver can wait for another thread that needs the
    // module. Two removed sources give two calls, whereas five new items give a single
    // NotifyNewItem.
    Link->Lock.unlock();
    for (int i = 0; i < removals; ++i)
        owner.NotifySourceRemoved();
    for (uint32_t capability : changed)
        owner.NotifyCapabilityChanged(capability);
    if (newItems)
        owner.NotifyNewItem();
}

// Frees the records of this link that were never completed, with their transfers. A completion
// that still arrives finds its record missing from the set and is ignored. The link's lock keeps
// this from running in the middle of another thread's wait.
void ReleaseAbandonedCompletions(CModuleLink& link)
{
    CModuleCallScope scope(link);
    {
        std::lock_guard lock(g_completionLock);
        for (auto it = g_openCompletions.begin(); it != g_openCompletions.end();) {
            CompletionRecord* record = *it;
            if (record->pLink != &link) {
                ++it;
                continue;
            }
            it = g_openCompletions.erase(it);
            FreeTransferRecord(record->pTransfer);
            delete record;
        }
    }
    // Emptied before the scope ends, otherwise its destructor would carry out this work.
    link.PendingWork.clear();
}

int32_t InvokeModule(CMaidObject* wrapper, uint32_t command, uint32_t parameter, uint32_t dataType, void* data,
                     MaidCompletionProc completion, void* reference)
{
    if (!wrapper || !wrapper->m_pLink)
        return kResultNoModule;
    return InvokeModule(*wrapper->m_pLink, wrapper->m_pObject, command, parameter, dataType, data, completion,
                        reference);
}

int32_t InvokeModule(CModuleLink& link, MaidObject* object, uint32_t command, uint32_t parameter,
                     uint32_t dataType, void* data, MaidCompletionProc completion, void* reference)
{
    // Calls into the module pass through here, so this scope is what keeps two threads from being
    // inside the same module at once. Callbacks made during the call run on top of it.
    CModuleCallScope scope(link);
    const MAIDEntryPointProc entryPoint = link.GetEntryPoint();
    if (!entryPoint)
        return kResultNoModule;
    try {
        return entryPoint(object, command, parameter, dataType, data, completion, reference);
    } catch (...) {
        // An exception thrown inside the module ends at this one call.
        return kNkMAIDResult_NoError;
    }
}

// Drives the module with Async commands until the counter reaches the target. The link's lock is
// held throughout, pauses included, so calls from other threads to the same module wait until this
// returns.
EWaitResult WaitCompletion(CMaidObject* wrapper, uint32_t* counter, uint32_t target)
{
    using Clock = std::chrono::steady_clock;
    if (!counter || !wrapper || !wrapper->m_pLink)
        return EWaitResult::StepFailed;
    CModuleLink& link = *wrapper->m_pLink;
    CModuleCallScope scope(link);
    MaidObject* const object = wrapper->m_pObject;
    uint64_t progressSeen = link.ProgressMarks;
    // The time limit runs from the last progress and not from the start, so a long transfer that
    // keeps delivering does not time out.
    Clock::time_point lastProgress = Clock::now();
    while (*counter < target) {
        const int32_t step =
            InvokeModule(link, object, kNkMAIDCommand_Async, 0, kNkMAIDDataType_Null, nullptr, nullptr, nullptr);
        // Checked before the step's own result, because the completion usually arrives inside that
        // call. A step that completes the command and then returns an error still counts as
        // completed.
        if (*counter >= target)
            break;
        if (step != kNkMAIDResult_NoError && step != kNkMAIDResult_Pending)
            return EWaitResult::StepFailed;
        // A step that delivered data or progress is followed by the next one at
        // once, so a transfer is not held to one block per pause; otherwise the
        // module gets its pause.
        const uint64_t progress = link.ProgressMarks;
        if (progress != progressSeen) {
            progressSeen = progress;
            lastProgress = Clock::now();
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kAsyncStepIntervalMs));
        if (Clock::now() - lastProgress >= std::chrono::milliseconds(g_completionTimeoutMs.load()))
            return EWaitResult::TimedOut;
    }
    return EWaitResult::Completed;
}

bool CommandCapSet(CMaidObject* wrapper, uint32_t capability, uint32_t dataType, void* data)
{
    return WaitedCommand(wrapper, kNkMAIDCommand_CapSet, capability, dataType, data);
}

bool CommandCapGet(CMaidObject* wrapper, uint32_t capability, uint32_t dataType, void* data)
{
    return WaitedCommand(wrapper, kNkMAIDCommand_CapGet, capability, dataType, data);
}

bool CommandCapGetArray(CMaidObject* wrapper, uint32_t capability, uint32_t dataType, void* data)
{
    return WaitedCommand(wrapper, kNkMAIDCommand_CapGetArray, capability, dataType, data);
}

bool CommandAcknowledge(CMaidObject* wrapper)
{
    return WaitedCommand(wrapper, kNkMAIDCommand_Acknowledge, 0, kNkMAIDDataType_Null, nullptr);
}

bool CommandCapStart(CMaidObject* wrapper, uint32_t capability)
{
    // A capability missing from the object's list is refused without calling the module.
    if (!wrapper || !wrapper->m_pLink || !GetCapInfo(wrapper, capability))
        return false;
    CModuleCallScope scope(*wrapper->m_pLink);
    uint32_t counter = 0;
    CompletionRecord* record = NewCompletionRecord(*wrapper->m_pLink, &counter, nullptr);
    if (!record)
        return false;
    const int32_t result = InvokeModule(wrapper, kNkMAIDCommand_CapStart, capability, kNkMAIDDataType_Null, nullptr,
                                        OnCompletion, record);
    if (result != kNkMAIDResult_NoError && result != kNkMAIDResult_Pending) {
        // The module completes a refused command before it returns; if it
        // did not, the record is left to a late completion.
        AbandonIfOpen(record, counter, 1);
        return false;
    }
    // A camera that needs time after a release says so by completing later.
    const EWaitResult wait = WaitCompletion(wrapper, &counter, 1);
    AbandonIfOpen(record, counter, 1);
    // The module has already accepted the start, so a failed Async step still counts as started
    // and only a timeout returns false.
    return wait != EWaitResult::TimedOut;
}

// Takes over the transfer whatever the outcome, so the caller must not use or free it afterwards.
// It is freed here when the start fails early, by OnCompletion when the module completes, or by
// ReleaseAbandonedCompletions if that never happens. True means the delivery has ended; a failing
// result of the module is reported through pFailure.
bool CommandCapStartTransfer(CMaidObject* data, TransferRecord* transfer)
{
    if (!data || !data->m_pLink) {
        FreeTransferRecord(transfer);
        return false;
    }
    CModuleCallScope scope(*data->m_pLink);
    uint32_t counter = 0;
    CompletionRecord* record = NewCompletionRecord(*data->m_pLink, &counter, transfer);
    if (!record) {
        FreeTransferRecord(transfer);
        return false;
    }
    const int32_t r = InvokeModule(data, kNkMAIDCommand_CapStart, kNkMAIDCapability_Acquire, kNkMAIDDataType_Null,
                                   nullptr, OnCompletion, record);
    if (r != kNkMAIDResult_NoError && r != kNkMAIDResult_Pending) {
        // A refused command that was not completed at once never will be:
        // free its records here.
        if (CloseCompletion(record)) {
            FreeTransferRecord(transfer);
            delete record;
        }
        return false;
    }
    const EWaitResult wait = WaitCompletion(data, &counter, 1);
    if (wait == EWaitResult::Completed && counter >= 1)
        return true;
    // Nobody waits any more: a late completion or block must not report here.
    if (IsOpenCompletion(record))
        transfer->pFailure = nullptr;
    AbandonIfOpen(record, counter, 1);
    return false;
}

// Asks for the number of capabilities and then for the list itself. The list can change between
// the two commands, in which case the module answers CapListChanged and both are sent again, up to
// kMaxCapabilityListRereads more times. When false is returned, caps is as it was before.
bool ReadCapabilityList(CMaidObject* object, std::vector<MaidCapInfo>& caps)
{
    if (!object)
        return false;
    CModuleCallScope scope(object);
    for (int attempt = 0; attempt <= kMaxCapabilityListRereads; ++attempt) {
        uint32_t count = 0;
        EWaitResult wait;
        int32_t result = RunWaitedCommand(object, kNkMAIDCommand_GetCapCount, 0, kNkMAIDDataType_UnsignedPtr, &count, wait);
        if (wait == EWaitResult::TimedOut)
            return false;
        if (result == kNkMAIDResult_CapListChanged)
            continue;
        if (result != kNkMAIDResult_NoError) {
            // A count that is only "accepted" was never read: an empty list.
            if (result == kNkMAIDResult_Pending)
                caps.clear();
            return result == kNkMAIDResult_Pending;
        }
        // The number comes from the module and sets the size of the allocation, so it is limited
        // first.
        if (count > kMaxCapabilityCount)
            return false;
        std::vector<MaidCapInfo> list;
        try {
            list.assign(count, MaidCapInfo{});
        } catch (const std::bad_alloc&) {
            return false;
        }
        result = RunWaitedCommand(object, kNkMAIDCommand_GetCapInfo, count, kNkMAIDDataType_CapInfoPtr, list.data(), wait);
        if (wait == EWaitResult::TimedOut)
            return false;
        if (result == kNkMAIDResult_CapListChanged)
            continue;
        if (result != kNkMAIDResult_NoError && result != kNkMAIDResult_Pending)
            return false;
        caps = std::move(list);
        return true;
    }
    return false;
}

// The pointer leads into the wrapper's own list and holds only until that list is read again. Null
// means that the object does not have the capability.
const MaidCapInfo* GetCapInfo(const CMaidObject* wrapper, uint32_t capability)
{
    if (!wrapper)
        return nullptr;
    for (const MaidCapInfo& info : wrapper->m_caps) {
        if (info.ulCapability == capability)
            return &info;
    }
    return nullptr;
}

bool CheckCapabilityOperation(const CMaidObject* wrapper, uint32_t capability, uint32_t bits)
{
    const MaidCapInfo* info = GetCapInfo(wrapper, capability);
    // One matching bit is enough: with operations 2, asking for bits 6 gives true, because 2 & 6
    // is 2.
    return info && (info->ulOperations & bits) != 0;
}

// Looks at direct children only, not at their descendants.
CMaidObject* FindChild(const CMaidObject* parent, uint32_t identifier)
{
    if (!parent)
        return nullptr;
    for (CMaidObject* child : parent->m_children) {
        if (child->m_ulId == identifier)
            return child;
    }
    return nullptr;
}

bool OpenChild(CMaidObject* parent, uint32_t identifier)
{
    if (!parent || !parent->m_pObject || !parent->m_pLink)
        return false;
    CModuleCallScope scope(parent);
    CMaidObject* child = nullptr;
    try {
        // Room is made before the module opens anything, so the push_back after a successful open
        // cannot fail and leave an open object outside the tree.
        parent->m_children.reserve(parent->m_children.size() + 1);
        child = new CMaidObject(parent->m_pLink, identifier, parent);
        child->m_pObject = new MaidObject{};
    } catch (const std::bad_alloc&) {
        delete child;
        return false;
    }
    // Set before the open, so the module's object leads back to its wrapper from the start.
    child->m_pObject->pClientObject = child;
    const int32_t result =
        InvokeModule(parent, kNkMAIDCommand_Open, identifier, kNkMAIDDataType_ObjectPtr, child->m_pObject, nullptr, nullptr);
    if (result != kNkMAIDResult_NoError) {
        delete child;
        return false;
    }
    parent->m_children.push_back(child);
    std::vector<MaidCapInfo> caps;
    // The child stays open even if its list cannot be read. The list is then empty, no callback
    // can be set, and the function still returns true.
    if (ReadCapabilityList(child, caps))
        child->m_caps = std::move(caps);
    RegisterCallbacks(child);
    return true;
}

bool CloseChild(CMaidObject* parent, uint32_t identifier)
{
    CModuleCallScope scope(parent);
    CMaidObject* child = FindChild(parent, identifier);
    if (!child)
        return false;
    // Deepest first: a child that cannot be closed stops the close.
    while (!child->m_children.empty()) {
        // Each successful close removes the front child, so the loop moves on, and a refused one
        // leaves at once. Descendants closed by then stay closed although the parent remains.
        if (!CloseChild(child, child->m_children.front()->m_ulId))
            return false;
    }
    // The callbacks carry the wrapper as their reference, so they are taken back before the
    // wrapper is deleted. If the module refuses, the child stays open and in the tree.
    if (!UnregisterCallbacks(child))
        return false;
    if (InvokeModule(child, kNkMAIDCommand_Close, 0, kNkMAIDDataType_Null, nullptr, nullptr, nullptr) !=
        kNkMAIDResult_NoError)
        return false;
    auto& siblings = parent->m_children;
    siblings.erase(std::find(siblings.begin(), siblings.end(), child));
    delete child;
    return true;
}

namespace {

template <typename Proc>
bool RegisterCallback(CMaidObject* wrapper, uint32_t capability, Proc proc)
{
    // An object that does not offer this callback is not an error, so registration goes on with
    // the next one.
    if (!CheckCapabilityOperation(wrapper, capability, kNkMAIDCapOperation_Set))
        return true;
    // The module hands the wrapper back as the reference argument of the callback, which is how
    // the event functions find their object.
    MaidCallback callback{reinterpret_cast<MaidProc>(proc), wrapper};
    return CommandCapSet(wrapper, capability, kNkMAIDDataType_CallbackPtr, &callback);
}

bool ClearCallback(CMaidObject* wrapper, uint32_t capability)
{
    if (!CheckCapabilityOperation(wrapper, capability, kNkMAIDCapOperation_Set))
        return true;
    // Setting the capability with the Null type and no data removes the callback.
    return CommandCapSet(wrapper, capability, kNkMAIDDataType_Null, nullptr);
}

} // namespace

// Sets the progress callback and then the event callback that fits the object's type. It stops at
// the first refusal, and callbacks set before that remain set.
bool RegisterCallbacks(CMaidObject* wrapper)
{
    CModuleCallScope scope(wrapper);
    if (!wrapper || !wrapper->m_pObject)
        return false;
    if (!RegisterCallback(wrapper, kNkMAIDCapability_ProgressProc, &OnProgress))
        return false;
    switch (wrapper->GetObjectType()) {
    case kNkMAIDObjectType_Module:
        return RegisterCallback(wrapper, kNkMAIDCapability_EventProc, &OnModuleEvent) &&
               RegisterCallback(wrapper, kNkMAIDCapability_UIRequestProc, &OnUIRequest);
    case kNkMAIDObjectType_Source:
        return RegisterCallback(wrapper, kNkMAIDCapability_EventProc, &OnSourceEvent);
    case kNkMAIDObjectType_Item:
        return RegisterCallback(wrapper, kNkMAIDCapability_EventProc, &OnItemEvent);
    case kNkMAIDObjectType_DataObj:
        return RegisterCallback(wrapper, kNkMAIDCapability_EventProc, &OnDataEvent);
    default:
        return true;
    }
}

// Mirrors RegisterCallbacks and also stops at the first refusal, which makes CloseChild leave the
// object open.
bool UnregisterCallbacks(CMaidObject* wrapper)
{
    CModuleCallScope scope(wrapper);
    if (!wrapper || !wrapper->m_pObject)
        return false;
    if (!ClearCallback(wrapper, kNkMAIDCapability_ProgressProc) || !ClearCallback(wrapper, kNkMAIDCapability_EventProc))
        return false;
    if (wrapper->GetObjectType() == kNkMAIDObjectType_Module)
        return ClearCallback(wrapper, kNkMAIDCapability_UIRequestProc);
    return true;
}

// Ends one command: it stores the result, raises the waiter's counter and deletes the record, for
// an acquire together with its transfer. The reference is looked up in the open set before it is
// followed, so a repeated completion does no harm.
void OnCompletion(MaidObject*, uint32_t command, uint32_t parameter, uint32_t, void*, void* reference, int32_t result)
{
    auto* record = static_cast<CompletionRecord*>(reference);
    CModuleLink* link = nullptr;
    {
        std::lock_guard lock(g_completionLock);
        if (!record || g_openCompletions.count(record) == 0)
            return;
        // Only the link is taken under g_completionLock, which is released before the module lock
        // is requested. A waiter takes the two in the opposite order, so holding both here could
        // block the two threads for ever.
        link = record->pLink;
    }
    // The record is closed under its link's module lock, as the waiter checks
    // it: a waiter that gives up cannot miss a completion on its way in.
    CModuleCallScope scope(*link);
    // Checked again, since the record may have been released while this thread waited for the
    // module lock.
    if (!CloseCompletion(record))
        return;
    record->nResult = result;
    // After a timeout this raises the link's spare counter and not the one of the function that
    // gave up.
    ++*record->pCounter;
    if (command == kNkMAIDCommand_CapStart && parameter == kNkMAIDCapability_Acquire) {
        // A delivery the module ended with a failure stored nothing complete.
        if (result != kNkMAIDResult_NoError && record->pTransfer && record->pTransfer->pFailure)
            *record->pTransfer->pFailure = result;
        FreeTransferRecord(record->pTransfer);
    }
    delete record;
}

void OnProgress(uint32_t, uint32_t, void* reference, uint32_t done, uint32_t total)
{
    if (!IsLiveWrapper(reference))
        return;
    CModuleLink& link = *static_cast<CMaidObject*>(reference)->m_pLink;
    // Noted even when done or total is 0. The owner hears only of calls where both are set, so 0
    // of 500 is noted but not reported.
    link.NoteProgress();
    if (done != 0 && total != 0)
        link.Owner.NotifyTransferProgress(done, total);
}

// What an event of the module, a source or an item asks of the tree: a child
// that was added is opened as `added` asks, a removed one closed as `removed`
// asks, and changed capabilities are read again. The work is done when the
// outermost operation ends.
void QueueEventWork(void* reference, uint32_t event, uintptr_t data, CPendingTreeWork::EKind added,
                    CPendingTreeWork::EKind removed)
{
    if (!IsLiveWrapper(reference))
        return;
    auto* target = static_cast<CMaidObject*>(reference);
    // An event during a command finds an outer scope, and its work waits for that one. An event
    // that arrives on its own makes this the outermost scope, so the work is done as this function
    // returns.
    CModuleCallScope scope(target);
    switch (event) {
    case kNkMAIDEvent_AddChild:
        QueueTreeWork(added, target, data);
        break;
    case kNkMAIDEvent_RemoveChild:
        QueueTreeWork(removed, target, data);
        break;
    case kNkMAIDEvent_CapChange:
        QueueTreeWork(CPendingTreeWork::EKind::Reread, target, data);
        break;
    default:
        break;
    }
}

void OnModuleEvent(void* reference, uint32_t event, uintptr_t data)
{
    // CloseSource is used for removed children of the module, because losing a source must also
    // clear the selection and be reported to the owner.
    QueueEventWork(reference, event, data, CPendingTreeWork::EKind::OpenAndAcknowledge,
                   CPendingTreeWork::EKind::CloseSource);
}

void OnSourceEvent(void* reference, uint32_t event, uintptr_t data)
{
    QueueEventWork(reference, event, data, CPendingTreeWork::EKind::OpenAndAcknowledge,
                   CPendingTreeWork::EKind::Close);
}

void OnItemEvent(void* reference, uint32_t event, uintptr_t data)
{
    // Children of an item are opened without an acknowledgement, unlike those of the module or a
    // source.
    QueueEventWork(reference, event, data, CPendingTreeWork::EKind::Open, CPendingTreeWork::EKind::Close);
}

void OnDataEvent(void* reference, uint32_t event, uintptr_t data)
{
    if (!IsLiveWrapper(reference))
        return;
    auto* target = static_cast<CMaidObject*>(reference);
    CModuleCallScope scope(target);
    // Data objects are the lowest level of the tree here, so added or removed children are
    // ignored.
    if (event == kNkMAIDEvent_CapChange)
        QueueTreeWork(CPendingTreeWork::EKind::Reread, target, data);
}

// Puts the module's question on the terminal and blocks until a usable answer is typed. The first
// letter of a word decides, in either case: "yes" counts as Yes for a YesNo question, while for an
// Ok question it is skipped and the next word is read.
uint16_t OnUIRequest(void*, void* request)
{
    if (!request)
        return kNkMAIDAnswer_None;
    const auto* question = static_cast<const MaidUIRequest*>(request);
    if (question->lpPrompt)
        std::printf("\n%s\n", question->lpPrompt);
    if (question->lpDetail)
        std::printf("\n%s\n", question->lpDetail);
    // Flushed so that the question is visible before the program waits for input.
    std::fflush(stdout);

    const uint32_t type = question->ulType;
    // An unknown kind of question is shown but gets no answer, and nothing is read for it.
    if (type > kNkMAIDUIRequestType_YesNoCancel)
        return kNkMAIDAnswer_None;
    // Holds the 255 characters that the format allows and the closing zero. A longer word is read
    // in pieces, and each piece is judged as a word of its own.
    char word[256];
    while (std::fscanf(stdin, "%255s", word) == 1) {
        switch (word[0]) {
        case 'o':
        case 'O':
            if (type == kNkMAIDUIRequestType_Ok || type == kNkMAIDUIRequestType_OkCancel)
                return kNkMAIDAnswer_Ok;
            break;
        case 'c':
        case 'C':
            if (type == kNkMAIDUIRequestType_OkCancel || type == kNkMAIDUIRequestType_YesNoCancel)
                return kNkMAIDAnswer_Cancel;
            break;
        case 'y':
        case 'Y':
            if (type == kNkMAIDUIRequestType_YesNo || type == kNkMAIDUIRequestType_YesNoCancel)
                return kNkMAIDAnswer_Yes;
            break;
        case 'n':
        case 'N':
            if (type == kNkMAIDUIRequestType_YesNo || type == kNkMAIDUIRequestType_YesNoCancel)
                return kNkMAIDAnswer_No;
            break;
        default:
            break;
        }
    }
    // Standard input is closed or at its end: nobody can answer.
    return type == kNkMAIDUIRequestType_OkCancel || type == kNkMAIDUIRequestType_YesNoCancel ? kNkMAIDAnswer_Cancel
                                                                                              : kNkMAIDAnswer_None;
}
