// The module's library calls, made on libgphoto2.

#include "gphoto/GpPort.h"

#include <gphoto2/gphoto2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace gpcam {

namespace {

// A context that keeps libgphoto2's messages off the screen: the program has
// no console, and failures come back as result codes. It lives as long as the
// module is loaded and is released when the module is unloaded, so a program
// that loads and closes modules again and again does not collect contexts.
class CContext
{
public:
    // gp_context_new may yield null, so the destructor checks the pointer before giving its one
    // reference back.
    CContext() : m_context(gp_context_new()) {}
    ~CContext()
    {
        if (m_context)
            gp_context_unref(m_context);
    }
    // A copy would hold the same pointer without a reference of its own, and the context would
    // then be released twice.
    CContext(const CContext&) = delete;
    CContext& operator=(const CContext&) = delete;
    GPContext* Get() const { return m_context; }

private:
    GPContext* m_context;
};

// Created by the first call that needs it. The destructor of an open camera calls this again, so
// cameras have to be closed before the module's static objects are destroyed.
GPContext* Context()
{
    static CContext context;
    return context.Get();
}

// Frees the list on every way out of a function. A failed gp_list_new leaves list null, which the
// user of the struct has to check before passing it on.
struct CCameraList
{
    CameraList* list = nullptr;
    CCameraList() { gp_list_new(&list); }
    ~CCameraList()
    {
        if (list)
            gp_list_free(list);
    }
};

// Owns the widget that a library call stores through Out(). One object takes one widget: a second
// call through Out() would overwrite the pointer and lose the first widget unfreed.
class CWidget
{
public:
    ~CWidget()
    {
        if (m_widget)
            gp_widget_free(m_widget);
    }
    CameraWidget** Out() { return &m_widget; }
    CameraWidget* Get() const { return m_widget; }

private:
    CameraWidget* m_widget = nullptr;
};

// The value of an entry as text: toggles and numbers as decimal numbers,
// choices as their label.
int ValueOf(CameraWidget* widget, std::string& value)
{
    CameraWidgetType type;
    int result = gp_widget_get_type(widget, &type);
    if (result < GP_OK)
        return result;
    switch (type) {
    // gp_widget_get_value writes through an untyped pointer, so the variable must have exactly the
    // type the library uses for this kind: int for toggles and dates, float for ranges, a char
    // pointer for the rest.
    case GP_WIDGET_TOGGLE:
    case GP_WIDGET_DATE: {
        int number = 0;
        result = gp_widget_get_value(widget, &number);
        value = std::to_string(number);
        return result;
    }
    case GP_WIDGET_RANGE: {
        float number = 0;
        result = gp_widget_get_value(widget, &number);
        // std::to_string writes a float with six decimals, so a range value of 5 comes back as
        // "5.000000".
        value = std::to_string(number);
        return result;
    }
    case GP_WIDGET_TEXT:
    case GP_WIDGET_RADIO:
    case GP_WIDGET_MENU: {
        const char* text = nullptr;
        result = gp_widget_get_value(widget, &text);
        // The text belongs to the widget and goes away with it, so it is copied here while the
        // caller still holds the widget.
        value = text ? text : "";
        return result;
    }
    // Windows, sections and buttons carry no value that could be given as text.
    default:
        return GP_ERROR_NOT_SUPPORTED;
    }
}

// One initialised camera, whose single library reference this object takes over. Apart from that
// reference it keeps only the state of ReadFile: whether the camera reads in parts, and the last
// file fetched whole.
class CLibgphotoCamera : public IGpCamera
{
public:
    explicit CLibgphotoCamera(Camera* camera) : m_camera(camera) {}
    ~CLibgphotoCamera() override
    {
        // The connection is ended first, while the camera object still exists; dropping the
        // reference afterwards may free it.
        gp_camera_exit(m_camera, Context());
        gp_camera_unref(m_camera);
    }

    int GetConfig(const std::string& name, std::string& value) override
    {
        CWidget widget;
        const int result = gp_camera_get_single_config(m_camera, name.c_str(), widget.Out(), Context());
        // When the entry cannot be fetched, value keeps what the caller had in it.
        return result < GP_OK ? result : ValueOf(widget.Get(), value);
    }

