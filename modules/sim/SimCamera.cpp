// The simulated camera: a backend of the module framework that behaves like a
// connected camera with one source, taking pictures of a test card and showing
// a moving live view.

#include "framework/MaidModule.h"
#include "sim/SimCard.h"
#include "sim/SimExif.h"
#include "sim/SimOptions.h"
#include "sim/SimPictures.h"
#include "sim/SimSettings.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace simcam {

using maidfw::CCapability;
using maidfw::CCompletion;
using maidfw::CModule;
using maidfw::CNode;
using maidfw::CPayload;

namespace {

constexpr uint32_t kItemIdTag = 0x01000000;  // items carry a tag in their top byte
constexpr uint32_t kFetchedItemIdTag = 0x02000000;  // items of card files the program asked for
constexpr uint32_t kDataObjectId = 1;
constexpr size_t kHugeFrameBytes = 2 * 1024 * 1024 + 4096;

class CSimCamera;
std::set<CSimCamera*>& Cameras()
{
    static std::set<CSimCamera*> cameras;
    return cameras;
}

void EnsureImageLibrary()
{
    // Started once and never ended: the program starts and ends its own use
    // of the library, and must not end ours.
    static std::once_flag once;
    std::call_once(once, []() { FreeImage_Initialise(FALSE); });
}

// Breaks the JPEG so that no decoder accepts it: a frame header with a
// precision of 0, and the entropy-coded data cut short.
void CorruptJpeg(std::vector<uint8_t>& jpeg)
{
    for (size_t i = 2; i + 4 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 4] = 0;
            jpeg.resize(std::min(jpeg.size(), i + 64));
            return;
        }
    }
    jpeg.resize(std::min<size_t>(jpeg.size(), 64));
}

// Pads the JPEG with comment segments behind its start marker until it is
// larger than a frame buffer of 2 MiB; it stays a valid JPEG.
void InflateJpeg(std::vector<uint8_t>& jpeg)
{
    if (jpeg.size() < 2)
        return;
    std::vector<uint8_t> padded(jpeg.begin(), jpeg.begin() + 2);
    size_t needed = kHugeFrameBytes > jpeg.size() ? kHugeFrameBytes - jpeg.size() : 0;
    while (needed > 0) {
        const size_t payload = std::min<size_t>(65533, std::max<size_t>(needed, 4) - 4 + 1);
        const size_t length = payload + 2;
        padded.push_back(0xFF);
        padded.push_back(0xFE);
        padded.push_back(static_cast<uint8_t>(length >> 8));
        padded.push_back(static_cast<uint8_t>(length & 0xFF));
        padded.insert(padded.end(), payload, static_cast<uint8_t>('.'));
        needed -= std::min(needed, payload + 4);
    }
    padded.insert(padded.end(), jpeg.begin() + 2, jpeg.end());
    jpeg.swap(padded);
}

void PutBigEndian32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    bytes[offset] = static_cast<uint8_t>(value >> 24);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 16);
    bytes[offset + 2] = static_cast<uint8_t>(value >> 8);
    bytes[offset + 3] = static_cast<uint8_t>(value);
}

class CSimCamera : public maidfw::ICameraBackend
{
public:
    explicit CSimCamera(size_t camera) : m_camera(camera)
    {
        EnsureImageLibrary();
        m_lastDrainMs = maidfw::NowMs();
        Cameras().insert(this);
    }
    ~CSimCamera() override { Cameras().erase(this); }

    bool LiveViewOn() const { return m_liveView; }
    bool Listed() const { return m_sourceListed && !Opt().noSource; }
    const CSimOptions& Opt() const { return Options(m_camera); }
    CSimOptions& Opt() { return Options(m_camera); }
    size_t Items() const { return m_items.size(); }

