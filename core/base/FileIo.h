#pragma once
#include <QByteArray>
#include <cstddef>

// Writes all size bytes to fd, going on after interrupted or short writes.
// Returns 0, or the errno of the write that failed.
int WriteAll(int fd, const void* data, size_t size);

// Replaces target with content whole or not at all: the bytes go to a fresh
// hidden file in the same folder, which then takes the target's name in one
// rename.
// An existing target keeps its permissions. A failure leaves an earlier
// target as it was and returns errno; 0 on success. With a mode (0600 for a
// secret, say) the file has that mode from its creation on instead.
int ReplaceFile(const QByteArray& target, const QByteArray& content, int mode = -1);
