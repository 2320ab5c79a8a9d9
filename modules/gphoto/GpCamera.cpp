// The camera backend over libgphoto2: sources are the cameras of the module's
// row that the library finds, items the releases, each with the files the
// camera announces for it (a raw file and its JPEG, say) delivered by its one
// data object, and the camera's settings are read and set through its
// configuration by name.

#include "gphoto/GpCamera.h"

#include "gphoto/GpSettings.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <strings.h>
#include <thread>

namespace gpcam {

using maidfw::CCapability;
using maidfw::CCompletion;
using maidfw::CModule;
using maidfw::CNode;
using maidfw::CPayload;

namespace {

constexpr uint32_t kDataObjectId = 1;
constexpr uint32_t kKeyMask = 0x00FFFFFF;
// Items of card files the program asked for carry this in their top byte.
constexpr uint32_t kFetchedItemTag = 2u << 24;
// How deep the card's folders are looked into.
constexpr int kMaxCardDepth = 8;

// The extension of a file's name.
std::string ExtensionOf(const std::string& name)
{
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// A file's path on the camera ("/store_00010001/DCIM/100NIKON/DSC_0001.NEF"),
// and back.
std::string CameraPathOf(const std::string& folder, const std::string& name)
{
    return (folder.empty() || folder.back() != '/' ? folder + "/" : folder) + name;
}

bool SplitCameraPath(const std::string& path, std::string& folder, std::string& name)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 >= path.size() || path.find('\n') != std::string::npos)
        return false;
    folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    name = path.substr(slash + 1);
    return true;
}

// A picture file (raw, JPEG, TIFF) by its name.
bool IsPictureName(const std::string& name)
{
    for (const char* extension : {"nef", "nrw", "jpg", "jpeg", "tif", "tiff"})
        if (strcasecmp(ExtensionOf(name).c_str(), extension) == 0)
            return true;
    return false;
}

// Whether libgphoto2 names the file in a folder of a storage ("/store_00010001/
// DCIM/100NIKON"), not in the camera's memory ("/" or the storage itself).
bool InCardFolder(const std::string& folder)
{
    int parts = 0;
    size_t start = 0;
    while (start < folder.size()) {
        const size_t slash = folder.find('/', start);
        const size_t end = slash == std::string::npos ? folder.size() : slash;
        if (end > start)
            ++parts;
        start = end + 1;
    }
    return parts >= 2;
}

class CGphotoCamera : public maidfw::ICameraBackend
{
public:
    CGphotoCamera(IGpPort& port, const CGpRow* row) : m_port(port), m_row(row) {}

    void OnOpen(CModule& module, CNode& node) override
    {
        m_module = &module;
        switch (node.Type()) {
        case kNkMAIDObjectType_Module:
            node.AddCapability(maidfw::BooleanCapability(
                kNkMAIDCapability_ClientReady, "Client ready", [this](CNode&) { return m_clientReady; },
                [this](CNode&, bool value) {
                    m_clientReady = value;
                    return int32_t(kNkMAIDResult_NoError);
                }));
            DetectCameras();
            break;
        case kNkMAIDObjectType_Source:
            OpenSource(node);
            break;
        case kNkMAIDObjectType_Item:
            node.AddCapability(maidfw::ByteArrayCapability(
                kShutterlaneCapability_ItemFiles, "Item files",
                [this](CNode& item, std::vector<uint8_t>& out) { return ListItemFiles(item, out); }));
            break;
        default:
            break;
        }
    }

    void OnClose(CNode& node) override
    {
        if (node.Type() != kNkMAIDObjectType_Source)
            return;
        SSource* source = FindSource(node.Id());
        if (!source)
            return;
        if (source->camera && !source->gone && source->liveView && source->hasViewfinder)
            source->camera->SetConfig("viewfinder", "0");
        // Even for a camera that went away: libgphoto2 keeps the target on
        // the computer.
        if (source->camera && !source->savedTarget.empty())
            source->camera->SetConfig("capturetarget", source->savedTarget);
        source->savedTarget.clear();
        source->liveView = false;
        source->items.clear();
        source->pending.clear();
        // Ends the camera's session (the library closes the port).
        source->camera.reset();
    }

