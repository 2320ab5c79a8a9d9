#pragma once
// The command layer between the camera control and a camera module: every
// command goes through InvokeModule, waited commands pump the module's
// asynchronous step until their completion has run, and the callbacks keep
// the tree of open module objects up to date.
//
// Every camera control has its own link to its module (CModuleLink): the
// entry point, the module lock and the work the module's events asked for.
// The layer keeps no camera state of its own: an operation reaches the link
// through the object wrapper it works on, and a module callback through its
// reference value (the wrapper it was registered for, the completion record
// or the transfer record, which name their link and control).
//
// Threads and locking. Calls into a module come from the user-interface
// thread and from the live view worker. They are serialised by one recursive
// lock per link, the module lock, taken by CModuleCallScope around every whole
// operation (a command and its wait, a typed read, a control operation), not
// only around the single call: the module's callbacks run nested inside our
// calls on the calling thread and re-enter the command layer, and an object
// must not be closed under an operation that still uses it.
// Lock order: the module lock is the outermost lock of the camera layer. While
// it is held only leaf locks are taken (the wrapper and completion registries,
// the log writer, Qt's event posting); no code takes the module lock while holding another
// lock of the program (the live view image lock is taken by the worker only
// after its frame fetch returned). Receivers of OnSourceRemoved are called only
// after the lock has been released, so a view that stops the live view worker
// from that handler cannot wait on a worker that waits for the lock.
#include "MaidInterface.h"
#include "camera/MaidObject.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

class CNKCamControl;
class CModuleLink;

// What InvokeModule answers when no module is loaded.
inline constexpr int32_t kResultNoModule = kNkMAIDResult_UnexpectedError;

struct TransferRecord;

// One per waited or started command: the reference of its completion. The
// caller allocates it; the completion callback counts, stores the result and
// frees it (with the transfer record it carries, for a transfer).
struct CompletionRecord
{
    uint32_t* pCounter;
    int32_t nResult;
    TransferRecord* pTransfer;
    CModuleLink* pLink;
};

// Collects one transfer's bytes (the reference of the data callback).
struct TransferRecord
{
    // The control whose capture folder and file names the files take.
    CNKCamControl* pControl = nullptr;
    uint8_t* pBuffer = nullptr;
    uint32_t ulReceived = 0;
    // Bytes pBuffer holds (a raster picture's size as its first block said).
    uint32_t ulBufferSize = 0;
    // A file arrives straight into a temporary file in the capture folder,
    // which takes the picture's name once it is complete; -1 and empty
    // between files. Freeing the record removes an unfinished one.
    int nTempFile = -1;
    char szTempPath[4096] = {};
    // Set once a file of the delivery could not be stored: the rest of the
    // delivery is refused, so no later block can pass for a whole file.
    bool bFailed = false;
    // Where the data callback reports a file it could not store (-117 or
    // -118); owned by the waiting TransferImage, null once nobody waits.
    int32_t* pFailure = nullptr;
    // The control's hash of the file being written (0 for none).
    uint64_t ulHashJob = 0;
};

// Limits on what a module may ask the program to allocate. A count beyond
// them is taken as bad module data and the operation fails.
inline constexpr uint32_t kMaxCapabilityCount = 16384;
inline constexpr uint32_t kMaxEnumElements = 1u << 20;
inline constexpr uint64_t kMaxArrayBytes = 64ull << 20;
// How often a capability list is read again when the module answers -124.
inline constexpr int kMaxCapabilityListRereads = 16;

// A waited command gives up when the module has neither completed it nor
// reported progress (a progress or data callback) for this long. A transfer
// that keeps reporting progress keeps waiting.
inline constexpr int kCompletionTimeoutMs = 60000;
// Pause between two asynchronous steps while waiting.
inline constexpr int kAsyncStepIntervalMs = 10;
// Tests shorten the wait bound; 0 or less restores the default above.
void SetCompletionTimeoutMs(int ms);
int GetCompletionTimeoutMs();

// A tree change the module announced through an event, carried out when the
// outermost operation ends, so that no object is freed under an operation
// that still uses it.
struct CPendingTreeWork
{
    enum class EKind { Open, OpenAndAcknowledge, Close, CloseSource, Reread };
    EKind Kind;
    CMaidObject* Target;
    uint32_t Id;
};

// One camera control's link to its module. Everything here is guarded by
// Lock, which CModuleCallScope takes; EntryPoint and ProgressMarks are also
// read without it.
class CModuleLink
{
public:
    explicit CModuleLink(CNKCamControl& owner) : Owner(owner) {}
    CModuleLink(const CModuleLink&) = delete;
    CModuleLink& operator=(const CModuleLink&) = delete;