    void OnOpen(CModule& module, CNode& node) override
    {
        m_module = &module;
        switch (node.Type()) {
        case kNkMAIDObjectType_Source:
            AddSourceCapabilities(node);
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
        if (node.Type() == kNkMAIDObjectType_Source) {
            m_liveView = false;
            m_announced.clear();
        }
    }

    // The items of its source and their data objects (the bus lists the sources).
    std::vector<uint32_t> ChildIds(const CNode& parent) override
    {
        std::vector<uint32_t> ids;
        switch (parent.Type()) {
        case kNkMAIDObjectType_Source:
            for (const SItem& item : m_items)
                ids.push_back(item.id);
            break;
        case kNkMAIDObjectType_Item:
            if (FindItem(parent.Id()))
                ids.push_back(kDataObjectId);
            break;
        default:
            break;
        }
        return ids;
    }

    bool GetPayloads(CNode& data, std::vector<CPayload>& payloads) override
    {
        const CNode* itemNode = data.Parent();
        const SItem* item = itemNode ? FindItem(itemNode->Id()) : nullptr;
        if (!item)
            return false;
        const CSimOptions& o = Opt();
        payloads.clear();
        if (o.rasterData && !item->fetched) {
            CCanvas thumb(160, 120);
            CCanvas picture(o.pictureWidth, o.pictureHeight);
            if (!thumb.IsValid() || !picture.IsValid())
                return false;
            DrawShot(thumb, *item);
            DrawShot(picture, *item);
            payloads.push_back(RasterPayload(thumb, kNkMAIDDataKind_Thumbnail, o.removable));
            payloads.push_back(RasterPayload(picture, kNkMAIDDataKind_Image, o.removable));
            return true;
        }
        // The files were made while the release ran.
        if (item->files.valid()) {
            payloads = item->files.get();
            return !payloads.empty();
        }
        payloads = MakeFiles(*item, o.pictureWidth, o.pictureHeight, o.removable);
        return !payloads.empty();
    }

    int32_t OnTransferBlock(CNode&, uint32_t blockIndex) override
    {
        CSimOptions& o = Opt();
        if (blockIndex == 0 && o.removeSource == "transfer") {
            o.removeSource = "none";
            RemoveSource();
            return kNkMAIDResult_NotConnected;
        }
        // A transfer that breaks off (a bad cable, say): the item stays.
        if (blockIndex == 0 && o.failTransfer > 0) {
            --o.failTransfer;
            return kNkMAIDResult_UnexpectedError;
        }
        return kNkMAIDResult_NoError;
    }

    void OnTransferDone(CNode& data, int32_t result) override
    {
        CNode* itemNode = data.Parent();
        CNode* source = itemNode ? itemNode->Parent() : nullptr;
        if (result != kNkMAIDResult_NoError || !itemNode || !source)
            return;
        // A card file fetched on request leaves the camera's list once
        // delivered; it stays on the card.
        const SItem* delivered = FindItem(itemNode->Id());
        if (!Opt().removable && !(delivered && delivered->fetched))
            return;
        const uint32_t id = itemNode->Id();
        m_items.erase(std::remove_if(m_items.begin(), m_items.end(),
                                     [id](const SItem& item) { return item.id == id; }),
                      m_items.end());
        // Told at a later step that is not inside a call on the item itself,
        // so that the program is not closing an object it is still waiting on.
        m_module->PostEvent(*source, kNkMAIDEvent_RemoveChild, id, 0, itemNode->Serial());
    }

    void OnStep(CModule& module) override
    {
        m_module = &module;
        CSimOptions& o = Opt();
        DrainBattery();
        if (o.removeSource == "now") {
            o.removeSource = "none";
            RemoveSource();
        }
        if (o.toggleCapability != 0) {
            const uint32_t cap = o.toggleCapability;
            o.toggleCapability = 0;
            if (!m_hiddenCaps.erase(cap))
                m_hiddenCaps.insert(cap);
            if (CNode* source = OpenSource()) {
                if (CCapability* found = source->FindCapability(cap, true)) {
                    found->hidden = m_hiddenCaps.count(cap) != 0;
                    module.PostEvent(*source, kNkMAIDEvent_CapChange, 0);
                }
            }
        }
        if (o.settingsChanges != m_settingsChangesSeen) {
            m_settingsChangesSeen = o.settingsChanges;
            if (CNode* source = OpenSource())
                AnnounceChanges(*source, 0);
        }
        if (o.pressShutter) {
            // The body's own shutter button: a picture the program did not ask for.
            o.pressShutter = false;
            if (CNode* source = OpenSource())
                Shoot(source->Serial(), nullptr);
        }
    }

    bool IsHung() const override { return Opt().hang; }

private:
    // What a shot was taken with, fixed at the release.
    struct SShotSettings
    {
        CShotExif shot;
        std::string quality;
        int defocusSteps = 0;
    };

    struct SItem
    {
        uint32_t id;
        uint32_t shot;
        std::time_t when;
        SShotSettings settings;
        // The files in the file form, made while the release ran.
        std::shared_future<std::vector<CPayload>> files;
        // The files' names on the camera, in delivery order, and whether
        // they are on the card too (else in the camera's memory only).
        std::vector<SCameraFile> names = {};
        bool onCard = false;
        // A card file the program asked for, not a shot.
        bool fetched = false;
    };

    // The files of a shot in the file form: the image quality decides them,
    // the raw file (a TIFF, as a NEF is), the JPEG, or both. Empty when they
    // cannot be made. Runs on a thread of its own while the release runs.
    static std::vector<CPayload> MakeFiles(const SItem& item, int width, int height, bool removable)
    {
        std::vector<CPayload> payloads;
        CCanvas picture(width, height);
        if (!picture.IsValid())
            return payloads;
        DrawShot(picture, item);
        auto file = [&](uint32_t fileType) {
            CPayload payload;
            payload.kind = kNkMAIDDataKind_File | kNkMAIDDataKind_Image;
            payload.fileType = fileType;
            payload.removable = removable;
            return payload;
        };
        if (QualityHasRaw(item.settings.quality)) {
            CPayload nef = file(kNkMAIDFileType_NEF);
            if (!EncodeTiffWithExif(picture.Bitmap(), item.settings.shot, nef.bytes))
                return {};
            payloads.push_back(std::move(nef));
        }
        if (const int factor = QualityJpegFactor(item.settings.quality)) {
            CPayload jpeg = file(kNkMAIDFileType_JPEG);
            if (!EncodeJpegWithExif(picture.Bitmap(), factor, item.settings.shot, jpeg.bytes))
                return {};
            payloads.push_back(std::move(jpeg));
        }
        return payloads;
    }

    // The test card of the shot, as bright and as sharp as it was taken.
    static void DrawShot(CCanvas& canvas, const SItem& item)
    {
        const CShotExif& shot = item.settings.shot;
        DrawTestCard(canvas, shot.model, item.shot, item.when);
        ApplyExposure(canvas, shot.exposure.offsetStops, shot.whiteBalance.red, shot.whiteBalance.green,
                      shot.whiteBalance.blue);
        Defocus(canvas, item.settings.defocusSteps);
    }

    SShotSettings SettingsOfShot(std::time_t when)
    {
        const CSimOptions& o = Opt();
        SShotSettings settings;
        settings.shot.model = o.name;
        settings.shot.serialNumber = o.serialNumber;
        settings.shot.when = when;
        settings.shot.exposure = MeterExposure(o);
        settings.shot.whiteBalance = WhiteBalanceOf(o.whiteBalance);
        settings.quality = o.imageQuality;
        settings.defocusSteps = std::abs(o.focusPosition - o.focusTarget);
        return settings;
    }

    uint32_t SourceId() const { return Opt().sourceId; }

    const SItem* FindItem(uint32_t id) const
    {
        for (const SItem& item : m_items) {
            if (item.id == id)
                return &item;
        }
        return nullptr;
    }

    CNode* OpenSource() const
    {
        if (!m_module || !m_module->Root())
            return nullptr;
        for (const auto& child : m_module->Root()->Children()) {
            if (child->Type() == kNkMAIDObjectType_Source && child->Id() == SourceId())
                return child.get();
        }
        return nullptr;
    }

    static CPayload RasterPayload(const CCanvas& canvas, uint32_t kind, bool removable)
    {
        CPayload payload;
        payload.fileForm = false;
        payload.kind = kind;
        payload.columns = canvas.Width();
        payload.rows = canvas.Height();
        payload.rowBytes = canvas.Width() * 3;
        payload.bitsPerPixel = 24;
        payload.removable = removable;
        RasterRgb(canvas.Bitmap(), payload.bytes);
        return payload;
    }

    void DrainBattery()
    {
        CSimOptions& o = Opt();
        const int64_t now = maidfw::NowMs();
        if (o.batteryDrainSeconds == 0 || o.battery <= 2) {
            m_lastDrainMs = now;
            return;
        }
        const int64_t period = int64_t(o.batteryDrainSeconds) * 1000;
        while (now - m_lastDrainMs >= period && o.battery > 2) {
            --o.battery;
            m_lastDrainMs += period;
        }
    }

    // The camera went away: no longer listed, its open objects refuse
    // commands, and the module's event callback hears of it at a step.
    void RemoveSource()
    {
        m_sourceListed = false;
        m_liveView = false;
        if (!m_module || !m_module->Root())
            return;
        if (CNode* source = OpenSource())
            m_module->MarkGone(*source);
        m_module->PostEvent(*m_module->Root(), kNkMAIDEvent_RemoveChild, SourceId());
    }

    int32_t Release(CNode& source, CCompletion& completion)
    {
        CSimOptions& o = Opt();
        m_refusal.clear();
        if (o.refuseRelease)
            return kNkMAIDResult_Refused;
        if (MeterExposure(o).bulb) {
            m_refusal = "Bulb needs the shutter held open on the camera; choose a shutter speed.";
            return kNkMAIDResult_Refused;
        }
        completion.deferred = true;
        const CCompletion done = completion;
        Shoot(source.Serial(), [done]() {
            done.pfnComplete(done.pObject, done.ulCommand, done.ulParam, done.ulDataType, done.pData,
                             done.refComplete, kNkMAIDResult_NoError);
        });
        return kNkMAIDResult_Pending;
    }

    // Takes a picture: the release completes after the release time (calling
    // completed, when given), and the picture shows up as a new item at the
    // following step.
    void Shoot(uint64_t sourceSerial, std::function<void()> completed)
    {
        CSimOptions& o = Opt();
        // The exposure is the one of the moment the shutter opens, and the
        // camera makes the picture's files while the release runs, so that
        // they are ready when it announces the new item (and on the card,
        // when it has one, by then).
        // The shot counts once the release has completed; its picture shows
        // the number it will then have.
        const uint32_t card = o.shotCount + 1;
        const std::time_t when = std::time(nullptr);
        const SShotSettings settings = SettingsOfShot(when);
        std::shared_future<std::vector<CPayload>> files;
        std::vector<SCameraFile> names;
        if (!o.rasterData) {
            names = NameShotFiles(settings.quality);
            files = std::async(std::launch::async, [shot = SItem{0, card, when, settings, {}}, names,
                                                    width = o.pictureWidth, height = o.pictureHeight,
                                                    removable = o.removable, folder = o.cardFolder]() {
                        // A body makes its pictures on its own processor: the
                        // simulation's stand-in yields the computer's cores to
                        // the program (to several cameras' releases at once).
                        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
                        std::vector<CPayload> payloads = MakeFiles(shot, width, height, removable);
                        for (size_t i = 0; !folder.empty() && i < payloads.size() && i < names.size(); ++i)
                            WriteCardFile(folder, names[i].path, payloads[i].bytes, shot.when);
                        return payloads;
                    }).share();
        }
        const bool onCard = !o.rasterData && !o.cardFolder.empty();
        m_module->Post([this, completed, sourceSerial, when, settings, files, names, onCard]() {
            // A body with a card reports the release done once the picture
            // is on the card.
            if (onCard && files.valid())
                files.wait();
            // The camera leaves live view to take the picture.
            m_liveView = false;
            const uint32_t shot = ++Opt().shotCount;
            if (completed)
                completed();
            m_module->Post([this, shot, when, settings, sourceSerial, files, names, onCard]() {
                const uint32_t id = kItemIdTag | (shot & 0x00FFFFFF);
                SItem item{id, shot, when, settings, files};
                item.names = names;
                item.onCard = onCard;
                m_items.push_back(std::move(item));
                if (CNode* node = m_module->FindNode(sourceSerial))
                    m_module->CallEvent(*node, kNkMAIDEvent_AddChild, id);
            });
        }, o.captureDelayMs);
    }

    // The names the camera gives a shot's files: the raw file first, then
    // the JPEG, as the image quality has them, under the next file number.
    std::vector<SCameraFile> NameShotFiles(const std::string& quality)
    {
        CSimOptions& o = Opt();
        const uint32_t number = o.nextFileNumber++;
        std::vector<SCameraFile> names;
        if (QualityHasRaw(quality))
            names.push_back({ShotFilePath(number, kNkMAIDFileType_NEF), kNkMAIDFileType_NEF});
        if (QualityJpegFactor(quality))
            names.push_back({ShotFilePath(number, kNkMAIDFileType_JPEG), kNkMAIDFileType_JPEG});
        return names;
    }

    int32_t ListItemFiles(const CNode& itemNode, std::vector<uint8_t>& out)
    {
        const SItem* item = FindItem(itemNode.Id());
        if (!item)
            return kNkMAIDResult_NotConnected;
        // The sizes are those of the files made while the release ran.
        std::string text;
        if (!item->files.valid()) {
            out.clear();
            return kNkMAIDResult_NoError;
        }
        const std::vector<CPayload>& payloads = item->files.get();
        for (size_t i = 0; i < item->names.size() && i < payloads.size(); ++i)
            text += std::string(item->onCard ? "card" : "memory") + '\t' + std::to_string(payloads[i].Size()) +
                    '\t' + item->names[i].path + '\n';
        out.assign(text.begin(), text.end());
        return kNkMAIDResult_NoError;
    }

    // The program asks for card files of one shot: they come as a new item.
    int32_t FetchFromCard(CNode& source, const std::string& text)
    {
        const std::string folder = Opt().cardFolder;
        std::vector<CPayload> payloads;
        std::vector<SCameraFile> names;
        size_t start = 0;
        while (start < text.size()) {
            const size_t end = std::min(text.find('\n', start), text.size());
            const std::string path = text.substr(start, end - start);
            start = end + 1;
            if (path.empty())
                continue;
            CPayload payload;
            payload.kind = kNkMAIDDataKind_File | kNkMAIDDataKind_Image;
            payload.fileType = FileTypeOfPath(path);
            payload.removable = true;
            if (!ReadCardFile(folder, path, payload.bytes))
                return kNkMAIDResult_InvalidParameter;
            payloads.push_back(std::move(payload));
            names.push_back({path, FileTypeOfPath(path)});
        }
        if (payloads.empty())
            return kNkMAIDResult_InvalidParameter;
        std::promise<std::vector<CPayload>> ready;
        ready.set_value(std::move(payloads));
        const std::time_t now = std::time(nullptr);
        SItem item{kFetchedItemIdTag | (++m_fetched & 0x00FFFFFF), 0, now, SettingsOfShot(now),
                   ready.get_future().share()};
        item.names = std::move(names);
        item.onCard = true;
        item.fetched = true;
        m_items.push_back(std::move(item));
        m_module->PostEvent(source, kNkMAIDEvent_AddChild, m_items.back().id);
        return kNkMAIDResult_NoError;
    }

    int32_t AutoFocus(CCompletion& completion)
    {
        CSimOptions& o = Opt();
        // The lens finds the subject unless it is set to manual focus.
        if (o.focusMode != "MF")
            o.focusPosition = o.focusTarget;
        m_module->PostCompletion(completion, kNkMAIDResult_NoError, o.captureDelayMs);
        completion.deferred = true;
        return kNkMAIDResult_Pending;
    }

    // A body ends live view by itself after its timeout.
    bool LiveViewStillOn()
    {
        const uint32_t timeoutMs = Opt().liveViewTimeoutMs;
        if (m_liveView && timeoutMs > 0 && maidfw::NowMs() - m_liveViewSinceMs >= int64_t(timeoutMs))
            m_liveView = false;
        return m_liveView;
    }

    int32_t SetLiveView(bool on)
    {
        if (on)
            m_liveViewSinceMs = maidfw::NowMs();
        if (on && !m_liveView) {
            m_frame = 0;
            m_nextFrameUs = 0;
            if (!m_renderer)
                m_renderer = std::make_unique<CLiveViewRenderer>(Opt().name);
        }
        m_liveView = on;
        return kNkMAIDResult_NoError;
    }

    // Waits for the next frame's time, then renders it behind the header.
    int32_t ProduceFrame(std::vector<uint8_t>& out)
    {
        if (!LiveViewStillOn() || !m_renderer)
            return kNkMAIDResult_NotReady;
        CSimOptions& o = Opt();
        using namespace std::chrono;
        if (o.liveViewFps > 0) {
            const int64_t intervalUs = 1000000 / o.liveViewFps;
            int64_t nowUs = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
            if (m_nextFrameUs > nowUs) {
                std::this_thread::sleep_for(microseconds(std::min<int64_t>(m_nextFrameUs - nowUs, 1000000)));
                nowUs = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
            }
            // A reader that fell behind gets the next frame a full interval
            // later, not a burst of frames that are already due.
            m_nextFrameUs = std::max(m_nextFrameUs, nowUs - intervalUs) + intervalUs;
        }

        const uint32_t frame = m_frame++;
        ++o.framesServed;
        const std::string fault = o.frameFault;
        if (!o.frameFaultRepeat)
            o.frameFault = "none";

        std::vector<uint8_t> jpeg;
        CLiveViewLook look;
        look.defocusSteps = std::abs(o.focusPosition - o.focusTarget);
        look.afPointX = o.afPointX;
        look.afPointY = o.afPointY;
        const bool ok =
            fault == "grey" ? m_renderer->RenderGrey(frame, jpeg, look) : m_renderer->Render(frame, jpeg, look);
        if (!ok)
            return kNkMAIDResult_UnexpectedError;
        if (fault == "corrupt")
            CorruptJpeg(jpeg);
        else if (fault == "huge")
            InflateJpeg(jpeg);

        const uint32_t header = o.liveViewHeader == 64 || o.liveViewHeader == 128 ? o.liveViewHeader : 384;
        out.assign(header, 0);
        PutBigEndian32(out, 0, CLiveViewRenderer::kWidth);
        PutBigEndian32(out, 4, CLiveViewRenderer::kHeight);
        PutBigEndian32(out, 8, frame);
        PutBigEndian32(out, 12, static_cast<uint32_t>(jpeg.size()));
        out.insert(out.end(), jpeg.begin(), jpeg.end());

        if (o.removeSource == "liveview") {
            o.removeSource = "none";
            RemoveSource();
        }
        return kNkMAIDResult_NoError;
    }

    void AddSourceCapabilities(CNode& source)
    {
        source.AddCapability(maidfw::StringCapability(kNkMAIDCapability_Name, "Name",
                                                      [this](CNode&) { return Opt().name; }));
        // A body without a serial number does not list one.
        if (!Opt().serialNumber.empty())
            source.AddCapability(maidfw::StringCapability(kShutterlaneCapability_SerialNumber, "Serial number",
                                                          [this](CNode&) { return Opt().serialNumber; }));
        source.AddCapability(maidfw::ByteArrayCapability(kShutterlaneCapability_CardFiles, "Card files",
                                                         [this](CNode&, std::vector<uint8_t>& out) {
                                                             const std::string text = ListCard(Opt().cardFolder);
                                                             out.assign(text.begin(), text.end());
                                                             return int32_t(kNkMAIDResult_NoError);
                                                         }));
        source.AddCapability(maidfw::TextCommandCapability(
            kShutterlaneCapability_CardFetch, "Fetch from the card",
            [this](CNode& node, const std::string& text) { return FetchFromCard(node, text); }));
        source.AddCapability(maidfw::IntegerCapability(kNkMAIDCapability_BatteryLevel, "Battery level",
                                                       [this](CNode&) {
                                                           DrainBattery();
                                                           return Opt().battery;
                                                       }));
        source.AddCapability(maidfw::EnumCapability(
            kNkMAIDCapability_ShootingMode, "Shooting mode",
            [](CNode&) { return std::vector<uint32_t>{0, 1, 2, 3, 4}; },
            [this](CNode&) { return Opt().shootingMode; },
            [this](CNode&, uint32_t index) {
                Opt().shootingMode = index;
                return int32_t(kNkMAIDResult_NoError);
            }));
        source.AddCapability(maidfw::BooleanCapability(
            kNkMAIDCapability_LiveViewMode, "Live view mode", [this](CNode&) { return Opt().liveViewMode != 0; },
            [this](CNode&, bool value) {
                Opt().liveViewMode = value ? 1 : 0;
                return int32_t(kNkMAIDResult_NoError);
            }));
        source.AddCapability(maidfw::BooleanCapability(
            kNkMAIDCapability_LiveViewState, "Live view", [this](CNode&) { return LiveViewStillOn(); },
            [this](CNode&, bool value) { return SetLiveView(value); }));
        source.AddCapability(maidfw::ByteArrayCapability(
            kNkMAIDCapability_LiveViewImage, "Live view image",
            [this](CNode&, std::vector<uint8_t>& out) { return ProduceFrame(out); }));
        source.AddCapability(maidfw::StartCapability(
            kNkMAIDCapability_Capture, "Capture",
            [this](CNode& node, CCompletion& completion) { return Release(node, completion); }));
        source.AddCapability(maidfw::StartCapability(
            kNkMAIDCapability_AutoFocus, "Autofocus",
            [this](CNode&, CCompletion& completion) { return AutoFocus(completion); }));
        source.AddCapability(maidfw::StartCapability(
            kNkMAIDCapability_AFCapture, "Autofocus and capture",
            [this](CNode& node, CCompletion& completion) { return Release(node, completion); }));
        AddSettingCapabilities(source);
        for (uint32_t hidden : m_hiddenCaps) {
            if (CCapability* cap = source.FindCapability(hidden, true))
                cap->hidden = true;
        }
    }

    // The camera settings, the lens and the reason of the last refusal.
    void AddSettingCapabilities(CNode& source)
    {
        for (uint32_t id : SettingCapabilities()) {
            auto read = [this, id](CNode&) {
                CSettingState state;
                DescribeSetting(id, Opt(), state);
                return maidfw::CTextChoices{state.values, state.current};
            };
            auto set = [this, id](CNode& node, const std::string& text) { return ChangeSetting(node, id, text); };
            const bool dial = id == kShutterlaneCapability_ExposureMode;
            source.AddCapability(maidfw::TextEnumCapability(id, "Camera setting", read,
                                                            dial ? nullptr : std::function(set)));
        }
        source.AddCapability(maidfw::UnsignedCommandCapability(
            kShutterlaneCapability_ManualFocusDrive, "Manual focus drive",
            [this](CNode&, uint32_t value) { return DriveFocus(value); }));
        source.AddCapability(maidfw::PointCapability(
            kShutterlaneCapability_AfAreaPoint, "AF area position",
            [this](CNode&, ShutterlanePoint& point) {
                point = ShutterlanePoint{Opt().afPointX, Opt().afPointY};
                return int32_t(kNkMAIDResult_NoError);
            },
            [this](CNode& node, const ShutterlanePoint& point) { return MoveAfPoint(node, point); }));
        source.AddCapability(maidfw::TextReadCapability(kShutterlaneCapability_RefusalReason, "Refusal reason",
                                                        [this](CNode&, std::string& text) {
                                                            text = m_refusal;
                                                            return int32_t(kNkMAIDResult_NoError);
                                                        }));
        m_settingsChangesSeen = Opt().settingsChanges;
        AnnounceChanges(source, 0, false);
    }

    int32_t ChangeSetting(CNode& source, uint32_t id, const std::string& text)
    {
        m_refusal.clear();
        const int32_t result = simcam::ChangeSetting(id, text, Opt(), m_refusal);
        if (result == kNkMAIDResult_NoError)
            AnnounceChanges(source, id);
        return result;
    }

    int32_t DriveFocus(uint32_t value)
    {
        CSimOptions& o = Opt();
        m_refusal.clear();
        const int32_t step = FocusDriveStep(value & kShutterlaneFocusDrive_StepMask);
        if (step == 0 || (value & ~uint32_t(kShutterlaneFocusDrive_DirectionMask | kShutterlaneFocusDrive_StepMask)))
            return kNkMAIDResult_InvalidParameter;
        if (!m_liveView) {
            m_refusal = "The lens is driven from live view; live view is off.";
            return kNkMAIDResult_NotReady;
        }
        if (o.focusMode == "MF") {
            m_refusal = "The camera is set to manual focus.";
            return kNkMAIDResult_NotReady;
        }
        const bool far = (value & kShutterlaneFocusDrive_DirectionMask) == kShutterlaneFocusDrive_Far;
        o.focusPosition = std::clamp(o.focusPosition + (far ? step : -step), 0, 1000);
        return kNkMAIDResult_NoError;
    }

    int32_t MoveAfPoint(CNode& source, const ShutterlanePoint& point)
    {
        m_refusal.clear();
        if (point.x < 0 || point.y < 0 || point.x >= int32_t(CLiveViewRenderer::kWidth) ||
            point.y >= int32_t(CLiveViewRenderer::kHeight)) {
            m_refusal = "The point lies outside the live view frame.";
            return kNkMAIDResult_InvalidParameter;
        }
        Opt().afPointX = point.x;
        Opt().afPointY = point.y;
        AnnounceChanges(source, kShutterlaneCapability_AfAreaPoint);
        return kNkMAIDResult_NoError;
    }

    // Compares each setting with what the program was last told (its value,
    // its allowed values, whether it is settable), brings the operation bits
    // up to date and announces every one that changed, except the one the
    // program has just set itself. With announce false the state is only
    // recorded (a source that has just opened).
    void AnnounceChanges(CNode& source, uint32_t setByProgram, bool announce = true)
    {
        const CSimOptions& o = Opt();
        std::vector<uint32_t> changed;
        for (uint32_t id : SettingCapabilities()) {
            CSettingState state;
            DescribeSetting(id, o, state);
            SAnnounced now{state.values, state.current, state.settable};
            auto known = m_announced.find(id);
            if (known != m_announced.end() && known->second == now)
                continue;
            if (CCapability* cap = source.FindCapability(id, true)) {
                if (cap->set && state.settable)
                    cap->operations |= kNkMAIDCapOperation_Set;
                else
                    cap->operations &= ~uint32_t(kNkMAIDCapOperation_Set);
            }
            m_announced[id] = std::move(now);
            changed.push_back(id);
        }
        const SAnnounced point{{}, uint32_t(o.afPointX) << 16 | uint32_t(o.afPointY), true};
        auto knownPoint = m_announced.find(kShutterlaneCapability_AfAreaPoint);
        if (knownPoint == m_announced.end() || !(knownPoint->second == point)) {
            m_announced[kShutterlaneCapability_AfAreaPoint] = point;
            changed.push_back(kShutterlaneCapability_AfAreaPoint);
        }
        if (!announce)
            return;
        for (uint32_t id : changed) {
            if (id != setByProgram)
                m_module->PostEvent(source, kNkMAIDEvent_CapChange, id);
        }
    }

    struct SAnnounced
    {
        std::vector<std::string> values;
        uint32_t current = 0;
        bool settable = false;
        bool operator==(const SAnnounced& other) const
        {
            return values == other.values && current == other.current && settable == other.settable;
        }
    };

    const size_t m_camera;
    CModule* m_module = nullptr;
    std::map<uint32_t, SAnnounced> m_announced;
    uint32_t m_settingsChangesSeen = 0;
    std::string m_refusal;
    bool m_sourceListed = true;
    std::vector<SItem> m_items;
    uint32_t m_fetched = 0;
    std::set<uint32_t> m_hiddenCaps;
    bool m_liveView = false;
    int64_t m_liveViewSinceMs = 0;
    uint32_t m_frame = 0;
    int64_t m_nextFrameUs = 0;
    int64_t m_lastDrainMs = 0;
    std::unique_ptr<CLiveViewRenderer> m_renderer;
};

// The module's side of the bus: it lists every camera the options ask for
// and hands each object to the camera whose source it belongs to.
class CSimBus : public maidfw::ICameraBackend
{
public:
    void OnOpen(CModule& module, CNode& node) override
    {
        m_module = &module;
        if (node.Type() == kNkMAIDObjectType_Module) {
            node.AddCapability(maidfw::BooleanCapability(
                kNkMAIDCapability_ClientReady, "Client ready", [](CNode&) { return Options().clientReady != 0; },
                [](CNode&, bool value) {
                    Options().clientReady = value ? 1 : 0;
                    return int32_t(kNkMAIDResult_NoError);
                }));
            return;
        }
        if (CSimCamera* camera = CameraOf(node, true))
            camera->OnOpen(module, node);
    }

