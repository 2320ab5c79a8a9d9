// The chaos camera as a module file (Type0006.md3 in bin/fuzzmod), so that the
// device search loads it through its ordinary path. The fuzz target holds the
// same loaded copy and feeds it the bytes of each run.
#define MAID_MODULE_IMPLEMENTATION
#include "MaidInterface.h"

#include "ChaosBackend.h"

#define CHAOS_EXPORT extern "C" __attribute__((visibility("default")))

CHAOS_EXPORT int32_t MAIDEntryPoint(MaidObject* pObject, uint32_t ulCommand, uint32_t ulParam, uint32_t ulDataType,
                                    void* pData, MaidCompletionProc pfnComplete, void* refComplete)
{
    return maidfw::ChaosEntryPoint(pObject, ulCommand, ulParam, ulDataType, pData, pfnComplete, refComplete);
}

CHAOS_EXPORT void ChaosCameraInput(const uint8_t* data, size_t size)
{
    maidfw::ChaosSetInput(data, size);
}

CHAOS_EXPORT size_t ChaosCameraOpenObjects()
{
    return maidfw::CModule::OpenObjectCount();
}