    std::vector<uint32_t> ChildIds(const CNode& parent) override
    {
        std::vector<uint32_t> ids;
        switch (parent.Type()) {
        case kNkMAIDObjectType_Module:
            for (const SSource& source : m_sources) {
                if (!source.gone)
                    ids.push_back(source.id);
            }
            break;
        case kNkMAIDObjectType_Source:
            if (const SSource* source = FindSource(parent.Id())) {
                for (const SItem& item : source->items)
                    ids.push_back(item.id);
            }
            break;
        case kNkMAIDObjectType_Item:
            if (FindItem(parent))
                ids.push_back(kDataObjectId);
            break;
        default:
            break;
        }
        return ids;
    }

    bool GetPayloads(CNode& data, std::vector<CPayload>& payloads) override
    {
        CNode* item = data.Parent();
        SSource* source = item ? FindSource(item->Parent()->Id()) : nullptr;
        const SItem* shot = item ? FindItem(*item) : nullptr;
        if (!source || !shot || !source->camera || source->gone)
            return false;
        payloads.clear();
        for (const SFile& file : shot->files) {
            uint64_t size = 0;
            const int result = source->camera->GetFileSize(file.folder, file.name, size);
            if (result < 0) {
                if (IsDisconnect(result))
                    SourceGone(source->id);
                return false;
            }
            if (size == 0 || size > UINT32_MAX)
                return false;

            CPayload payload;
            payload.fileForm = true;
            payload.kind = kNkMAIDDataKind_File | kNkMAIDDataKind_Image;
            payload.fileType = FileTypeOf(file.name);
            // The program closes the item once the files are stored; the
            // module then forgets it (and takes them from the camera's memory).
            payload.removable = true;
            payload.length = size;
            const uint32_t sourceId = source->id;
            const std::string folder = file.folder;
            const std::string name = file.name;
            payload.read = [this, sourceId, folder, name](uint64_t offset, uint32_t count, uint8_t* out) {
                return ReadBlock(sourceId, folder, name, offset, count, out);
            };
            payloads.push_back(std::move(payload));
        }
        return !payloads.empty();
    }

    void OnTransferDone(CNode& data, int32_t result) override
    {
        if (result != kNkMAIDResult_NoError)
            return;
        CNode* item = data.Parent();
        CNode* sourceNode = item ? item->Parent() : nullptr;
        SSource* source = sourceNode ? FindSource(sourceNode->Id()) : nullptr;
        const SItem* shot = item ? FindItem(*item) : nullptr;
        if (!source || !shot)
            return;
        // A copy: a camera found gone is told to the program at once, which
        // may close the source, and its items with it.
        const std::vector<SFile> files = shot->files;
        for (const SFile& file : files) {
            if (source->keepOnCard || shot->fetched || !source->camera || source->gone)
                break;
            if (IsDisconnect(source->camera->DeleteFile(file.folder, file.name)))
                SourceGone(source->id);
        }
        const uint32_t id = item->Id();
        source->items.erase(std::remove_if(source->items.begin(), source->items.end(),
                                           [id](const SItem& i) { return i.id == id; }),
                            source->items.end());
        // Told at a later step that is not inside a call on the item itself.
        m_module->PostEvent(*sourceNode, kNkMAIDEvent_RemoveChild, id, 0, item->Serial());
    }

    void OnStep(CModule& module) override
    {
        m_module = &module;
        for (SSource& source : m_sources) {
            if (source.camera && !source.gone && !source.releaseEnded) {
                // A release's announcements are waited for at every step; an
                // idle camera is only looked at now and then, which costs
                // nothing while it has nothing to tell.
                const auto looked = std::chrono::steady_clock::now();
                if (source.releasePending || !source.pending.empty()) {
                    CollectEvents(source, kEventWaitMs);
                } else if (looked >= source.nextIdleLook) {
                    source.nextIdleLook = looked + std::chrono::milliseconds(kIdleEventLookMs);
                    CollectEvents(source, 0);
                }
            }
            const auto now = std::chrono::steady_clock::now();
            if (source.releaseEnded && !source.gone)
                HandOnShot(source);
            // Quiet counts only while the camera is asked for events: a step
            // long after the last file may still bring the release's next one.
            if (!source.pending.empty() && !source.gone && source.emptyLooks >= kShotSettleLooks &&
                now - source.lastFileAt >= std::chrono::milliseconds(kShotSettleMs))
                HandOnShot(source);
            if (source.gone)
                CompleteRelease(source, kNkMAIDResult_NotConnected);
            else if (source.releasePending && source.pending.empty() &&
                     now - source.releasedAt >= std::chrono::milliseconds(kReleaseFilesWaitMs))
                CompleteRelease(source, kNkMAIDResult_NoError);
        }
    }

private:
    struct SFile
    {
        std::string folder;
        std::string name;
    };

