// The exports of the simulated camera module: the module entry point and the
// control function for tests.
#define MAID_MODULE_IMPLEMENTATION
#include "MaidInterface.h"

#include "framework/MaidModule.h"
#include "sim/SimCameraControl.h"
#include "sim/SimOptions.h"

#include <memory>

namespace simcam {
std::unique_ptr<maidfw::ICameraBackend> CreateSimCamera();
}

extern "C" __attribute__((visibility("default"))) int32_t MAIDEntryPoint(
    MaidObject* pObject, uint32_t ulCommand, uint32_t ulParam, uint32_t ulDataType, void* pData,
    MaidCompletionProc pfnComplete, void* refComplete)
{
    // The factory is passed on as a pointer; no camera is created here.
    return maidfw::CModule::Entry(&simcam::CreateSimCamera, pObject, ulCommand, ulParam, ulDataType, pData,
                                  pfnComplete, refComplete);
}

extern "C" __attribute__((visibility("default"))) int SimCameraControl(const char* key, const char* value)
{
    if (!key)
        return -1;
    // No exception may cross the C interface, so a throw becomes -2, the code SetOption also gives
    // for a refused value.
    try {
        // A null value reads the key, whereas an empty string is a write.
        if (!value)
            return simcam::GetOption(key);
        return simcam::SetOption(key, value);
    } catch (...) {
        return -2;
    }
}