    int GetConfigEntry(const std::string& name, CGpEntry& entry) override
    {
        // Cleared first, so that a failed read does not leave the choices of an earlier entry
        // behind.
        entry = CGpEntry{};
        CWidget widget;
        int result = gp_camera_get_single_config(m_camera, name.c_str(), widget.Out(), Context());
        if (result < GP_OK || (result = ValueOf(widget.Get(), entry.value)) < GP_OK)
            return result;
        int readOnly = 0;
        // A failed query is not passed on: the value has already been read, and the entry simply
        // counts as changeable.
        if (gp_widget_get_readonly(widget.Get(), &readOnly) >= GP_OK)
            entry.readOnly = readOnly != 0;
        CameraWidgetType type;
        // Only radio and menu entries have choices. The value is complete by now, so any other
        // kind, or a type that cannot be read, still ends in success with an empty list.
        if (gp_widget_get_type(widget.Get(), &type) < GP_OK || (type != GP_WIDGET_RADIO && type != GP_WIDGET_MENU))
            return GP_OK;
        const int count = gp_widget_count_choices(widget.Get());
        for (int i = 0; i < count; ++i) {
            const char* choice = nullptr;
            // A choice without a label is left out, so a position in choices need not equal the
            // library's index. SetConfig therefore selects by label, not by number.
            if (gp_widget_get_choice(widget.Get(), i, &choice) >= GP_OK && choice)
                entry.choices.emplace_back(choice);
        }
        return GP_OK;
    }

    int SetConfig(const std::string& name, const std::string& value) override
    {
        CWidget widget;
        // The entry is read before it is written: its type decides how the text is converted, and
        // the same widget is then sent back with the new value.
        int result = gp_camera_get_single_config(m_camera, name.c_str(), widget.Out(), Context());
        if (result < GP_OK)
            return result;
        CameraWidgetType type;
        if ((result = gp_widget_get_type(widget.Get(), &type)) < GP_OK)
            return result;
        switch (type) {
        case GP_WIDGET_TOGGLE:
        case GP_WIDGET_DATE: {
            // Text that does not begin with a number becomes 0 here, without an error.
            const int number = std::atoi(value.c_str());
            // Numbers are handed over by address, whereas the text kinds below pass the character
            // pointer itself; the library tells them apart by the widget's type.
            result = gp_widget_set_value(widget.Get(), &number);
            break;
        }
        case GP_WIDGET_RANGE: {
            const float number = std::strtof(value.c_str(), nullptr);
            result = gp_widget_set_value(widget.Get(), &number);
            break;
        }
        case GP_WIDGET_TEXT:
        case GP_WIDGET_RADIO:
        case GP_WIDGET_MENU:
            result = gp_widget_set_value(widget.Get(), value.c_str());
            break;
        default:
            return GP_ERROR_NOT_SUPPORTED;
        }
        if (result < GP_OK)
            return result;
        // Until this call the new value exists only in the widget in memory; this is the step that
        // sends it to the camera.
        return gp_camera_set_single_config(m_camera, name.c_str(), widget.Get(), Context());
    }

    int TriggerCapture() override { return gp_camera_trigger_capture(m_camera, Context()); }

    int Capture(CGpEvent& first) override
    {
        CameraFilePath path;
        std::memset(&path, 0, sizeof path);
        const int result = gp_camera_capture(m_camera, GP_CAPTURE_IMAGE, &path, Context());
        // The returned path is dressed as a FileAdded event, so a caller can treat the first file
        // like those from WaitForEvent. After a failure the event keeps its default type, Timeout,
        // so the result has to be looked at first.
        first = CGpEvent{};
        if (result >= GP_OK) {
            first.type = CGpEvent::EType::FileAdded;
            first.folder = path.folder;
            first.name = path.name;
        }
        return result;
    }

