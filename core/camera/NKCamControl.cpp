/*
 * Drives one camera through a loaded MAID module: it loads the module file, opens the module
 * object, selects one source beneath it and reads, switches or triggers that source. The order is
 * fixed: entry point, module object, source; closing goes the other way, and opening a module
 * closes an earlier one first. The operations share Link, m_pRefMod, m_pRefSrc and m_ulSourceId,
 * and hold a CModuleCallScope while they use them, because the user-interface thread and the live
 * view worker may both call in. Failures come back as Win32 codes, false or a neutral value.
 * Reports travel the other way, through the Notify methods, to the receiver on the thread that
 * created the control.
 */
#include "camera/NKCamControl.h"

#include <algorithm>

#include "base/AppContext.h"
#include "base/Messages.h"
#include "camera/MaidCommands.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <dlfcn.h>
#include <new>
#include <vector>

// Calls the receiver on the control's own thread: at once when already there,
// otherwise queued to that thread's event loop (dropped if the control is
// gone by then, with its event context).
template <typename Call>
void CNKCamControl::DeliverToOwner(Call call)
{
    if (QThread::currentThread() == GetOwnerThread()) {
        // Events is atomic and read once into a local, so the null test and the call use the same
        // pointer even if SetEvents runs on another thread in between.
        if (ICamControlEvents* receiver = Events)
            call(*receiver);
        return;
    }
    // The call is copied into the queued lambda and runs after this method has returned, so it
    // must hold its data by value. Events is read again at that time: a receiver removed meanwhile
    // gets nothing, and a replaced one passes the report to its successor.
    PostQueuedCall(EventContext.get(), [this, call]() {
        if (ICamControlEvents* receiver = Events)
            call(*receiver);
    });
}

void CNKCamControl::NotifyTransferProgress(uint32_t done, uint32_t total)
{
    DeliverToOwner([done, total](ICamControlEvents& receiver) { receiver.OnTransferProgress(done, total); });
}

void CNKCamControl::NotifySourceRemoved()
{
    DeliverToOwner([](ICamControlEvents& receiver) { receiver.OnSourceRemoved(); });
}

void CNKCamControl::NotifyCapabilityChanged(uint32_t capability)
{
    DeliverToOwner([capability](ICamControlEvents& receiver) { receiver.OnCapabilityChanged(capability); });
}

// Unlike the other reports this one is queued even on the owner thread, so the receiver can start
// module work without being inside a module callback.
void CNKCamControl::NotifyNewItem()
{
    // exchange returns the earlier value, so of several announcements only the one that finds
    // false posts a call. Three announcements before the event loop runs give one OnNewItem.
    if (NewItemPosted.exchange(true))
        return;
    PostQueuedCall(EventContext.get(), [this]() {
        // Cleared before the receiver is called: an announcement that arrives while OnNewItem is
        // running then posts another call and is not lost.
        NewItemPosted = false;
        if (ICamControlEvents* receiver = Events)
            receiver->OnNewItem();
    });
}

// EventContext takes the thread that runs this constructor, which thereby becomes the owner
// thread. The hasher's callback uses EventContext and Events; both are declared before Hasher, so
// they are built before it and destroyed after it.
CNKCamControl::CNKCamControl()
    : EventContext(std::make_unique<QObject>()), Hasher([this](const QString& path, const QByteArray& sha) {
          DeliverToOwner([path, sha](ICamControlEvents& receiver) { receiver.OnFileHashed(path, sha); });
      })
{
}

CNKCamControl::~CNKCamControl()
{
    CloseModule();
}

QThread* CNKCamControl::GetOwnerThread() const
{
    return EventContext->thread();
}

QObject* CNKCamControl::GetEventContext() const
{
    return EventContext.get();
}

