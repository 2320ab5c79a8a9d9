#pragma once
// The few libgphoto2 calls the camera module makes, behind an interface: the
// module runs on libgphoto2 (LibgphotoPort) and the tests on a scripted camera.
// Every call returns a libgphoto2 result code: GP_OK (0) or a negative
// GP_ERROR_... value.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gpcam {

// A camera the library found: its model as libgphoto2 names it ("Nikon DSC
// D800") and its port ("usb:001,007").
struct CGpCameraInfo
{
    std::string model;
    std::string port;
};

struct CGpEvent
{
    // CaptureComplete: the camera has announced every file of a release.
    enum class EType { Timeout, FileAdded, CaptureComplete, Other };
    EType type = EType::Timeout;
    std::string folder;  // FileAdded: the new file's folder and name
    std::string name;
    std::string text;    // Other: the library's text of it ("PTP Property 5007 changed, ...")
};

// A setting with what the camera offers for it: the value as GetConfig gives
// it, the labels of a choice entry (none for other kinds), and whether the
// camera lets it be changed now.
struct CGpEntry
{
    std::string value;
    std::vector<std::string> choices;
    bool readOnly = false;
};

// One open camera.
class IGpCamera
{
public:
    virtual ~IGpCamera() = default;

    // A setting of the camera's configuration, by name ("batterylevel"), as
    // text: toggles and numbers as decimal numbers, choices as their label.
    virtual int GetConfig(const std::string& name, std::string& value) = 0;
    virtual int SetConfig(const std::string& name, const std::string& value) = 0;
    // One setting with its choices, read alone (one entry, not the tree).
    virtual int GetConfigEntry(const std::string& name, CGpEntry& entry)
    {
        entry = CGpEntry{};
        return GetConfig(name, entry.value);
    }
    // Releases the shutter; the picture is announced later as a FileAdded event.
    virtual int TriggerCapture() = 0;
    // Releases the shutter into the camera's memory and returns, as
    // libgphoto2's capture does, once the camera has announced the release's
    // first file (a FileAdded event in first). What else libgphoto2 saw of the
    // release waits in its event queue, in its own order.
    virtual int Capture(CGpEvent& first) = 0;
    // Waits at most timeoutMs for the next event (Timeout when there is none);
    // an event already waiting is returned at once.
    virtual int WaitForEvent(int timeoutMs, CGpEvent& event) = 0;
    virtual int GetFileSize(const std::string& folder, const std::string& name, uint64_t& size) = 0;
    // Reads up to length bytes from offset; length returns the bytes read.
    virtual int ReadFile(const std::string& folder, const std::string& name, uint64_t offset, uint8_t* buffer,
                         uint64_t& length) = 0;
    virtual int DeleteFile(const std::string& folder, const std::string& name) = 0;
    // The names of the files and of the subfolders of a folder on the camera
    // ("/" is the top; the memory card is a storage folder below it).
    virtual int ListFolder(const std::string& folder, std::vector<std::string>& files,
                           std::vector<std::string>& folders) = 0;
    // A file's time by the camera's clock, seconds since 1970 (0 when the
    // camera gives none).
    virtual int GetFileTime(const std::string& folder, const std::string& name, int64_t& time) = 0;
    // One live view frame: a complete JPEG.
    virtual int CapturePreview(std::vector<uint8_t>& jpeg) = 0;
};

// The library: finding cameras and opening one.
class IGpPort
{
public:
    virtual ~IGpPort() = default;
    virtual int Detect(std::vector<CGpCameraInfo>& cameras) = 0;
    virtual int Open(const CGpCameraInfo& camera, std::unique_ptr<IGpCamera>& opened) = 0;
};

// The port over libgphoto2 itself.
IGpPort& LibgphotoPort();

// True for the results that mean the camera is no longer reachable (USB
// errors: unplugged, switched off).
bool IsDisconnect(int result);

} // namespace gpcam