    int WaitForEvent(int timeoutMs, CGpEvent& event) override
    {
        CameraEventType type = GP_EVENT_TIMEOUT;
        void* data = nullptr;
        const int result = gp_camera_wait_for_event(m_camera, timeoutMs, &type, &data, Context());
        // A failed wait also leaves a Timeout event, so only the result tells an error from a
        // quiet camera.
        event = CGpEvent{};
        if (result >= GP_OK) {
            switch (type) {
            case GP_EVENT_TIMEOUT:
                event.type = CGpEvent::EType::Timeout;
                break;
            case GP_EVENT_FILE_ADDED: {
                // What data points to depends on the event type: a CameraFilePath for an added
                // file, a character string for an unknown event. It may be read only in the
                // matching case.
                const auto* path = static_cast<const CameraFilePath*>(data);
                event.type = CGpEvent::EType::FileAdded;
                event.folder = path ? path->folder : "";
                event.name = path ? path->name : "";
                break;
            }
            case GP_EVENT_UNKNOWN:
                // A property change, among others, as the library words it.
                event.type = CGpEvent::EType::Other;
                event.text = data ? static_cast<const char*>(data) : "";
                break;
            case GP_EVENT_CAPTURE_COMPLETE:
                event.type = CGpEvent::EType::CaptureComplete;
                break;
            // Other kinds, such as an added folder, are passed on without text, so the caller
            // still sees that something was waiting.
            default:
                event.type = CGpEvent::EType::Other;
                break;
            }
        }
        // The library allocates the event's data and leaves it to the caller to free. The strings
        // were copied above, and free accepts the null of an event without data.
        std::free(data);
        return result;
    }

    int GetFileSize(const std::string& folder, const std::string& name, uint64_t& size) override
    {
        CameraFileInfo info;
        std::memset(&info, 0, sizeof info);
        const int result = gp_camera_file_get_info(m_camera, folder.c_str(), name.c_str(), &info, Context());
        if (result < GP_OK)
            return result;
        // The fields mask says which values the driver filled in. Without the size bit the zero in
        // info means "not told", so it is reported as unsupported and not as an empty file.
        if (!(info.file.fields & GP_FILE_INFO_SIZE))
            return GP_ERROR_NOT_SUPPORTED;
        size = info.file.size;
        return GP_OK;
    }

    // Tries a partial read first. The first failure that is not a disconnect switches this camera
    // to whole files for good: the file is fetched once into m_cache, and this and later calls are
    // answered from there.
    int ReadFile(const std::string& folder, const std::string& name, uint64_t offset, uint8_t* buffer,
                 uint64_t& length) override
    {
        if (!m_wholeFile) {
            uint64_t size = length;
            const int result = gp_camera_file_read(m_camera, folder.c_str(), name.c_str(), GP_FILE_TYPE_NORMAL,
                                                   offset, reinterpret_cast<char*>(buffer), &size, Context());
            // A disconnect is returned as it is, because it says nothing about whether the camera
            // can read parts, and fetching the whole file would fail as well.
            if (result >= GP_OK || IsDisconnect(result)) {
                length = size;
                return result;
            }
            // A camera that reads no parts: the whole file once, then from memory.
            m_wholeFile = true;
        }
        // The cache holds one file. Reading two files in turns would fetch each of them again at
        // every change.
        if (m_cachedFolder != folder || m_cachedName != name) {
            CameraFile* file = nullptr;
            int result = gp_file_new(&file);
            if (result < GP_OK)
                return result;
            result = gp_camera_file_get(m_camera, folder.c_str(), name.c_str(), GP_FILE_TYPE_NORMAL, file, Context());
            const char* data = nullptr;
            unsigned long size = 0;
            if (result >= GP_OK)
                result = gp_file_get_data_and_size(file, &data, &size);
            // The cache and its two names change together and only after success, so a failed
            // fetch leaves the previous file usable under its own name.
            if (result >= GP_OK) {
                m_cache.assign(reinterpret_cast<const uint8_t*>(data), reinterpret_cast<const uint8_t*>(data) + size);
                m_cachedFolder = folder;
                m_cachedName = name;
            }
            gp_file_unref(file);
            if (result < GP_OK)
                return result;
        }
        // Reading at or past the end succeeds with no bytes. The check also keeps the unsigned
        // subtraction below from wrapping round.
        if (offset >= m_cache.size()) {
            length = 0;
            return GP_OK;
        }
        // With 1000 bytes cached, an offset of 900 and a length of 256, 100 bytes are copied and
        // length returns 100.
        length = std::min<uint64_t>(length, m_cache.size() - offset);
        std::memcpy(buffer, m_cache.data() + offset, length);
        return GP_OK;
    }

