#include "base/FileIo.h"

#include <cerrno>
#include <unistd.h>

int WriteAll(int fd, const void* data, size_t size)
{
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, next, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        next += n;
        size -= size_t(n);
    }
    return 0;
}
