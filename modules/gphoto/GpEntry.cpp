// The exports of the camera module over libgphoto2: the module entry point,
// and the port setter for tests (GphotoModuleControl.h).
#define MAID_MODULE_IMPLEMENTATION
#include "MaidInterface.h"

#include "framework/MaidModule.h"
#include "gphoto/GpCamera.h"
#include "gphoto/GphotoModuleControl.h"

#include <dlfcn.h>
#include <mutex>
#include <string>

namespace {

gpcam::IGpPort* g_port = nullptr;

// The file name this copy of the module was loaded as: it decides which
// cameras the copy serves.
std::string LoadedFileName()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&MAIDEntryPoint), &info) || !info.dli_fname)
        return std::string();
    const std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::unique_ptr<maidfw::ICameraBackend> CreateCamera()
{
    gpcam::IGpPort& port = g_port ? *g_port : gpcam::LibgphotoPort();
    return gpcam::CreateGphotoCamera(port, gpcam::RowForModuleFile(LoadedFileName()));
}

} // namespace

extern "C" __attribute__((visibility("default"))) int32_t MAIDEntryPoint(
    MaidObject* pObject, uint32_t ulCommand, uint32_t ulParam, uint32_t ulDataType, void* pData,
    MaidCompletionProc pfnComplete, void* refComplete)
{
    return maidfw::CModule::Entry(&CreateCamera, pObject, ulCommand, ulParam, ulDataType, pData, pfnComplete,
                                  refComplete);
}

extern "C" __attribute__((visibility("default"))) void GphotoModuleSetPort(void* port)
{
    std::lock_guard<std::recursive_mutex> lock(maidfw::MaidModuleLock());
    g_port = static_cast<gpcam::IGpPort*>(port);
}