    int DeleteFile(const std::string& folder, const std::string& name) override
    {
        // The cached copy is dropped before the camera is asked, so a later file of the same name
        // is not answered with old bytes. If the deletion fails, the next read merely fetches the
        // file again.
        if (m_cachedFolder == folder && m_cachedName == name) {
            m_cache.clear();
            m_cachedFolder.clear();
            m_cachedName.clear();
        }
        return gp_camera_file_delete(m_camera, folder.c_str(), name.c_str(), Context());
    }

    int ListFolder(const std::string& folder, std::vector<std::string>& files,
                   std::vector<std::string>& folders) override
    {
        // ListNames only appends, so both lists are emptied here. If listing the subfolders fails,
        // files still holds the names found before.
        files.clear();
        folders.clear();
        int result = ListNames(folder, true, files);
        if (result >= GP_OK)
            result = ListNames(folder, false, folders);
        return result;
    }

    int GetFileTime(const std::string& folder, const std::string& name, int64_t& time) override
    {
        CameraFileInfo info;
        std::memset(&info, 0, sizeof info);
        const int result = gp_camera_file_get_info(m_camera, folder.c_str(), name.c_str(), &info, Context());
        if (result < GP_OK)
            return result;
        // A missing time is no failure, unlike a missing size in GetFileSize: the call succeeds
        // and gives 0.
        time = (info.file.fields & GP_FILE_INFO_MTIME) ? int64_t(info.file.mtime) : 0;
        return GP_OK;
    }

    int CapturePreview(std::vector<uint8_t>& jpeg) override
    {
        CameraFile* file = nullptr;
        int result = gp_file_new(&file);
        if (result < GP_OK)
            return result;
        result = gp_camera_capture_preview(m_camera, file, Context());
        const char* data = nullptr;
        unsigned long size = 0;
        if (result >= GP_OK)
            result = gp_file_get_data_and_size(file, &data, &size);
        // The frame's bytes belong to file, so they are copied before it is released. On failure
        // jpeg keeps its former content.
        if (result >= GP_OK)
            jpeg.assign(reinterpret_cast<const uint8_t*>(data), reinterpret_cast<const uint8_t*>(data) + size);
        gp_file_unref(file);
        return result;
    }

private:
    int ListNames(const std::string& folder, bool filesWanted, std::vector<std::string>& names)
    {
        CameraList* list = nullptr;
        int result = gp_list_new(&list);
        if (result < GP_OK)
            return result;
        result = filesWanted ? gp_camera_folder_list_files(m_camera, folder.c_str(), list, Context())
                             : gp_camera_folder_list_folders(m_camera, folder.c_str(), list, Context());
        // After a failed listing the count is 0, so the loop is skipped and the list is still
        // freed on the one way out.
        const int count = result >= GP_OK ? gp_list_count(list) : 0;
        for (int i = 0; i < count; ++i) {
            const char* name = nullptr;
            if (gp_list_get_name(list, i, &name) >= GP_OK && name)
                names.emplace_back(name);
        }
        gp_list_free(list);
        return result;
    }

    Camera* m_camera;
    // Never set back while the camera is open; a camera opened anew starts with partial reads
    // again.
    bool m_wholeFile = false;
    std::vector<uint8_t> m_cache;
    std::string m_cachedFolder;
    std::string m_cachedName;
};

// Holds the library's driver list and port list, which both Detect and Open work from. Detect
// renews the ports, and Open looks a found camera up again by its model and port texts.
class CLibgphotoPort : public IGpPort
{
public:
    ~CLibgphotoPort() override
    {
        if (m_abilities)
            gp_abilities_list_free(m_abilities);
        if (m_ports)
            gp_port_info_list_free(m_ports);
    }

    int Detect(std::vector<CGpCameraInfo>& cameras) override
    {
        cameras.clear();
        // Ports are listed again: a camera plugged in since is a new port.
        int result = Load(true);
        if (result < GP_OK)
            return result;
        // Declared as an owner so that the early returns below free the list too.
        CCameraList found;
        if (!found.list)
            return GP_ERROR_NO_MEMORY;
        if ((result = gp_abilities_list_detect(m_abilities, m_ports, found.list, Context())) < GP_OK)
            return result;
        const int count = gp_list_count(found.list);
        for (int i = 0; i < count; ++i) {
            const char* model = nullptr;
            const char* port = nullptr;
            gp_list_get_name(found.list, i, &model);
            gp_list_get_value(found.list, i, &port);
            // The plain "usb:" entry stands for a camera listed again with its port.
            if (!model || !port || std::strcmp(port, "usb:") == 0)
                continue;
            cameras.push_back(CGpCameraInfo{model, port});
        }
        return GP_OK;
    }