// False can also mean that the file was loaded but has no entry point symbol. m_hModule is then
// still set, and the next load or CloseModule unloads it.
bool CNKCamControl::LoadModuleFile(const QString& path)
{
    CModuleCallScope scope(Link);
    if (m_hModule || m_pRefMod)
        CloseModule();
    // Modules are opened by absolute path only, never through the loader's
    // search path.
    if (path.isEmpty() || !QFileInfo(path).isAbsolute())
        return false;
    // RTLD_NOW resolves the module's symbols during the load, so a missing library function fails
    // here and not in the middle of a camera call. RTLD_LOCAL keeps its symbols from being used to
    // resolve libraries loaded later.
    int flags = RTLD_NOW | RTLD_LOCAL;
#ifdef __SANITIZE_ADDRESS__
    // The leak check runs after the last module and the camera libraries it
    // loaded are gone; kept mapped, their code still names itself in the
    // reports (and the suppressions of those libraries' own leaks can match).
    flags |= RTLD_NODELETE;
#endif
    m_hModule = ::dlopen(QFile::encodeName(path).constData(), flags);
    if (!m_hModule)
        return false;
    LoadedModulePath = path;
    auto entryPoint = reinterpret_cast<MAIDEntryPointProc>(::dlsym(m_hModule, MAID_ENTRY_POINT_NAME));
    Link.SetEntryPoint(entryPoint);
    return entryPoint != nullptr;
}

uint32_t CNKCamControl::OpenModule(const QString& path)
{
    // Scopes nest on one thread: LoadModuleFile and CloseModule take their own inside this one.
    // The outer scope keeps loading and opening together as one step for other threads.
    CModuleCallScope scope(Link);
    if (!LoadModuleFile(path))
        return ERROR_FILE_NOT_FOUND;
    return OpenModuleObject();
}

uint32_t CNKCamControl::OpenModuleWithEntryPoint(MAIDEntryPointProc entryPoint)
{
    CModuleCallScope scope(Link);
    // m_hModule stays null on this path, so a later CloseModule sends the close command but has no
    // library to unload.
    CloseModule();
    if (!entryPoint)
        return ERROR_FILE_NOT_FOUND;
    Link.SetEntryPoint(entryPoint);
    return OpenModuleObject();
}

