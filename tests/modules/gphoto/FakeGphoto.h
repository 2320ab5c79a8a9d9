#pragma once
// A scripted stand-in for the module's libgphoto2 calls: cameras that are
// plugged in or pulled out, configuration values by name, pictures that a
// release announces as new files, preview frames, and a record of what the
// module asked for.
#include "gphoto/GpPort.h"

#include <gphoto2/gphoto2-result.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace gpfake {

using gpcam::CGpCameraInfo;
using gpcam::CGpEvent;

// Bytes that differ from file to file.
inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed)
{
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

struct CFakeCamera
{
    CGpCameraInfo info;
    // Settings the camera has; a missing one is not found.
    std::map<std::string, std::string> config;
    // The choices of the settings that offer them, the settings the camera
    // does not let the program change, and results SetConfig gives for a
    // setting instead of setting it.
    std::map<std::string, std::vector<std::string>> choices;
    std::set<std::string> readOnly;
    std::map<std::string, int> setResults;
    // What a release puts into the camera's memory: file name and size.
    std::vector<std::pair<std::string, size_t>> shot;
    std::vector<uint8_t> preview;
    // The time of every file, by the camera's clock.
    int64_t fileTime = 1797400000;

    // What a release answers instead of releasing.
    int triggerResult = GP_OK;
    // Where the camera's files are: its memory ("/", as libgphoto2 names the
    // files it takes from a Nikon's memory), or a folder of the card.
    std::string folder = "/";
    // Whether a release ends with the camera's capture complete event (some
    // cameras never send one).
    bool capturesComplete = true;
    // Whether the camera announces each file of a release at another event
    // wait than the one before (a large raw file delays the JPEG).
    bool filesApart = false;
    // The camera is pulled out at this read of a file (0 = the first), or at
    // the next event wait when unplugAtEventWait is set.
    int unplugAtRead = -1;
    bool unplugAtEventWait = false;
    bool unplugged = false;

    // What happened.
    std::map<std::string, std::vector<uint8_t>> files;  // "folder/name"
    std::deque<CGpEvent> events;
    std::vector<std::pair<std::string, std::string>> sets;  // SetConfig calls, in order
    std::vector<std::string> gets;  // settings read (GetConfig, GetConfigEntry), in order
    std::vector<std::string> deleted;
    std::map<std::string, int> reads;  // read calls per file name
    int readCalls = 0;
    int releases = 0;  // through TriggerCapture or Capture
    int captures = 0;  // through Capture
    int eventWaits = 0;  // WaitForEvent calls
    int eventWaitMs = 0;  // the time they were allowed, in all
    int previews = 0;
    int opens = 0;
    int sessions = 0;  // open right now

    std::string Path(const std::string& folder, const std::string& name) const { return folder + "/" + name; }
    // Whether the module set the value, at any time.
    bool WasSet(const std::string& name, const std::string& value) const
    {
        for (const auto& set : sets) {
            if (set.first == name && set.second == value)
                return true;
        }
        return false;
    }
};

class CFakeSession : public gpcam::IGpCamera
{
public:
    explicit CFakeSession(std::shared_ptr<CFakeCamera> camera) : m_camera(std::move(camera)) { ++m_camera->sessions; }
    ~CFakeSession() override { --m_camera->sessions; }

    int GetConfig(const std::string& name, std::string& value) override
    {
        if (m_camera->unplugged)
            return GP_ERROR_IO_USB_FIND;
        auto it = m_camera->config.find(name);
        if (it == m_camera->config.end())
            return GP_ERROR_BAD_PARAMETERS;
        m_camera->gets.push_back(name);
        value = it->second;
        return GP_OK;
    }

    int GetConfigEntry(const std::string& name, gpcam::CGpEntry& entry) override
    {
        entry = gpcam::CGpEntry{};
        const int result = GetConfig(name, entry.value);
        if (result < GP_OK)
            return result;
        auto choices = m_camera->choices.find(name);
        if (choices != m_camera->choices.end())
            entry.choices = choices->second;
        entry.readOnly = m_camera->readOnly.count(name) != 0;
        return GP_OK;
    }

    int SetConfig(const std::string& name, const std::string& value) override
    {
        if (m_camera->unplugged)
            return GP_ERROR_IO_USB_FIND;
        auto it = m_camera->config.find(name);
        if (it == m_camera->config.end())
            return GP_ERROR_BAD_PARAMETERS;
        auto refused = m_camera->setResults.find(name);
        if (refused != m_camera->setResults.end())
            return refused->second;
        m_camera->sets.emplace_back(name, value);
        // The autofocus drive is a button: it reads 0 again.
        if (name != "autofocusdrive")
            it->second = value;
        return GP_OK;
    }

    int TriggerCapture() override
    {
        const int result = Release();
        if (result == GP_OK)
            m_camera->events.insert(m_camera->events.end(), m_released.begin(), m_released.end());
        return result;
    }

    // As libgphoto2's capture: the first file returns; a file of the card
    // returns with the release's end (taken) or its next file, which waits
    // behind everything else the camera told; a file of the camera's memory
    // returns at once.
    int Capture(CGpEvent& first) override
    {
        const int result = Release();
        if (result != GP_OK)
            return result;
        ++m_camera->captures;
        std::deque<CGpEvent> rest;
        std::vector<CGpEvent> files;
        for (const CGpEvent& event : m_released) {
            if (event.type == CGpEvent::EType::FileAdded)
                files.push_back(event);
            else if (event.type != CGpEvent::EType::Timeout)
                rest.push_back(event);
        }
        if (files.empty())
            return GP_ERROR;  // libgphoto2 gives up after its time limit
        first = files.front();
        if (m_camera->folder == "/") {
            m_released.erase(std::find_if(m_released.begin(), m_released.end(), [](const CGpEvent& e) {
                return e.type == CGpEvent::EType::FileAdded;
            }));
            m_camera->events.insert(m_camera->events.end(), m_released.begin(), m_released.end());
            return GP_OK;
        }
        if (files.size() == 1)
            rest.erase(std::remove_if(rest.begin(), rest.end(), [](const CGpEvent& e) {
                           return e.type == CGpEvent::EType::CaptureComplete;
                       }),
                       rest.end());
        m_camera->events.insert(m_camera->events.end(), rest.begin(), rest.end());
        m_camera->events.insert(m_camera->events.end(), files.begin() + 1, files.end());
        return GP_OK;
    }

    int WaitForEvent(int timeoutMs, CGpEvent& event) override
    {
        ++m_camera->eventWaits;
        m_camera->eventWaitMs += timeoutMs;
        if (m_camera->unplugAtEventWait)
            m_camera->unplugged = true;
        if (m_camera->unplugged)
            return GP_ERROR_IO_USB_FIND;
        event = CGpEvent{};
        if (!m_camera->events.empty()) {
            event = m_camera->events.front();
            m_camera->events.pop_front();
        }
        return GP_OK;
    }

    int GetFileSize(const std::string& folder, const std::string& name, uint64_t& size) override
    {
        if (m_camera->unplugged)
            return GP_ERROR_IO_USB_FIND;
        auto it = m_camera->files.find(m_camera->Path(folder, name));
        if (it == m_camera->files.end())
            return GP_ERROR_FILE_NOT_FOUND;
        size = it->second.size();
        return GP_OK;
    }

    int ReadFile(const std::string& folder, const std::string& name, uint64_t offset, uint8_t* buffer,
                 uint64_t& length) override
    {
        if (m_camera->readCalls++ == m_camera->unplugAtRead)
            m_camera->unplugged = true;
        if (m_camera->unplugged)
            return GP_ERROR_IO_READ;
        ++m_camera->reads[name];
        auto it = m_camera->files.find(m_camera->Path(folder, name));
        if (it == m_camera->files.end())
            return GP_ERROR_FILE_NOT_FOUND;
        const std::vector<uint8_t>& bytes = it->second;
        length = offset >= bytes.size() ? 0 : std::min<uint64_t>(length, bytes.size() - offset);
        std::copy(bytes.begin() + std::ptrdiff_t(offset), bytes.begin() + std::ptrdiff_t(offset + length), buffer);
        return GP_OK;
    }

    int DeleteFile(const std::string& folder, const std::string& name) override
    {
        if (m_camera->unplugged)
            return GP_ERROR_IO_USB_FIND;
        if (m_camera->files.erase(m_camera->Path(folder, name)) == 0)
            return GP_ERROR_FILE_NOT_FOUND;
        m_camera->deleted.push_back(name);
        return GP_OK;
    }

    int ListFolder(const std::string& folder, std::vector<std::string>& files,
                   std::vector<std::string>& folders) override
    {
        if (m_camera->unplugged)
            return GP_ERROR_IO_USB_FIND;
        files.clear();
        folders.clear();
        const std::string prefix = folder == "/" ? "/" : folder + "/";
        for (const auto& [stored, bytes] : m_camera->files) {
            // Files of the top folder are kept as "//name".
            const std::string path = stored.rfind("//", 0) == 0 ? stored.substr(1) : stored;
            if (path.rfind(prefix, 0) != 0 || path.size() <= prefix.size())
                continue;
            const std::string rest = path.substr(prefix.size());
            const size_t slash = rest.find('/');
            std::vector<std::string>& names = slash == std::string::npos ? files : folders;
            const std::string name = rest.substr(0, slash);
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
        }
        return GP_OK;
    }

    int GetFileTime(const std::string& folder, const std::string& name, int64_t& time) override
    {
        if (m_camera->unplugged)
            return GP_ERROR_IO_USB_FIND;
        if (!m_camera->files.count(m_camera->Path(folder, name)))
            return GP_ERROR_FILE_NOT_FOUND;
        time = m_camera->fileTime;
        return GP_OK;
    }

    int CapturePreview(std::vector<uint8_t>& jpeg) override
    {
        if (m_camera->unplugged)
            return GP_ERROR_IO_USB_FIND;
        ++m_camera->previews;
        jpeg = m_camera->preview;
        return GP_OK;
    }

private:
    // Stores a release's files; m_released gets what the camera tells of it,
    // in its order.
    int Release()
    {
        m_released.clear();
        if (m_camera->unplugged)
            return GP_ERROR_IO_USB_FIND;
        m_camera->sets.emplace_back("<release>", "");
        if (m_camera->triggerResult != GP_OK)
            return m_camera->triggerResult;
        const uint32_t shot = uint32_t(++m_camera->releases);
        for (const auto& [name, size] : m_camera->shot) {
            m_camera->files[m_camera->Path(m_camera->folder, name)] = Pattern(size, shot * 31 + uint32_t(size));
            if (m_camera->filesApart)
                m_released.push_back(CGpEvent{});  // nothing more at this wait
            CGpEvent event;
            event.type = CGpEvent::EType::FileAdded;
            event.folder = m_camera->folder;
            event.name = name;
            m_released.push_back(event);
        }
        // Cameras tell other things too.
        CGpEvent other;
        other.type = CGpEvent::EType::Other;
        m_released.push_back(other);
        if (m_camera->capturesComplete) {
            CGpEvent done;
            done.type = CGpEvent::EType::CaptureComplete;
            m_released.push_back(done);
        }
        return GP_OK;
    }

    std::shared_ptr<CFakeCamera> m_camera;
    std::deque<CGpEvent> m_released;
};

class CFakePort : public gpcam::IGpPort
{
public:
    std::vector<std::shared_ptr<CFakeCamera>> cameras;
    int detections = 0;

    // A camera with the settings a Nikon body reports through libgphoto2.
    std::shared_ptr<CFakeCamera> Plug(const std::string& model, const std::string& port)
    {
        auto camera = std::make_shared<CFakeCamera>();
        camera->info = CGpCameraInfo{model, port};
        camera->config = {{"batterylevel", "80%"},     {"capturemode", "Single Shot"},
                          {"capturetarget", "Memory card"}, {"autofocusdrive", "0"},
                          {"viewfinder", "0"}};
        camera->shot = {{"capt0000.nef", 600 * 1024}};
        cameras.push_back(camera);
        return camera;
    }

    int Detect(std::vector<CGpCameraInfo>& found) override
    {
        ++detections;
        found.clear();
        for (const auto& camera : cameras) {
            if (!camera->unplugged)
                found.push_back(camera->info);
        }
        return GP_OK;
    }

    int Open(const CGpCameraInfo& info, std::unique_ptr<gpcam::IGpCamera>& opened) override
    {
        for (const auto& camera : cameras) {
            if (camera->info.port == info.port && !camera->unplugged) {
                ++camera->opens;
                opened = std::make_unique<CFakeSession>(camera);
                return GP_OK;
            }
        }
        return GP_ERROR_IO_USB_FIND;
    }
};

} // namespace gpfake
