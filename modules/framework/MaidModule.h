#pragma once
// Module-side framework for camera modules: the object tree the program opens
// (module -> source -> item -> data object), capability tables, callback
// registration, the completion queue that the asynchronous step drives, events
// and the block-wise data delivery. A camera backend (simulated, or a bridge to
// real cameras) plugs in through ICameraBackend and only describes its camera.
//
// Locking: every entry into the module takes MaidModuleLock(), a recursive
// mutex, for the whole call, callbacks into the program included; the program's
// nested calls from inside a callback come from the same thread and re-enter
// it. Objects that are closed while a call is still running on them are freed
// only when the outermost call returns.

#include "MaidInterface.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace maidfw {

class CModule;
class CNode;
struct CTransfer;

std::recursive_mutex& MaidModuleLock();

// Milliseconds of a steady clock.
int64_t NowMs();

// Where a command's completion goes; handed to start handlers that complete
// later.
struct CCompletion
{
    MaidObject* pObject = nullptr;
    uint32_t ulCommand = 0;
    uint32_t ulParam = 0;
    uint32_t ulDataType = 0;
    void* pData = nullptr;
    MaidCompletionProc pfnComplete = nullptr;
    void* refComplete = nullptr;
    // A start handler sets this when it posts the completion itself.
    bool deferred = false;
};

using CapHandler = std::function<int32_t(CNode& node, uint32_t dataType, void* data)>;
using StartHandler = std::function<int32_t(CNode& node, CCompletion& completion)>;

struct CCapability
{
    uint32_t id = 0;
    uint32_t type = kNkMAIDCapType_Process;
    uint32_t operations = 0;
    std::string description;
    CapHandler get;       // command 7
    CapHandler getArray;  // command 9
    CapHandler set;       // command 6
    StartHandler start;   // command 5
    bool hidden = false;  // not listed and not reachable
};

// One file, or one raster picture, of a data object's delivery.
struct CPayload
{
    bool fileForm = true;
    uint32_t kind = kNkMAIDDataKind_File | kNkMAIDDataKind_Image;
    uint32_t fileType = kNkMAIDFileType_NEF;
    uint32_t columns = 0;    // raster form
    uint32_t rows = 0;       // raster form
    uint32_t rowBytes = 0;   // raster form
    uint32_t bitsPerPixel = 24;
    bool removable = true;
    std::vector<uint8_t> bytes;
    // File form only: instead of bytes, a file of `length` bytes that is read
    // block by block as it is delivered (from a real camera, say). read fills
    // `out` with `count` bytes from `offset` and returns 0, or a result that
    // ends the transfer with it.
    uint64_t length = 0;
    std::function<int32_t(uint64_t offset, uint32_t count, uint8_t* out)> read;

    uint64_t Size() const { return fileForm && read ? length : bytes.size(); }
};

class ICameraBackend
{
public:
    virtual ~ICameraBackend() = default;

    // Adds the node's own capabilities (the framework has added the standard
    // ones: callbacks, children, item data and data delivery).
    virtual void OnOpen(CModule& module, CNode& node) = 0;
    virtual void OnClose(CNode& node) { (void)node; }
    // Identifiers of the children the object has on the camera: sources of the
    // module, items of a source, data objects of an item.
    virtual std::vector<uint32_t> ChildIds(const CNode& parent) = 0;
    // What the data object delivers; false when it has nothing.
    virtual bool GetPayloads(CNode& data, std::vector<CPayload>& payloads) = 0;
    // After each delivered block; a non-zero result ends the transfer with it.
    virtual int32_t OnTransferBlock(CNode& data, uint32_t blockIndex)
    {
        (void)data, (void)blockIndex;
        return 0;
    }
    virtual void OnTransferDone(CNode& data, int32_t result) { (void)data, (void)result; }
    // At the start of every asynchronous step, before queued work runs.
    virtual void OnStep(CModule& module) { (void)module; }

    // Fault hooks for tests; a real backend keeps the defaults.
    virtual bool IsHung() const { return false; }
    virtual bool TakeCapListRetry(uint32_t command) { (void)command; return false; }
    virtual bool TakePendingAnswer() { return false; }

    virtual uint32_t BlockSize() const { return 256 * 1024; }
    virtual uint32_t TransferDelayMs() const { return 0; }
};

class CNode
{
public:
    CNode(CModule& module, CNode* parent, uint32_t type, uint32_t id, MaidObject* record);

    CModule& Module() const { return m_module; }
    CNode* Parent() const { return m_pParent; }
    uint32_t Type() const { return m_ulType; }
    uint32_t Id() const { return m_ulId; }
    uint64_t Serial() const { return m_serial; }
    MaidObject* Record() const { return m_pRecord; }
    bool IsGone() const;
    bool IsSelfOrDescendantOf(uint64_t serial) const;

    CCapability& AddCapability(const CCapability& cap);
    CCapability* FindCapability(uint32_t id, bool includeHidden = false);
    std::vector<const CCapability*> VisibleCapabilities() const;
    CNode* FindChild(uint32_t id) const;
    const std::vector<std::unique_ptr<CNode>>& Children() const { return m_children; }

    MaidCallback progress{};
    MaidCallback event{};
    MaidCallback data{};
    MaidCallback uiRequest{};
    bool gone = false;

private:
    friend class CModule;
    CModule& m_module;
    CNode* m_pParent;
    uint32_t m_ulType;
    uint32_t m_ulId;
    uint64_t m_serial;
    MaidObject* m_pRecord;
    std::vector<CCapability> m_caps;
    std::vector<std::unique_ptr<CNode>> m_children;
};

class CModule
{
public:
    explicit CModule(std::unique_ptr<ICameraBackend> backend);
    ~CModule();

