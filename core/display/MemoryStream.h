#pragma once
// Read access to a JPEG in memory for FreeImage: the three functions are its
// read, seek and tell functions (FreeImageIO), the handle a MemoryStream.
#include <cstdint>

struct MemoryStream
{
    const uint8_t* pData = nullptr;
    long nSize = 0;
    long nPosition = 0;
};

// Copies up to size x count bytes from the position and advances it; returns
// the number of bytes copied (0 with no buffer, no stream or nothing asked).
unsigned MemoryStreamRead(void* buffer, unsigned size, unsigned count, void* handle);
// origin 0 (from the start), 1 (from the position) or 2 (from the end). A
// target below 0 or not below the size fails. Returns the new position, or
// -1 (the position unchanged).
int MemoryStreamSeek(void* handle, long offset, int origin);
// The position; 0 without a stream.
long MemoryStreamTell(void* handle);