    // A release and its files, or card files the program asked for (which
    // stay on the card).
    struct SItem
    {
        uint32_t id;
        std::vector<SFile> files;
        bool fetched = false;
    };

    struct SSource
    {
        uint32_t id = 0;
        CGpCameraInfo info;
        std::unique_ptr<IGpCamera> camera;
        bool gone = false;
        bool liveView = false;
        bool hasViewfinder = false;
        bool hasAfDrive = false;
        bool keepOnCard = false;
        // The body's serial number, empty when it gives none.
        std::string serial;
        uint32_t fetches = 0;
        // The camera settings' entries (on the heap: its capabilities hold it).
        std::unique_ptr<CGpSettings> settings;
        // The capture target the camera had before it was opened, when the
        // module changed it; empty otherwise.
        std::string savedTarget;
        std::vector<SItem> items;
        // Files of the current release, announced by the camera but not yet
        // handed on: they reach the program together, as one item, which it
        // stores under one number. (Their names need not tell that they
        // belong together: libgphoto2 numbers each file of a Nikon's release
        // into its memory on, capt0000.nef and capt0001.jpg.)
        std::vector<SFile> pending;
        std::chrono::steady_clock::time_point lastFileAt;
        // The release whose files the camera has not all announced yet.
        CCompletion release;
        bool releasePending = false;
        std::chrono::steady_clock::time_point releasedAt;
        // Steps since the last file in which the camera had no event at all.
        int emptyLooks = 0;
        uint32_t lastKey = 0;
        // The release's end was seen where no event tells it (inside
        // libgphoto2's capture): its files are handed on at the next step.
        bool releaseEnded = false;
        // Whether a release of this session went through libgphoto2's capture.
        bool captured = false;
        // When an idle camera is looked at for events next.
        std::chrono::steady_clock::time_point nextIdleLook;
    };

    void DetectCameras()
    {
        m_sources.clear();
        if (!m_row)
            return;
        std::vector<CGpCameraInfo> found;
        if (m_port.Detect(found) < 0)
            return;
        uint32_t nextId = 1;
        for (const CGpCameraInfo& info : found) {
            if (!RowServes(*m_row, info.model))
                continue;
            SSource source;
            source.id = nextId++;
            source.info = info;
            m_sources.push_back(std::move(source));
        }
    }

    SSource* FindSource(uint32_t id)
    {
        for (SSource& source : m_sources) {
            if (source.id == id)
                return &source;
        }
        return nullptr;
    }

    const SItem* FindItem(const CNode& item)
    {
        const CNode* sourceNode = item.Parent();
        SSource* source = sourceNode ? FindSource(sourceNode->Id()) : nullptr;
        if (!source)
            return nullptr;
        for (const SItem& shot : source->items) {
            if (shot.id == item.Id())
                return &shot;
        }
        return nullptr;
    }

    CNode* SourceNode(uint32_t id) const
    {
        if (!m_module || !m_module->Root())
            return nullptr;
        return m_module->Root()->FindChild(id);
    }

    // The camera went away: it is no longer listed, its open objects refuse
    // commands, and the module's event callback hears of it at once. (Posted
    // for a later step, it could wait for ever: the program's commands on the
    // lost camera are refused at once and send no step.)
    void SourceGone(uint32_t id)
    {
        SSource* source = FindSource(id);
        if (!source || source->gone)
            return;
        source->gone = true;
        source->liveView = false;
        if (CNode* node = SourceNode(id))
            m_module->MarkGone(*node);
        if (m_module && m_module->Root())
            m_module->CallEvent(*m_module->Root(), kNkMAIDEvent_RemoveChild, id);
    }

    // A result of the library as the module's result; a lost camera is
    // removed on the way.
    int32_t Failure(SSource& source, int result, int32_t otherwise)
    {
        if (IsDisconnect(result)) {
            SourceGone(source.id);
            return kNkMAIDResult_NotConnected;
        }
        return otherwise;
    }

