#pragma once
#include "camera/FileHasher.h"
#include "camera/FileNameGenerator.h"
#include "camera/MaidCommands.h"
#include "MaidInterface.h"
#include "camera/MaidObject.h"
#include "camera/TransferResult.h"
#include "camera/Win32Codes.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QObject;
class QThread;
class CLiveViewFrame;

// The receiver of what one camera control reports (CNKCamControl::SetEvents).
// The calls arrive on the thread that owns the control (the thread that
// created it): progress and a removed source reported while another thread
// (the live view worker) waits for the module are queued to that thread.
class ICamControlEvents
{
public:
    virtual ~ICamControlEvents() = default;
    // A file of the camera's item begins to arrive.
    virtual void OnTransferBegin() = 0;
    virtual void OnTransferProgress(uint32_t done, uint32_t total) = 0;
    // The poll that reached an item's data has ended; result holds what it stored.
    virtual void OnTransferEnd(const CTransferResult& result) = 0;
    virtual void OnSourceRemoved() = 0;
    // The selected source announced a new item: a picture waits on the
    // camera. Always posted to the owner thread's event loop, never called
    // inside the module call that brought the announcement; several
    // announcements before it runs come as one.
    virtual void OnNewItem() {}
    // A camera setting (camera/CameraSettings.h) changed on the camera: a
    // dial turned, or another setting moved it. Read that one setting again.
    virtual void OnCapabilityChanged(uint32_t capability) { (void)capability; }
    // The poll opened a camera item, before its transfer: the files the
    // camera says it holds.
    virtual void OnItemOpened(const CCameraItem& item) { (void)item; }
    // A file of the item took its name (index: its place in the item's
    // delivery), during the transfer; OnTransferEnd lists it again.
    virtual void OnFileStored(const CStoredFile& file, size_t index) { (void)file, (void)index; }
    // The SHA-256 of a stored file (64 hexadecimal digits; empty when it
    // could not be read back), computed while the file was written; it may
    // come after OnTransferEnd.
    virtual void OnFileHashed(const QString& path, const QByteArray& sha256) { (void)path, (void)sha256; }
};

// The camera control: the loaded module file, the open module object and the
// selected source. A camera is connected exactly while a source is selected.
// Every operation may be called from the user-interface thread and the live
// view worker; calls into the module are serialised (see MaidCommands.h).
class CNKCamControl
{
public:
    CNKCamControl();
    // Closes the source and the module.
    virtual ~CNKCamControl();

    CNKCamControl(const CNKCamControl&) = delete;
    CNKCamControl& operator=(const CNKCamControl&) = delete;

    // Module loading and source selection; results are Win32 codes.
    // Loads the module file from an absolute path and finds its entry point;
    // a module loaded before is closed first.
    bool LoadModuleFile(const QString& path);
    // The module file loaded last (a camera set opens the same for its
    // further cameras).
    QString ModuleFilePath() const { return LoadedModulePath; }
    // 0, ERROR_FILE_NOT_FOUND, ERROR_NOT_ENOUGH_MEMORY, ERROR_BAD_COMMAND or
    // ERROR_OPEN_FAILED. A module open before is closed first.
    uint32_t OpenModule(const QString& path);
    // Opens the module object of a module that lives in this process (an
    // entry point instead of a file); the same results as OpenModule.
    uint32_t OpenModuleWithEntryPoint(MAIDEntryPointProc entryPoint);
    // 0, ERROR_INVALID_HANDLE, ERROR_NOT_ENOUGH_MEMORY, ERROR_BAD_COMMAND,
    // ERROR_OPEN_FAILED or ERROR_NOT_FOUND.
    uint32_t SelectSource();
    // The source SelectSource takes (a camera set's camera): 0 for the
    // first the module lists; a wanted source not listed is ERROR_NOT_FOUND.
    uint32_t WantedSourceId = 0;
    // The sources the module object lists, in its order; SelectSource's
    // results (ERROR_NOT_FOUND for none); the log names caller.
    uint32_t ListSources(std::vector<uint32_t>& identifiers, const char* caller = "ListSources");
    // Always 0.
    uint32_t ReleaseSource();
    // Always 0.
    uint32_t CloseModule();

    // Reading and switching the selected camera; the failure values are those
    // the view expects without a camera.
    bool IsSourceSelected() const;
    // Below 0 mains power, 0 no reading (or failure), 1 empty, else percent.
    int32_t GetBatteryLevel();
    // 1 on, 0 off (or failure).
    uint32_t GetLiveViewState();
    // 1 tripod, 0 hand-held, -1 failure.
    int32_t GetLiveViewMode();
    // The current shooting mode, -1 on failure or when the camera lists none.
    int32_t GetShootingMode();
    bool StartLiveView();
    bool StopLiveView();
    // Reads the current live view frame of the selected source and stores its
    // JPEG part in frame (camera/LiveViewFrame.h); called by the live view
    // worker. 0, ERROR_FILE_NOT_FOUND (the read failed) or ERROR_INVALID_DATA
    // (no source, no JPEG in the frame). A JPEG part larger than the frame's
    // buffer leaves the frame empty.
    uint32_t GetLiveViewImage(CLiveViewFrame& frame);
    // The camera name, empty on failure.
    QString GetDeviceName();
    // The body's serial number, empty when the camera gives none.
    QString GetSerialNumber();
    // The port the camera is on ("usb:001,007"), empty when the module names none.
    QString GetPort();

