/*
 * Counts the existing CImageLibraryUse objects under one mutex; FreeImage is initialised as the
 * count leaves 0 and shut down as it returns there.
 */
#include "display/ImageLibrary.h"

#include <FreeImage.h>

#include <mutex>

namespace {
std::mutex g_useLock;
int g_useCount = 0;
}

CImageLibraryUse::CImageLibraryUse()
{
    std::lock_guard lock(g_useLock);
    if (g_useCount++ == 0)
        FreeImage_Initialise(FALSE);
}

CImageLibraryUse::~CImageLibraryUse()
{
    std::lock_guard lock(g_useLock);
    if (--g_useCount == 0)
        FreeImage_DeInitialise();
}

int ImageLibraryUseCount()
{
    std::lock_guard lock(g_useLock);
    return g_useCount;
}