    void OnClose(CNode& node) override
    {
        if (CSimCamera* camera = CameraOf(node, false))
            camera->OnClose(node);
    }

    std::vector<uint32_t> ChildIds(const CNode& parent) override
    {
        if (parent.Type() != kNkMAIDObjectType_Module) {
            CSimCamera* camera = CameraOf(parent, false);
            return camera ? camera->ChildIds(parent) : std::vector<uint32_t>{};
        }
        std::vector<uint32_t> ids;
        for (size_t i = 0; i < CameraCount(); ++i) {
            const auto found = m_cameras.find(i);
            const bool listed = found != m_cameras.end() ? found->second->Listed() : !Options(i).noSource;
            if (listed)
                ids.push_back(Options(i).sourceId);
        }
        return ids;
    }

    bool GetPayloads(CNode& data, std::vector<CPayload>& payloads) override
    {
        CSimCamera* camera = CameraOf(data, false);
        return camera && camera->GetPayloads(data, payloads);
    }

    int32_t OnTransferBlock(CNode& data, uint32_t blockIndex) override
    {
        CSimCamera* camera = CameraOf(data, false);
        return camera ? camera->OnTransferBlock(data, blockIndex) : int32_t(kNkMAIDResult_NotConnected);
    }

    void OnTransferDone(CNode& data, int32_t result) override
    {
        if (CSimCamera* camera = CameraOf(data, false))
            camera->OnTransferDone(data, result);
    }