    ICameraBackend& Backend() { return *m_backend; }
    CNode* Root() { return m_root.get(); }
    CNode* FindNode(uint64_t serial) const;

    // Queues work for a later asynchronous step. It runs no sooner than
    // delayMs from now, and never in a step sent to the object with the
    // serial avoidSerial or one of its descendants (0: anywhere).
    void Post(std::function<void()> task, int64_t delayMs = 0, uint64_t avoidSerial = 0);
    void PostCompletion(const CCompletion& completion, int32_t result, int64_t delayMs = 0);
    // Event to the event callback of target (looked up when it runs).
    void PostEvent(CNode& target, uint32_t event, uintptr_t data, int64_t delayMs = 0,
                   uint64_t avoidSerial = 0);

    // Direct callback calls; they do nothing when no callback is registered.
    void CallEvent(CNode& node, uint32_t event, uintptr_t data);
    void CallProgress(CNode& node, uint32_t command, uint32_t param, uint32_t done, uint32_t total);
    int32_t CallData(CNode& node, void* info, void* bytes);
    // Returns the answer, or -1 without a registered callback.
    int32_t CallUIRequest(const MaidUIRequest& request);

    // The object and everything under it no longer reach a camera.
    void MarkGone(CNode& node);

    // The one entry: dispatches a command to an open object (pObject null
    // opens a module object with the backend made by the factory).
    static int32_t Entry(const std::function<std::unique_ptr<ICameraBackend>()>& factory,
                         MaidObject* pObject, uint32_t ulCommand, uint32_t ulParam,
                         uint32_t ulDataType, void* pData, MaidCompletionProc pfnComplete,
                         void* refComplete);
    // Number of objects open in all module objects of this process.
    static size_t OpenObjectCount();

private:
    struct CTask
    {
        uint64_t seq;
        int64_t readyMs;
        uint64_t avoidSerial;
        std::function<void()> run;
    };

    int32_t Execute(CNode& node, CCompletion& completion);
    int32_t Step(CNode& target);
    int32_t OpenChild(CNode& parent, uint32_t id, MaidObject* record);
    void CloseNode(CNode& node);
    void Register(CNode& node);
    void Unregister(CNode& node);
    void AddStandardCapabilities(CNode& node);
    int32_t StartTransfer(CNode& data, CCompletion& completion);
    void RunTransferBlock(std::shared_ptr<CTransfer> transfer);
    void ReleaseGraveyard();

    std::unique_ptr<ICameraBackend> m_backend;
    std::unique_ptr<CNode> m_root;
    std::map<uint64_t, CNode*> m_nodes;
    std::deque<CTask> m_tasks;
    uint64_t m_nextSeq = 1;
    int m_depth = 0;
    bool m_closed = false;
    std::vector<std::unique_ptr<CNode>> m_graveyard;

    friend class CNode;
    friend struct CTransfer;
};

// Capability builders for backends: they check the data type the contract
// gives each kind of capability and copy values in and out.
CCapability BooleanCapability(uint32_t id, const char* description, std::function<bool(CNode&)> get,
                              std::function<int32_t(CNode&, bool)> set = nullptr);
CCapability IntegerCapability(uint32_t id, const char* description, std::function<int32_t(CNode&)> get);
CCapability StringCapability(uint32_t id, const char* description, std::function<std::string(CNode&)> get);
// An enumeration of 4-byte unsigned values; set receives the new index.
CCapability EnumCapability(uint32_t id, const char* description,
                           std::function<std::vector<uint32_t>(CNode&)> values,
                           std::function<uint32_t(CNode&)> current,
                           std::function<int32_t(CNode&, uint32_t)> set = nullptr);
// A byte array produced on each read (command 7); the following command 9
// delivers exactly the bytes that read announced.
CCapability ByteArrayCapability(uint32_t id, const char* description,
                                std::function<int32_t(CNode&, std::vector<uint8_t>&)> produce);
CCapability StartCapability(uint32_t id, const char* description, StartHandler start);

// A camera setting as this program's extension has it (camera/MaidInterface.h):
// an enumeration of display texts, set by one of the texts. read is asked
// once per read of the program: the element read (command 9) delivers the
// list the read before it (command 7) announced, with its current index. The
// capability is settable while its operation bits
// hold kNkMAIDCapOperation_Set; a backend clears the bit where the camera's
// mode makes the setting read-only.
struct CTextChoices
{
    std::vector<std::string> values;
    uint32_t current = 0;
    // Not kNkMAIDResult_NoError: the camera could not be read, and the read
    // answers this.
    int32_t result = kNkMAIDResult_NoError;
};
CCapability TextEnumCapability(uint32_t id, const char* description, std::function<CTextChoices(CNode&)> read,
                               std::function<int32_t(CNode&, const std::string&)> set = nullptr);
// An unsigned value that is only set (data type 6), such as a lens drive.
CCapability UnsignedCommandCapability(uint32_t id, const char* description,
                                      std::function<int32_t(CNode&, uint32_t)> set);
// A text that is only set (data type 11), such as a request to the camera.
CCapability TextCommandCapability(uint32_t id, const char* description,
                                  std::function<int32_t(CNode&, const std::string&)> set);
// A point of the live view frame (this program's extension); get or set may
// be missing.
CCapability PointCapability(uint32_t id, const char* description,
                            std::function<int32_t(CNode&, ShutterlanePoint&)> get,
                            std::function<int32_t(CNode&, const ShutterlanePoint&)> set = nullptr);
// A text that is only read, answered by read (which may fail).
CCapability TextReadCapability(uint32_t id, const char* description,
                               std::function<int32_t(CNode&, std::string&)> read);

} // namespace maidfw