// Expects Link to hold an entry point and m_pRefMod to be null, which both callers arrange by
// closing any earlier module first.
uint32_t CNKCamControl::OpenModuleObject()
{
    try {
        m_pRefMod = new CMaidObject(&Link);
        // The braces zero the record before the module fills it. If this allocation fails, the
        // wrapper from the line above is already in m_pRefMod and is freed in the handler.
        m_pRefMod->m_pObject = new MaidObject{};
    } catch (const std::bad_alloc&) {
        FreeModuleWrapper();
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    // Set before the open command, so the record already names its wrapper when the module first
    // sees it.
    m_pRefMod->m_pObject->pClientObject = m_pRefMod;
    if (InvokeModule(Link, nullptr, kNkMAIDCommand_Open, 0, kNkMAIDDataType_ObjectPtr, m_pRefMod->m_pObject, nullptr,
                     nullptr) != kNkMAIDResult_NoError) {
        // The module refused to open, so there is no object to close and only the local memory is
        // released.
        FreeModuleWrapper();
        return ERROR_OPEN_FAILED;
    }
    // Read into a local list first, so the wrapper takes over only a list that was read
    // completely.
    std::vector<MaidCapInfo> caps;
    const bool listed = ReadCapabilityList(m_pRefMod, caps);
    if (listed)
        m_pRefMod->m_caps = std::move(caps);
    if (!listed || !RegisterCallbacks(m_pRefMod)) {
        // The module opened its object: close it before the record goes, so
        // the module keeps no pointer into freed memory.
        InvokeModule(m_pRefMod, kNkMAIDCommand_Close, 0, kNkMAIDDataType_Null, nullptr, nullptr, nullptr);
        FreeModuleWrapper();
        return ERROR_BAD_COMMAND;
    }
    // A module that does not list this capability as settable is accepted as it is; only a refused
    // set counts as a failure.
    if (CheckCapabilityOperation(m_pRefMod, kNkMAIDCapability_ClientReady, kNkMAIDCapOperation_Set) &&
        !CommandCapSet(m_pRefMod, kNkMAIDCapability_ClientReady, kNkMAIDDataType_Boolean,
                       MAID_BOOLEAN_DATA(1)))
        return ERROR_BAD_COMMAND;
    return ERROR_SUCCESS;
}

void CNKCamControl::FreeModuleWrapper()
{
    // Sends nothing to the module, so an object that was opened must get its close command before
    // this. Deleting a null pointer does nothing, which allows the call after a failed allocation.
    delete m_pRefMod;
    m_pRefMod = nullptr;
}

// Reads the list in two steps: the first get tells the element count and width, then a buffer of
// that size is filled by the array get. On success identifiers holds at least one entry.
uint32_t CNKCamControl::ListSources(std::vector<uint32_t>& identifiers, const char* caller)
{
    CModuleCallScope scope(Link);
    CLogFile& log = App().Log;
    identifiers.clear();
    if (!m_pRefMod)
        return ERROR_INVALID_HANDLE;
    const MaidCapInfo* info = GetCapInfo(m_pRefMod, kNkMAIDCapability_Children);
    if (!info) {
        log.Write("<- CNKCamControl::%s() GetCapInfo() failed, returns ERROR_BAD_COMMAND", caller);
        return ERROR_BAD_COMMAND;
    }
    if (info->ulType != kNkMAIDCapType_Enum) {
        log.Write("<- CNKCamControl::%s() pCapInfo->ulType != kNkMAIDCapType_Enum , returns ERROR_BAD_COMMAND", caller);
        return ERROR_BAD_COMMAND;
    }
    if (!CheckCapabilityOperation(m_pRefMod, kNkMAIDCapability_Children, kNkMAIDCapOperation_Get)) {
        log.Write("<- CNKCamControl::%s() CheckCapabilityOperation() failed, returns ERROR_BAD_COMMAND", caller);
        return ERROR_BAD_COMMAND;
    }
    MaidEnum sources{};
    if (!CommandCapGet(m_pRefMod, kNkMAIDCapability_Children, kNkMAIDDataType_EnumPtr, &sources)) {
        log.Write("<- CNKCamControl::%s() CommandCapGet() failed, returns ERROR_BAD_COMMAND", caller);
        return ERROR_BAD_COMMAND;
    }
    // The buffer below is made of uint32_t, so any other element width would not match its size or
    // its layout.
    if (sources.wPhysicalBytes != 4) {
        log.Write("<- CNKCamControl::%s() tEnum.wPhysicalBytes != 4, returns ERROR_BAD_COMMAND", caller);
        return ERROR_BAD_COMMAND;
    }
    if (sources.ulElements == 0) {
        log.Write("<- CNKCamControl::%s() stEnum.ulElements == 0, returns ERROR_NOT_FOUND", caller);
        return ERROR_NOT_FOUND;
    }

    // The count comes from the module, so it is limited before it decides the size of an
    // allocation.
    if (sources.ulElements > kMaxEnumElements)
        return ERROR_NOT_ENOUGH_MEMORY;
    try {
        identifiers.resize(sources.ulElements);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    // The module writes straight into the vector's storage, so the vector must not be resized
    // until the array get has returned.
    sources.pData = identifiers.data();
    if (!CommandCapGetArray(m_pRefMod, kNkMAIDCapability_Children, kNkMAIDDataType_EnumPtr, &sources)) {
        log.Write("<- CNKCamControl::%s() CommandCapGetArray() failed, returns ERROR_NOT_FOUND", caller);
        return ERROR_NOT_FOUND;
    }
    if (sources.ulElements < 1) {
        log.Write("\t\tCNKCamControl::%s() error select source, wSel %d, stEnum.ulElements %d", caller, 1,
                  int(sources.ulElements));
        log.Write("<- CNKCamControl::%s() returns ERROR_NOT_FOUND", caller);
        return ERROR_NOT_FOUND;
    }
    // The second read may report another count. With 3 announced and 2 delivered the list shrinks
    // to 2; with 5 reported it stays at 3, the number there was room for.
    identifiers.resize(std::min<size_t>(identifiers.size(), sources.ulElements));
    return ERROR_SUCCESS;
}

uint32_t CNKCamControl::SelectSource()
{
    CModuleCallScope scope(Link);
    CLogFile& log = App().Log;
    log.Write("--> CNKCamControl::SelectSource()");
    if (!m_pRefMod) {
        log.Write("<- CNKCamControl::SelectSource() returns %d", int(ERROR_INVALID_HANDLE));
        return ERROR_INVALID_HANDLE;
    }
    // An id of 0 stands for no selection. Closing the child destroys its wrapper, so m_pRefSrc is
    // cleared with it to leave no dangling pointer.
    if (m_ulSourceId != 0) {
        CloseChild(m_pRefMod, m_ulSourceId);
        m_ulSourceId = 0;
        m_pRefSrc = nullptr;
    }

    std::vector<uint32_t> identifiers;
    // Success guarantees at least one identifier, so taking element 0 below is valid.
    if (const uint32_t listed = ListSources(identifiers, "SelectSource"); listed != ERROR_SUCCESS)
        return listed;
    // The first source unless a camera set asked for one of them.
    m_ulSourceId = identifiers[0];
    if (WantedSourceId != 0) {
        if (std::find(identifiers.begin(), identifiers.end(), WantedSourceId) == identifiers.end()) {
            log.Write("<- CNKCamControl::SelectSource() source %u is not listed, returns ERROR_NOT_FOUND",
                      unsigned(WantedSourceId));
            return ERROR_NOT_FOUND;
        }
        m_ulSourceId = WantedSourceId;
    }

    // A child wrapper that is already open under this id is used again; otherwise OpenChild adds
    // one, and it is then looked up by the same id.
    m_pRefSrc = FindChild(m_pRefMod, m_ulSourceId);
    if (!m_pRefSrc) {
        if (!OpenChild(m_pRefMod, m_ulSourceId)) {
            log.Write("\t\tCNKCamControl::SelectSource() Source object can't be opened.");
            log.Write("<- CNKCamControl::SelectSource() returns ERROR_OPEN_FAILED");
            return ERROR_OPEN_FAILED;
        }
        log.Write("\t\tCNKCamControl::SelectSource() Source object is opened.");
        m_pRefSrc = FindChild(m_pRefMod, m_ulSourceId);
    }
    log.Write("<- CNKCamControl::SelectSource() returns ERROR_SUCCESS");
    log.Write("<- CNKCamControl::SelectSource() returns %d", int(ERROR_SUCCESS));
    return ERROR_SUCCESS;
}

uint32_t CNKCamControl::ReleaseSource()
{
    CModuleCallScope scope(Link);
    if (m_pRefMod && m_ulSourceId != 0) {
        // Exceptions stop here so that the selection is cleared in any case and none leaves the
        // destructor, which reaches this method through CloseModule.
        try {
            CloseChild(m_pRefMod, m_ulSourceId);
        } catch (...) {
        }
    }
    m_ulSourceId = 0;
    m_pRefSrc = nullptr;
    return ERROR_SUCCESS;
}

// The order matters: the source closes before its parent, the module object before its library is
// unloaded. With nothing open the steps have no effect, so repeated calls are allowed.
uint32_t CNKCamControl::CloseModule()
{
    CModuleCallScope scope(Link);
    ReleaseSource();
    if (m_pRefMod) {
        if (m_pRefMod->m_pObject)
            InvokeModule(m_pRefMod, kNkMAIDCommand_Close, 0, kNkMAIDDataType_Null, nullptr, nullptr, nullptr);
        FreeModuleWrapper();
    }
    // Cleared before the library is unloaded, so the link does not keep the address of code that
    // is no longer mapped.
    Link.SetEntryPoint(nullptr);
    if (m_hModule) {
        ::dlclose(m_hModule);
        m_hModule = nullptr;
    }
    // No completion can come from a module that is gone.
    ReleaseAbandonedCompletions(Link);
    return ERROR_SUCCESS;
}

bool CNKCamControl::IsSourceSelected() const
{
    // Link is mutable, which lets this const method take the module lock.
    CModuleCallScope scope(Link);
    return m_pRefSrc != nullptr;
}

int32_t CNKCamControl::GetBatteryLevel()
{
    CModuleCallScope scope(Link);
    int32_t level = 0;
    if (!m_pRefSrc || !m_pRefSrc->GetInteger(kNkMAIDCapability_BatteryLevel, level))
        return 0;
    return level;
}

uint32_t CNKCamControl::GetLiveViewState()
{
    CModuleCallScope scope(Link);
    uint32_t state = 0;
    if (!m_pRefSrc || !m_pRefSrc->GetBoolean(kNkMAIDCapability_LiveViewState, state))
        return 0;
    return state;
}

int32_t CNKCamControl::GetLiveViewMode()
{
    CModuleCallScope scope(Link);
    uint32_t mode = 0;
    // The mode is a boolean capability, so a valid answer cannot be confused with the -1 returned
    // for a failure.
    if (!m_pRefSrc || !m_pRefSrc->GetBoolean(kNkMAIDCapability_LiveViewMode, mode))
        return -1;
    return int32_t(mode);
}

int32_t CNKCamControl::GetShootingMode()
{
    CModuleCallScope scope(Link);
    // An enumeration without elements leaves the value alone: no mode, -1.
    uint32_t mode = uint32_t(-1);
    if (!m_pRefSrc || !m_pRefSrc->GetEnumValue(kNkMAIDCapability_ShootingMode, mode))
        return -1;
    // An untouched 0xFFFFFFFF becomes -1 in this conversion.
    return int32_t(mode);
}

bool CNKCamControl::StartLiveView()
{
    CModuleCallScope scope(Link);
    return m_pRefSrc && m_pRefSrc->SetBoolean(kNkMAIDCapability_LiveViewState, true);
}

bool CNKCamControl::StopLiveView()
{
    CModuleCallScope scope(Link);
    return m_pRefSrc && m_pRefSrc->SetBoolean(kNkMAIDCapability_LiveViewState, false);
}

QString CNKCamControl::GetDeviceName()
{
    CModuleCallScope scope(Link);
    QString name;
    if (!m_pRefSrc || !m_pRefSrc->GetString(kNkMAIDCapability_Name, name))
        return QString();
    return name;
}

QString CNKCamControl::GetSerialNumber()
{
    CModuleCallScope scope(Link);
    QString serial;
    if (!m_pRefSrc || !GetCapInfo(m_pRefSrc, kShutterlaneCapability_SerialNumber) ||
        !m_pRefSrc->GetString(kShutterlaneCapability_SerialNumber, serial))
        return QString();
    // Surrounding white space is removed, so a serial number made only of blanks comes out empty,
    // like a missing one.
    return serial.trimmed();
}

QString CNKCamControl::GetPort()
{
    CModuleCallScope scope(Link);
    QString port;
    if (!m_pRefSrc || !GetCapInfo(m_pRefSrc, kShutterlaneCapability_Port) ||
        !m_pRefSrc->GetString(kShutterlaneCapability_Port, port))
        return QString();
    return port.trimmed();
}

bool CNKCamControl::CanListCard()
{
    CModuleCallScope scope(Link);
    return m_pRefSrc && CheckCapabilityOperation(m_pRefSrc, kShutterlaneCapability_CardFiles, kNkMAIDCapOperation_Get);
}

bool CNKCamControl::ListCard(std::vector<CCardFile>& files)
{
    CModuleCallScope scope(Link);
    files.clear();
    QByteArray text;
    // CanListCard goes first because it also checks m_pRefSrc for null before the pointer is used
    // here.
    if (!CanListCard() || !m_pRefSrc->GetBytes(kShutterlaneCapability_CardFiles, text))
        return false;
    // "SIZE\tTIME\tPATH" lines (MaidInterface.h); a line that does not read
    // so is left out.
    for (const QByteArray& line : text.split('\n')) {
        // The line "2048\t1700000000\tDCIM/a.jpg" gives three fields and is kept. The empty piece
        // after a final newline gives one field, and a path with a tab in it gives four; both are
        // skipped.
        const QList<QByteArray> fields = line.split('\t');
        bool sizeOk = false, timeOk = false;
        CCardFile file;
        if (fields.size() != 3)
            continue;
        file.Size = fields[0].toLongLong(&sizeOk);
        file.TimeSecs = fields[1].toLongLong(&timeOk);
        file.Path = QString::fromUtf8(fields[2]);
        // A size of 0 is kept and a negative one is dropped. Text that is not a number clears its
        // ok flag, which drops the line too. If no line remains, the method still returns true
        // with an empty list.
        if (sizeOk && timeOk && file.Size >= 0 && !file.Path.isEmpty())
            files.push_back(file);
    }
    return true;
}

bool CNKCamControl::FetchFromCard(const QStringList& paths)
{
    CModuleCallScope scope(Link);
    if (!m_pRefSrc || paths.isEmpty())
        return false;
    // Paths are separated by newlines with none at the end: "a" and "b" are sent as "a\nb". A path
    // must therefore not contain a newline itself.
    return m_pRefSrc->SetString(kShutterlaneCapability_CardFetch, paths.join(QLatin1Char('\n')));
}

uint32_t CNKCamControl::StartOnSource(uint32_t capability)
{
    CModuleCallScope scope(Link);
    // Without a camera nothing was released: a failure, not a success.
    if (!m_pRefSrc)
        return ERROR_BAD_COMMAND;
    CMaidObject* source = m_pRefSrc;
    const bool started = CommandCapStart(source, capability);
    // The asynchronous step runs whether or not the start succeeded, and its own result is
    // ignored; only the start decides the return value.
    InvokeModule(source, kNkMAIDCommand_Async, 0, kNkMAIDDataType_Null, nullptr, nullptr, nullptr);
    return started ? ERROR_SUCCESS : ERROR_BAD_COMMAND;
}

uint32_t CNKCamControl::Capture() { return StartOnSource(kNkMAIDCapability_Capture); }
uint32_t CNKCamControl::AutoFocus() { return StartOnSource(kNkMAIDCapability_AutoFocus); }
uint32_t CNKCamControl::AFCapture() { return StartOnSource(kNkMAIDCapability_AFCapture); }

// Uses the same two-step read as ListSources, but treats an empty list as success. The caller must
// set identifier beforehand to a value it can recognise as no item.
bool GetFirstItemId(CMaidObject* source, uint32_t& identifier)
{
    CModuleCallScope scope(source);
    const MaidCapInfo* info = GetCapInfo(source, kNkMAIDCapability_Children);
    if (!info || info->ulType != kNkMAIDCapType_Enum || (info->ulOperations & kNkMAIDCapOperation_Get) == 0)
        return false;
    MaidEnum items{};
    if (!CommandCapGet(source, kNkMAIDCapability_Children, kNkMAIDDataType_EnumPtr, &items))
        return false;
    // Tested before the element width, so an empty list succeeds whatever width the module reports
    // for it.
    if (items.ulElements == 0)
        return true;
    if (items.wPhysicalBytes != 4 || items.ulElements > kMaxEnumElements)
        return false;
    std::vector<uint32_t> identifiers;
    try {
        identifiers.resize(items.ulElements);
    } catch (const std::bad_alloc&) {
        return false;
    }
    items.pData = identifiers.data();
    // A count of 0 here is a failure, unlike above: the first read announced items, but none were
    // delivered.
    if (!CommandCapGetArray(source, kNkMAIDCapability_Children, kNkMAIDDataType_EnumPtr, &items) ||
        items.ulElements < 1)
        return false;
    identifier = identifiers[0];
    return true;
}

bool GetDataObjectId(CMaidObject* item, uint32_t& identifier)
{
    CModuleCallScope scope(item);
    if (!CheckCapabilityOperation(item, kNkMAIDCapability_DataObjects, kNkMAIDCapOperation_Get))
        return false;
    uint32_t types = 0;
    // The read only tests that the item answers; identifier becomes 1 whatever value arrives in
    // types.
    if (!CommandCapGet(item, kNkMAIDCapability_DataObjects, kNkMAIDDataType_UnsignedPtr, &types))
        return false;
    identifier = 1;
    return true;
}
