#pragma once
// Use of the image library (FreeImage) by the program. Each live view frame
// holds one CImageLibraryUse for its life: the first use in the process
// initialises the library, the last one ends it. The count is kept under a
// lock because frames may be made and destroyed on different threads and the
// library's own count is not thread-safe.
class CImageLibraryUse
{
public:
    CImageLibraryUse();
    ~CImageLibraryUse();
    CImageLibraryUse(const CImageLibraryUse&) = delete;
    CImageLibraryUse& operator=(const CImageLibraryUse&) = delete;
};

// How many CImageLibraryUse objects exist right now.
int ImageLibraryUseCount();
