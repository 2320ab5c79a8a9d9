#pragma once
#include <cstddef>

// Writes all size bytes to fd, going on after interrupted or short writes.
// Returns 0, or the errno of the write that failed.
int WriteAll(int fd, const void* data, size_t size);