    void OpenSource(CNode& node)
    {
        SSource* source = FindSource(node.Id());
        if (!source || source->gone)
            throw std::runtime_error("no such camera");
        std::unique_ptr<IGpCamera> camera;
        const int opened = m_port.Open(source->info, camera);
        if (opened < 0 || !camera)
            throw std::runtime_error("camera not opened");
        source->camera = std::move(camera);
        source->items.clear();
        source->pending.clear();
        source->liveView = false;
        source->releaseEnded = false;
        source->captured = false;
        source->nextIdleLook = std::chrono::steady_clock::now() + std::chrono::milliseconds(kIdleEventLookMs);

        // New pictures go to the camera's memory, from where they are taken
        // after the transfer, or to its card as well when asked for.
        // libgphoto2 keeps the target in the user's own gphoto settings,
        // which every other gphoto2 program reads: it is set only when it
        // differs, and set back when the camera is closed.
        source->keepOnCard = KeepOnCard();
        const std::string target = source->keepOnCard ? "Memory card" : "Internal RAM";
        std::string value;
        source->savedTarget.clear();
        const bool targetKnown = source->camera->GetConfig("capturetarget", value) >= 0;
        if ((!targetKnown || value != target) && source->camera->SetConfig("capturetarget", target) >= 0 &&
            targetKnown)
            source->savedTarget = value;

        source->serial.clear();
        if (source->camera->GetConfig("serialnumber", value) >= 0)
            source->serial = value;
        const bool hasBattery = source->camera->GetConfig("batterylevel", value) >= 0;
        const bool hasCaptureMode = source->camera->GetConfig("capturemode", value) >= 0;
        source->hasAfDrive = source->camera->GetConfig("autofocusdrive", value) >= 0;
        source->hasViewfinder = source->camera->GetConfig("viewfinder", value) >= 0;
        source->settings = std::make_unique<CGpSettings>();
        source->settings->Discover(*source->camera);
        AddSourceCapabilities(node, hasBattery, hasCaptureMode, source->hasAfDrive);
    }