    // The entry point of the loaded module, null when none is loaded.
    MAIDEntryPointProc GetEntryPoint() const { return EntryPoint; }
    void SetEntryPoint(MAIDEntryPointProc entryPoint) { EntryPoint = entryPoint; }
    // Marks progress for the wait bound (progress and data callbacks).
    void NoteProgress() { ++ProgressMarks; }

    CNKCamControl& Owner;
    std::recursive_mutex Lock;
    int ScopeDepth = 0;
    std::deque<CPendingTreeWork> PendingWork;
    int PendingSourceRemovals = 0;
    // Settings of the selected source the module announced as changed.
    std::vector<uint32_t> ChangedSettings;
    // New items the selected source announced during the operation.
    int ItemsAnnounced = 0;
    // Where the counter of a record points once its caller stopped waiting.
    uint32_t AbandonedCounter = 0;
    std::atomic<MAIDEntryPointProc> EntryPoint{nullptr};
    std::atomic<uint64_t> ProgressMarks{0};
};

// Takes a link's module lock for a whole operation. When the outermost scope
// of a thread ends, the object-tree changes the module announced through
// events during the operation are carried out (children opened, closed,
// capability lists read again), and only then, with the lock released, the
// control's receiver is told about a removed source. The wrapper form takes
// the link of the object worked on (none for a null wrapper).
class CModuleCallScope
{
public:
    explicit CModuleCallScope(CModuleLink& link);
    explicit CModuleCallScope(const CMaidObject* wrapper);
    ~CModuleCallScope();
    CModuleCallScope(const CModuleCallScope&) = delete;
    CModuleCallScope& operator=(const CModuleCallScope&) = delete;

private:
    CModuleLink* Link;
};

// Frees the link's completion records whose completion never came; called
// once the module is unloaded and can no longer call back.
void ReleaseAbandonedCompletions(CModuleLink& link);

enum class EWaitResult { Completed, StepFailed, TimedOut };

// The one call into a module: object is the record the command is sent to
// (null for opening the module object itself).
int32_t InvokeModule(CModuleLink& link, MaidObject* object, uint32_t command, uint32_t parameter,
                     uint32_t dataType, void* data, MaidCompletionProc completion, void* reference);
// The same for a command sent to an open object.
int32_t InvokeModule(CMaidObject* wrapper, uint32_t command, uint32_t parameter, uint32_t dataType, void* data,
                     MaidCompletionProc completion, void* reference);
EWaitResult WaitCompletion(CMaidObject* wrapper, uint32_t* counter, uint32_t target);

bool CommandCapSet(CMaidObject* wrapper, uint32_t capability, uint32_t dataType, void* data);
bool CommandCapGet(CMaidObject* wrapper, uint32_t capability, uint32_t dataType, void* data);
bool CommandCapGetArray(CMaidObject* wrapper, uint32_t capability, uint32_t dataType, void* data);
// Command 13, sent to a source or item the module announced, right after opening it.
bool CommandAcknowledge(CMaidObject* wrapper);
bool CommandCapStart(CMaidObject* wrapper, uint32_t capability);
// Starts the data object's delivery (capability 0x14) and waits for its
// completion; the completion frees transfer, also when it comes late. True
// when the module completed the delivery with success.
bool CommandCapStartTransfer(CMaidObject* data, TransferRecord* transfer);

bool ReadCapabilityList(CMaidObject* wrapper, std::vector<MaidCapInfo>& caps);
const MaidCapInfo* GetCapInfo(const CMaidObject* wrapper, uint32_t capability);
bool CheckCapabilityOperation(const CMaidObject* wrapper, uint32_t capability, uint32_t bits);

CMaidObject* FindChild(const CMaidObject* parent, uint32_t identifier);
bool OpenChild(CMaidObject* parent, uint32_t identifier);
bool CloseChild(CMaidObject* parent, uint32_t identifier);

bool RegisterCallbacks(CMaidObject* wrapper);
bool UnregisterCallbacks(CMaidObject* wrapper);

// The program's callbacks; the reference is the wrapper they were registered
// for (a CompletionRecord for OnCompletion).
void OnCompletion(MaidObject* object, uint32_t command, uint32_t parameter, uint32_t dataType,
                  void* data, void* reference, int32_t result);
void OnProgress(uint32_t command, uint32_t parameter, void* reference, uint32_t done, uint32_t total);
void OnModuleEvent(void* reference, uint32_t event, uintptr_t data);
void OnSourceEvent(void* reference, uint32_t event, uintptr_t data);
void OnItemEvent(void* reference, uint32_t event, uintptr_t data);
void OnDataEvent(void* reference, uint32_t event, uintptr_t data);
// Asks the question on standard output and reads the answer from standard
// input. When standard input is closed or at its end nobody can answer:
// Cancel where the question offers it, otherwise none (0).
uint16_t OnUIRequest(void* reference, void* request);