    int Open(const CGpCameraInfo& info, std::unique_ptr<IGpCamera>& opened) override
    {
        // The ports are not listed again here, so the port text is looked up in the list made by
        // the latest Detect. Without an earlier Detect, this loads both lists.
        int result = Load();
        if (result < GP_OK)
            return result;
        // The lookups return an index of 0 or more, or a negative error code, so one number serves
        // as both.
        const int model = gp_abilities_list_lookup_model(m_abilities, info.model.c_str());
        if (model < GP_OK)
            return model;
        CameraAbilities abilities;
        if ((result = gp_abilities_list_get_abilities(m_abilities, model, &abilities)) < GP_OK)
            return result;
        const int port = gp_port_info_list_lookup_path(m_ports, info.port.c_str());
        if (port < GP_OK)
            return port;
        GPPortInfo portInfo;
        if ((result = gp_port_info_list_get_info(m_ports, port, &portInfo)) < GP_OK)
            return result;

        Camera* camera = nullptr;
        if ((result = gp_camera_new(&camera)) < GP_OK)
            return result;
        // Model and port are set before gp_camera_init, which would otherwise look for a camera by
        // itself and could open a different one when several are connected.
        result = gp_camera_set_abilities(camera, abilities);
        if (result >= GP_OK)
            result = gp_camera_set_port_info(camera, portInfo);
        if (result >= GP_OK)
            result = gp_camera_init(camera, Context());
        if (result < GP_OK) {
            // Nothing else holds the new camera yet, so this frees it; opened stays as the caller
            // passed it.
            gp_camera_unref(camera);
            return result;
        }
        opened = std::make_unique<CLibgphotoCamera>(camera);
        return GP_OK;
    }

private:
    // The camera drivers, loaded once, and the ports.
    int Load(bool reloadPorts = false)
    {
        // Only the ports are dropped: plugging in a camera changes them but not the drivers, which
        // take far longer to load.
        if (reloadPorts && m_ports) {
            gp_port_info_list_free(m_ports);
            m_ports = nullptr;
        }
        if (m_abilities && m_ports)
            return GP_OK;
        int result;
        if (!m_abilities) {
            if ((result = gp_abilities_list_new(&m_abilities)) < GP_OK)
                return result;
            if ((result = gp_abilities_list_load(m_abilities, Context())) < GP_OK) {
                // A list that failed to load is freed and set back to null. Otherwise the next
                // call would take the pointer for a loaded list and never try again.
                gp_abilities_list_free(m_abilities);
                m_abilities = nullptr;
                return result;
            }
        }
        if (m_ports)
            return GP_OK;
        if ((result = gp_port_info_list_new(&m_ports)) < GP_OK)
            return result;
        if ((result = gp_port_info_list_load(m_ports)) < GP_OK) {
            gp_port_info_list_free(m_ports);
            m_ports = nullptr;
            return result;
        }
        return GP_OK;
    }

    // For both lists, null means not loaded; Load keeps to this after every failure.
    CameraAbilitiesList* m_abilities = nullptr;
    GPPortInfoList* m_ports = nullptr;
};

} // namespace

// The port is made at the first call and shared by all callers, so the drivers are loaded once
// however many cameras are opened.
IGpPort& LibgphotoPort()
{
    static CLibgphotoPort port;
    return port;
}

bool IsDisconnect(int result)
{
    // The codes are negative, so the range runs downwards from -20 (SUPPORTED_SERIAL) to -60
    // (LOCK), with the general I/O error, -7, tested separately. A timeout, -10, lies outside and
    // does not count as a lost camera.
    return result == GP_ERROR_IO || (result <= GP_ERROR_IO_SUPPORTED_SERIAL && result >= GP_ERROR_IO_LOCK);
}

} // namespace gpcam