    void AddSourceCapabilities(CNode& node, bool hasBattery, bool hasCaptureMode, bool hasAfDrive)
    {
        const uint32_t id = node.Id();
        const std::string model = FindSource(id)->info.model;
        node.AddCapability(maidfw::StringCapability(kNkMAIDCapability_Name, "Name",
                                                    [model](CNode&) { return model; }));
        const std::string port = FindSource(id)->info.port;
        node.AddCapability(maidfw::StringCapability(kShutterlaneCapability_Port, "Port",
                                                    [port](CNode&) { return port; }));
        if (const std::string serial = FindSource(id)->serial; !serial.empty())
            node.AddCapability(maidfw::StringCapability(kShutterlaneCapability_SerialNumber, "Serial number",
                                                        [serial](CNode&) { return serial; }));
        node.AddCapability(maidfw::ByteArrayCapability(
            kShutterlaneCapability_CardFiles, "Card files",
            [this, id](CNode&, std::vector<uint8_t>& out) { return ListCard(id, out); }));
        node.AddCapability(maidfw::TextCommandCapability(
            kShutterlaneCapability_CardFetch, "Fetch from the card",
            [this, id](CNode& self, const std::string& paths) { return FetchFromCard(id, self, paths); }));

        if (hasBattery) {
            CCapability battery = maidfw::IntegerCapability(kNkMAIDCapability_BatteryLevel, "Battery level",
                                                            [](CNode&) { return 0; });
            battery.get = [this, id](CNode&, uint32_t dataType, void* data) -> int32_t {
                if (dataType != kNkMAIDDataType_IntegerPtr || !data)
                    return kNkMAIDResult_InvalidParameter;
                std::string text;
                const int32_t result = ReadConfig(id, "batterylevel", text);
                if (result != kNkMAIDResult_NoError)
                    return result;
                *static_cast<int32_t*>(data) = BatteryLevelOf(text);
                return kNkMAIDResult_NoError;
            };
            node.AddCapability(battery);
        }

        if (hasCaptureMode) {
            CCapability mode = maidfw::EnumCapability(
                kNkMAIDCapability_ShootingMode, "Shooting mode",
                [](CNode&) { return std::vector<uint32_t>{0, 1, 2, 3, 4}; }, [](CNode&) { return 0u; });
            const maidfw::CapHandler describe = mode.get;
            mode.get = [this, id, describe](CNode& self, uint32_t dataType, void* data) -> int32_t {
                std::string text;
                const int32_t result = ReadConfig(id, "capturemode", text);
                if (result != kNkMAIDResult_NoError)
                    return result;
                const int32_t current = ShootingModeOf(text);
                // A mode the program has no meaning for is not readable.
                if (current < 0)
                    return kNkMAIDResult_NotSupported;
                const int32_t described = describe(self, dataType, data);
                if (described == kNkMAIDResult_NoError)
                    static_cast<MaidEnum*>(data)->ulCurrent = uint32_t(current);
                return described;
            };
            node.AddCapability(mode);
        }

        if (m_row->liveViewHeader != 0) {
            node.AddCapability(maidfw::BooleanCapability(
                kNkMAIDCapability_LiveViewState, "Live view", [this, id](CNode&) { return LiveViewOn(id); },
                [this, id](CNode&, bool on) { return SetLiveView(id, on); }));
            node.AddCapability(maidfw::ByteArrayCapability(
                kNkMAIDCapability_LiveViewImage, "Live view image",
                [this, id](CNode&, std::vector<uint8_t>& out) { return ProduceFrame(id, out); }));
        }

        node.AddCapability(maidfw::StartCapability(kNkMAIDCapability_Capture, "Capture",
                                                   [this, id](CNode&, CCompletion& done) { return Release(id, false, done); }));
        // The program focuses before it releases the bodies of rows without
        // AF-capture; without a drive such a body focuses as it releases.
        if (hasAfDrive || !m_row->afCapture) {
            node.AddCapability(maidfw::StartCapability(kNkMAIDCapability_AutoFocus, "Autofocus",
                                                       [this, id](CNode&, CCompletion&) { return AutoFocus(id); }));
        }
        if (m_row->afCapture) {
            node.AddCapability(maidfw::StartCapability(
                kNkMAIDCapability_AFCapture, "Autofocus and capture",
                [this, id, hasAfDrive](CNode&, CCompletion& done) { return Release(id, hasAfDrive, done); }));
        }
        FindSource(id)->settings->AddCapabilities(
            node,
            [this, id]() -> IGpCamera* {
                SSource* source = Usable(id);
                return source ? source->camera.get() : nullptr;
            },
            [this, id](int result, int32_t otherwise) {
                SSource* source = FindSource(id);
                return source ? Failure(*source, result, otherwise) : int32_t(kNkMAIDResult_NotConnected);
            });
    }

    // The item's files as the camera names them (MaidInterface.h).
    int32_t ListItemFiles(CNode& itemNode, std::vector<uint8_t>& out)
    {
        SSource* source = itemNode.Parent() ? Usable(itemNode.Parent()->Id()) : nullptr;
        const SItem* item = FindItem(itemNode);
        if (!source || !item)
            return kNkMAIDResult_NotConnected;
        std::string text;
        for (const SFile& file : item->files) {
            uint64_t size = 0;
            const int result = source->camera->GetFileSize(file.folder, file.name, size);
            if (result < 0)
                return Failure(*source, result, kNkMAIDResult_UnexpectedError);
            text += std::string(item->fetched || source->keepOnCard ? "card" : "memory") + '\t' +
                    std::to_string(size) + '\t' + CameraPathOf(file.folder, file.name) + '\n';
        }
        out.assign(text.begin(), text.end());
        return kNkMAIDResult_NoError;
    }

    // Every picture file in the camera's DCIM folders (its cards).
    int32_t ListCard(uint32_t id, std::vector<uint8_t>& out)
    {
        SSource* source = Usable(id);
        if (!source)
            return kNkMAIDResult_NotConnected;
        std::string text;
        const int result = ListCardFolder(*source, "/", 0, text);
        if (result < 0)
            return Failure(*source, result, kNkMAIDResult_UnexpectedError);
        out.assign(text.begin(), text.end());
        return kNkMAIDResult_NoError;
    }