    // The camera's memory card: whether the camera lists its files, the
    // picture files on it (false when it cannot be read), and a request for
    // the card files of one shot, which the camera then announces as a new
    // item (the poll fetches it as it does a picture just taken).
    bool CanListCard();
    bool ListCard(std::vector<CCardFile>& files);
    bool FetchFromCard(const QStringList& paths);

    // Releasing shots: start capability 0x11, 0x1E or 0x8225 on the source and
    // wait for its completion, then one asynchronous step. 0 or
    // ERROR_BAD_COMMAND (also without a source).
    uint32_t Capture();
    uint32_t AutoFocus();
    uint32_t AFCapture();

    // The receiver of this control's reports; null for none.
    void SetEvents(ICamControlEvents* receiver) { Events = receiver; }
    ICamControlEvents* GetEvents() const { return Events; }
    // The thread that created the control; its reports arrive there.
    QThread* GetOwnerThread() const;
    // An object of the owner thread that queued reports are posted to.
    QObject* GetEventContext() const;
    // Called by the command layer: report to the receiver on the owner thread
    // (directly when already there, otherwise queued).
    void NotifyTransferProgress(uint32_t done, uint32_t total);
    void NotifySourceRemoved();
    void NotifyCapabilityChanged(uint32_t capability);
    void NotifyNewItem();

    // The command layer's link to the loaded module.
    mutable CModuleLink Link{*this};

    void* m_hModule = nullptr;
    CMaidObject* m_pRefMod = nullptr;
    uint32_t m_ulSourceId = 0;
    CMaidObject* m_pRefSrc = nullptr;

    // Camera settings changed from the computer (CCameraSettings::Set), which
    // the camera does not announce.
    std::atomic<uint32_t> SettingChanges{0};

    // Capture and transfer.
    uint32_t CurrentItemKey = 0;
    bool OverwriteFiles = false;
    // Where the transfer's console lines ("Image object is opened.") go:
    // standard output, or the log (the command line, whose standard output
    // carries its own lines only).
    bool ConsoleLinesToLog = false;
    uint32_t ImagesSaved = 0;

    // Full path of the last picture stored through the file name generator.
    QString LastSavedFile;

    // Fetches the first picture waiting on the camera into the capture folder
    // and reports it with OnTransferEnd once the poll reached its data.
    void CheckForNewImage();
    // Delivers one data object's files; true when every file was stored.
    // failure, when given, receives why not.
    bool TransferImage(CMaidObject* data, QString* failure = nullptr);
    // Called by the data callback for each file it stored.
    void NoteStoredFile(const QString& path, bool named, bool removeItem);
    // When set: asked for each complete file (its temporary path and size)
    // before it takes a name; a path it answers is an identical file already
    // in the capture folder, which stands for it (the temporary file goes).
    std::function<QString(const QString& tempPath, uint64_t size)> FindStoredCopy;
    // Waits until every stored file's hash has been reported (queued to the
    // owner thread).
    void WaitForHashes() { Hasher.WaitIdle(); }

    // Capture file names.
    CFileNameGenerator FileNamer;
    bool SetCaptureFolder(const QString& folder) { return FileNamer.SetFolder(folder); }
    QString GetCaptureFolder() const { return FileNamer.GetFolder(); }
    bool SetFilePrefix(const QString& prefix) { return FileNamer.SetPrefix(prefix); }
    QString GetFilePrefix() const { return FileNamer.GetPrefix(); }
    bool SetNextFileIndex(int32_t index) { return FileNamer.SetNextIndex(index); }
    bool SetFileIndexDigits(uint32_t digits) { return FileNamer.SetIndexDigits(digits); }
    QString GetSampleFileName(const QString& extension) const { return FileNamer.GetSampleFileName(extension); }
    QString GetComingFileName(const QString& extension) const
    {
        return FileNamer.GetComingFileName(extension, OverwriteFiles ? 1 : 0);
    }

private:
    QString LoadedModulePath;
    uint32_t OpenModuleObject();
    uint32_t StartOnSource(uint32_t capability);
    void FreeModuleWrapper();
    template <typename Call> void DeliverToOwner(Call call);

    // Lives in the owner thread; queued reports are posted to it.
    std::unique_ptr<QObject> EventContext;
    std::atomic<ICamControlEvents*> Events{nullptr};
    // A new-item report is on its way to the owner thread.
    std::atomic<bool> NewItemPosted{false};
    // What the running poll stored, while one runs (under the module lock).
    CTransferResult* PollResult = nullptr;
    bool RemoveItemAfterTransfer = false;

public:
    // Hashes each file as it is written (while HashFiles is true); reports go
    // to the receiver on the owner thread. Last, so that it ends before the
    // rest of the control.
    bool HashFiles = true;
    CFileHasher Hasher;
};

// The identifier of the first item under the source (capability 0x7); with no
// item it succeeds and leaves identifier unchanged.
bool GetFirstItemId(CMaidObject* source, uint32_t& identifier);
// The identifier of the item's data object (1), once capability 0xC reads.
bool GetDataObjectId(CMaidObject* item, uint32_t& identifier);

// The data callback of a transfer (its reference is the TransferRecord, which
// names the control): 0, or -117 / -118 to stop the delivery.
int32_t OnDataChunk(void* reference, void* information, void* bytes);
