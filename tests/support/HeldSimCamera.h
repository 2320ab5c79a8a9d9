#pragma once
// The build's simulated camera module, held loaded by a test so that what the
// test steers survives the controls that open and close the module, and reset
// to its defaults. Called like the module's steering function.
#include "Version.h"
#include "sim/SimCameraControl.h"

#include <QFile>
#include <QString>

#include <dlfcn.h>
#include <string>

inline QString SimModuleFolder()
{
    return QStringLiteral(SHUTTERLANE_BINARY_DIR "/bin/mod");
}

inline QString SimModulePath()
{
    return SimModuleFolder() + QStringLiteral("/Type0006.md3");
}

class CHeldSimCamera
{
public:
    CHeldSimCamera() = default;
    CHeldSimCamera(const CHeldSimCamera&) = delete;
    CHeldSimCamera& operator=(const CHeldSimCamera&) = delete;
    ~CHeldSimCamera() { Release(); }

    // Loads the module and resets it; false with the reason in Error.
    bool Load()
    {
        Release();
        m_handle = ::dlopen(QFile::encodeName(SimModulePath()).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!m_handle) {
            Error = ::dlerror();
            return false;
        }
        m_steer = reinterpret_cast<SimCameraControlProc>(::dlsym(m_handle, SIM_CAMERA_CONTROL_NAME));
        if (!m_steer) {
            Error = "the module has no " SIM_CAMERA_CONTROL_NAME;
            return false;
        }
        if (m_steer("Reset", "1") != 0) {
            Error = "the module refused its reset";
            return false;
        }
        return true;
    }

    void Release()
    {
        if (m_handle)
            ::dlclose(m_handle);
        m_handle = nullptr;
        m_steer = nullptr;
    }

    int operator()(const char* key, const char* value = nullptr) const { return m_steer(key, value); }

    std::string Error;

private:
    void* m_handle = nullptr;
    SimCameraControlProc m_steer = nullptr;
};