    int ListCardFolder(SSource& source, const std::string& folder, int depth, std::string& text)
    {
        std::vector<std::string> files, folders;
        int result = source.camera->ListFolder(folder, files, folders);
        if (result < 0)
            return result;
        if (folder.find("/DCIM/") != std::string::npos) {
            for (const std::string& name : files) {
                uint64_t size = 0;
                int64_t time = 0;
                if (!IsPictureName(name) || source.camera->GetFileSize(folder, name, size) < 0 ||
                    source.camera->GetFileTime(folder, name, time) < 0)
                    continue;
                text += std::to_string(size) + '\t' + std::to_string(time) + '\t' + CameraPathOf(folder, name) + '\n';
            }
        }
        for (const std::string& sub : folders) {
            if (depth < kMaxCardDepth && (result = ListCardFolder(source, CameraPathOf(folder, sub), depth + 1, text)) < 0)
                return result;
        }
        return 0;
    }

    // Card files of one shot, asked for by the program: a new item.
    int32_t FetchFromCard(uint32_t id, CNode& sourceNode, const std::string& paths)
    {
        SSource* source = Usable(id);
        if (!source)
            return kNkMAIDResult_NotConnected;
        SItem item{kFetchedItemTag | (++source->fetches & kKeyMask), {}, true};
        size_t start = 0;
        while (start < paths.size()) {
            const size_t end = std::min(paths.find('\n', start), paths.size());
            SFile file;
            uint64_t size = 0;
            const bool named = SplitCameraPath(paths.substr(start, end - start), file.folder, file.name);
            start = end + 1;
            if (!named)
                continue;
            if (file.folder.find("/DCIM/") == std::string::npos || !IsPictureName(file.name))
                return kNkMAIDResult_InvalidParameter;
            const int result = source->camera->GetFileSize(file.folder, file.name, size);
            if (result < 0)
                return IsDisconnect(result) ? Failure(*source, result, kNkMAIDResult_NotConnected)
                                            : int32_t(kNkMAIDResult_InvalidParameter);
            item.files.push_back(std::move(file));
        }
        if (item.files.empty())
            return kNkMAIDResult_InvalidParameter;
        source->items.push_back(std::move(item));
        m_module->PostEvent(sourceNode, kNkMAIDEvent_AddChild, source->items.back().id);
        return kNkMAIDResult_NoError;
    }

    SSource* Usable(uint32_t id)
    {
        SSource* source = FindSource(id);
        return source && source->camera && !source->gone ? source : nullptr;
    }

    int32_t ReadConfig(uint32_t id, const char* name, std::string& value)
    {
        SSource* source = Usable(id);
        if (!source)
            return kNkMAIDResult_NotConnected;
        const int result = source->camera->GetConfig(name, value);
        return result < 0 ? Failure(*source, result, kNkMAIDResult_UnexpectedError) : int32_t(kNkMAIDResult_NoError);
    }

    int32_t AutoFocus(uint32_t id)
    {
        SSource* source = Usable(id);
        if (!source)
            return kNkMAIDResult_NotConnected;
        if (!source->hasAfDrive)
            return kNkMAIDResult_NoError;
        const int result = source->camera->SetConfig("autofocusdrive", "1");
        return result < 0 ? Failure(*source, result, kNkMAIDResult_Refused) : int32_t(kNkMAIDResult_NoError);
    }

    // The camera announces the release's files after libgphoto2 returns:
    // the release completes once they have come (or after a bound), so that
    // the files of the next release cannot mix with them.
    //
    // libgphoto2 reads a Nikon body's events with its GetEvent command only
    // once that has brought one; until then every event check waits twice
    // 150 ms on the interrupt pipe. Its trigger checks events twice before it
    // releases, its capture does not: the first release of a session goes
    // through capture, whose announcements come through GetEvent; later
    // releases trigger and leave every announcement to the module's event
    // wait. A release that keeps the picture on the card always triggers:
    // libgphoto2's capture to the card reports only the last file of a raw +
    // JPEG release on bodies that release into their memory.
    int32_t Release(uint32_t id, bool focusFirst, CCompletion& completion)
    {
        if (focusFirst) {
            const int32_t focused = AutoFocus(id);
            if (focused != kNkMAIDResult_NoError)
                return focused;
        }
        SSource* source = Usable(id);
        if (!source)
            return kNkMAIDResult_NotConnected;
        const bool capture = !source->keepOnCard && !source->captured;
        CGpEvent first;
        const int result = capture ? source->camera->Capture(first) : source->camera->TriggerCapture();
        if (result < 0)
            return Failure(*source, result, kNkMAIDResult_Refused);
        CompleteRelease(*source, kNkMAIDResult_NoError);
        completion.deferred = true;
        source->release = completion;
        source->releasePending = true;
        source->releasedAt = std::chrono::steady_clock::now();
        if (capture) {
            source->captured = true;
            TakeCapturedRelease(*source, first);
        }
        return kNkMAIDResult_NoError;
    }