    void OnStep(CModule& module) override
    {
        m_module = &module;
        for (auto& [index, camera] : m_cameras)
            camera->OnStep(module);
        CSimOptions& o = Options();
        if (o.askUser >= 0) {
            MaidUIRequest request{};
            request.ulType = static_cast<uint32_t>(o.askUser);
            request.ulDefault = kNkMAIDAnswer_None;
            request.lpPrompt = "The simulated camera asks a question.";
            request.lpDetail = "Answer it as you like.";
            o.askUser = -1;
            o.lastAnswer = module.CallUIRequest(request);
        }
    }

    // A hung camera hangs the module object that reaches it.
    bool IsHung() const override
    {
        if (m_cameras.empty())
            return Options().hang;
        for (const auto& [index, camera] : m_cameras)
            if (camera->Opt().hang)
                return true;
        return false;
    }

    bool TakeCapListRetry(uint32_t command) override
    {
        CSimOptions& o = Options(FirstCamera());
        if (o.capListRetry == 0 || o.capListRetry != command)
            return false;
        o.capListRetry = 0;
        return true;
    }

    bool TakePendingAnswer() override
    {
        CSimOptions& o = Options(FirstCamera());
        if (o.answerPending < 0)
            return true;
        if (o.answerPending == 0)
            return false;
        --o.answerPending;
        return true;
    }