    // libgphoto2's capture returns the release's first file once it has seen
    // the release's end or its next file; whatever else it saw waits in its
    // event queue, the next file behind the end. All of it is taken now, so
    // that the end cannot hand on the files before the one queued behind it.
    void TakeCapturedRelease(SSource& source, const CGpEvent& first)
    {
        AddFile(source, first.folder, first.name);
        bool ended = false;
        bool more = false;
        for (int i = 0; i < kEventsPerStep; ++i) {
            CGpEvent event;
            const int result = source.camera->WaitForEvent(0, event);
            if (result < 0) {
                Failure(source, result, 0);
                return;
            }
            if (event.type == CGpEvent::EType::Timeout)
                break;
            if (event.type == CGpEvent::EType::FileAdded) {
                AddFile(source, event.folder, event.name);
                more = true;
            } else if (event.type == CGpEvent::EType::CaptureComplete) {
                ended = true;
            } else if (event.type == CGpEvent::EType::Other && !event.text.empty()) {
                SettingChanged(source, event.text);
            }
        }
        // A file in a folder of the card returns with the release's end or
        // next file: with no next file queued, the capture took the end. A
        // file taken from the camera's memory returns at once, and its
        // release's end follows as an event.
        if (ended || (!more && InCardFolder(first.folder)))
            source.releaseEnded = true;
    }

    void CompleteRelease(SSource& source, int32_t result)
    {
        if (!source.releasePending)
            return;
        source.releasePending = false;
        const CCompletion& done = source.release;
        if (done.pfnComplete)
            done.pfnComplete(done.pObject, done.ulCommand, done.ulParam, done.ulDataType, done.pData,
                             done.refComplete, result);
    }

    bool LiveViewOn(uint32_t id)
    {
        SSource* source = Usable(id);
        if (!source)
            return false;
        if (source->hasViewfinder) {
            std::string value;
            const int result = source->camera->GetConfig("viewfinder", value);
            if (result >= 0)
                return value != "0";
            Failure(*source, result, 0);
        }
        return source->liveView;
    }

    int32_t SetLiveView(uint32_t id, bool on)
    {
        SSource* source = Usable(id);
        if (!source)
            return kNkMAIDResult_NotConnected;
        // libgphoto2 gives this body no live view: no frame would ever come.
        if (on && !source->hasViewfinder)
            return kNkMAIDResult_NotSupported;
        if (source->hasViewfinder) {
            const int result = source->camera->SetConfig("viewfinder", on ? "1" : "0");
            if (result < 0)
                return Failure(*source, result, kNkMAIDResult_Refused);
        }
        source->liveView = on;
        return kNkMAIDResult_NoError;
    }

    // One frame: the row's header, then the camera's JPEG.
    int32_t ProduceFrame(uint32_t id, std::vector<uint8_t>& out)
    {
        SSource* source = Usable(id);
        if (!source)
            return kNkMAIDResult_NotConnected;
        if (!source->liveView)
            return kNkMAIDResult_NotReady;
        std::vector<uint8_t> jpeg;
        const int result = source->camera->CapturePreview(jpeg);
        if (result < 0)
            return Failure(*source, result, kNkMAIDResult_UnexpectedError);
        size_t start = 0;
        while (start + 1 < jpeg.size() && !(jpeg[start] == 0xFF && jpeg[start + 1] == 0xD8))
            ++start;
        if (start + 1 >= jpeg.size())
            return kNkMAIDResult_UnexpectedError;
        out.assign(m_row->liveViewHeader, 0);
        out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(start), jpeg.end());
        return kNkMAIDResult_NoError;
    }

    int32_t ReadBlock(uint32_t sourceId, const std::string& folder, const std::string& name, uint64_t offset,
                      uint32_t count, uint8_t* out)
    {
        SSource* source = Usable(sourceId);
        if (!source)
            return kNkMAIDResult_NotConnected;
        uint64_t done = 0;
        while (done < count) {
            uint64_t length = count - done;
            const int result = source->camera->ReadFile(folder, name, offset + done, out + done, length);
            if (result < 0)
                return Failure(*source, result, kNkMAIDResult_UnexpectedError);
            // The file is shorter than the camera said.
            if (length == 0)
                return kNkMAIDResult_UnexpectedError;
            done += std::min<uint64_t>(length, count - done);
        }
        return kNkMAIDResult_NoError;
    }

    // Takes the events the camera has, and while a release's files are still
    // due looks again every kEventLookMs, at most waitMs in all: a release's
    // end is seen within a few milliseconds, and a step with nothing due
    // waits not.
    void CollectEvents(SSource& source, int waitMs)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        bool any = false;
        for (;;) {
            const int taken = TakeEvents(source);
            if (taken < 0)
                return;
            any = any || taken > 0;
            const bool due = source.releasePending || !source.pending.empty();
            if (!due || source.gone || std::chrono::steady_clock::now() >= until)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(kEventLookMs));
        }
        if (!any)
            ++source.emptyLooks;
    }

    // The events waiting now, without waiting: how many, or -1 when the
    // camera went away.
    int TakeEvents(SSource& source)
    {
        int taken = 0;
        for (; taken < kEventsPerStep && source.camera && !source.gone; ++taken) {
            CGpEvent event;
            const int result = source.camera->WaitForEvent(0, event);
            if (result < 0) {
                Failure(source, result, 0);
                return -1;
            }
            if (event.type == CGpEvent::EType::Timeout)
                break;
            if (event.type == CGpEvent::EType::FileAdded)
                AddFile(source, event.folder, event.name);
            else if (event.type == CGpEvent::EType::Other && !event.text.empty())
                SettingChanged(source, event.text);
            else if (event.type == CGpEvent::EType::CaptureComplete)
                HandOnShot(source);
        }
        return taken;
    }

    // The files of the release reach the program as one item. Two files of
    // one kind (two releases, from a camera that did not tell the end of the
    // first) make two items, or they would take one name.
    void HandOnShot(SSource& source)
    {
        // The release's files are all known: it is complete.
        struct SComplete
        {
            CGphotoCamera& self;
            SSource& source;
            ~SComplete() { self.CompleteRelease(source, kNkMAIDResult_NoError); }
        } complete{*this, source};
        source.releaseEnded = false;
        CNode* node = SourceNode(source.id);
        std::vector<SItem> shots;
        for (SFile& file : source.pending) {
            const bool sameKind = !shots.empty() &&
                                  std::any_of(shots.back().files.begin(), shots.back().files.end(),
                                              [&file](const SFile& f) {
                                                  return strcasecmp(ExtensionOf(f.name).c_str(),
                                                                    ExtensionOf(file.name).c_str()) == 0;
                                              });
            if (shots.empty() || sameKind) {
                source.lastKey = (source.lastKey % kKeyMask) + 1;
                shots.push_back(SItem{(1u << 24) | source.lastKey, {}, false});
            }
            shots.back().files.push_back(std::move(file));
        }
        source.pending.clear();
        for (SItem& shot : shots) {
            const uint32_t id = shot.id;
            source.items.push_back(std::move(shot));
            if (node)
                m_module->PostEvent(*node, kNkMAIDEvent_AddChild, id);
        }
    }

    // A setting changed on the camera: its capability is announced.
    void SettingChanged(SSource& source, const std::string& text)
    {
        CNode* node = SourceNode(source.id);
        if (!node || !source.settings)
            return;
        for (uint32_t capability : source.settings->Changed(*node, *source.camera, text))
            m_module->PostEvent(*node, kNkMAIDEvent_CapChange, capability);
    }

    void AddFile(SSource& source, const std::string& folder, const std::string& name)
    {
        source.pending.push_back(SFile{folder, name});
        source.lastFileAt = std::chrono::steady_clock::now();
        source.emptyLooks = 0;
    }

    IGpPort& m_port;
    const CGpRow* m_row;
    CModule* m_module = nullptr;
    bool m_clientReady = false;
    std::vector<SSource> m_sources;
};

} // namespace

std::unique_ptr<maidfw::ICameraBackend> CreateGphotoCamera(IGpPort& port, const CGpRow* row)
{
    return std::make_unique<CGphotoCamera>(port, row);
}

} // namespace gpcam