    uint32_t BlockSize() const override { return Options(FirstCamera()).blockSize; }
    uint32_t TransferDelayMs() const override { return Options(FirstCamera()).transferDelayMs; }


private:
    // The camera whose source the node is or lies under; made when its
    // source is opened.
    CSimCamera* CameraOf(const CNode& node, bool make)
    {
        const CNode* source = &node;
        while (source && source->Type() != kNkMAIDObjectType_Source)
            source = source->Parent();
        if (!source)
            return nullptr;
        for (size_t i = 0; i < CameraCount(); ++i) {
            if (Options(i).sourceId != source->Id())
                continue;
            auto found = m_cameras.find(i);
            if (found == m_cameras.end()) {
                if (!make)
                    return nullptr;
                found = m_cameras.emplace(i, std::make_unique<CSimCamera>(i)).first;
            }
            return found->second.get();
        }
        return nullptr;
    }

    // The module-wide answers come from the first camera this object reached
    // (the first camera before any).
    size_t FirstCamera() const { return m_cameras.empty() ? 0 : m_cameras.begin()->first; }

    CModule* m_module = nullptr;
    std::map<size_t, std::unique_ptr<CSimCamera>> m_cameras;
};

} // namespace

std::unique_ptr<maidfw::ICameraBackend> CreateSimCamera()
{
    ApplyConfigFile();
    return std::make_unique<CSimBus>();
}

int LiveViewOnCount()
{
    std::lock_guard<std::recursive_mutex> lock(maidfw::MaidModuleLock());
    int count = 0;
    for (const CSimCamera* camera : Cameras())
        count += camera->LiveViewOn() ? 1 : 0;
    return count;
}

int ItemCount()
{
    std::lock_guard<std::recursive_mutex> lock(maidfw::MaidModuleLock());
    size_t count = 0;
    for (const CSimCamera* camera : Cameras())
        count += camera->Items();
    return static_cast<int>(count);
}

} // namespace simcam
