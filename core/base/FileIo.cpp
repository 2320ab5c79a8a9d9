/*
 * Writes buffers completely and replaces files in one step. ReplaceFile() fills a temporary file
 * through WriteAll(), syncs and closes it, and renames it over the target only if all of that
 * succeeded.
 */
#include "base/FileIo.h"

#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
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

int ReplaceFile(const QByteArray& target, const QByteArray& content, int mode)
{
    int fd = -1;
    QByteArray temporary;
    // Hidden, as a picture on its way is: a program that goes away while it
    // writes leaves nothing that passes for a file of the folder.
    const qsizetype slash = target.lastIndexOf('/');
    // "/a/b.txt" gives "/a/.b.txt"; without a slash, "b.txt" gives ".b.txt".
    const QByteArray hidden = target.left(slash + 1) + '.' + target.mid(slash + 1);
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary = hidden + ".tmp" + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode >= 0 ? mode_t(mode) : 0666);
        // Only a name already taken is worth another try, with a new random suffix.
        if (fd < 0 && (errno != EEXIST || attempt >= 100))
            return errno;
    }

    struct stat earlier{};
    // The mode given to open() is cut by the umask; fchmod() sets it exactly.
    if (mode >= 0)
        ::fchmod(fd, mode_t(mode));
    else if (::stat(target.constData(), &earlier) == 0 && S_ISREG(earlier.st_mode))
        ::fchmod(fd, earlier.st_mode & 07777);

    int error = WriteAll(fd, content.constData(), size_t(content.size()));
    // Synced before the rename, so the target's name does not come to stand for data not yet on
    // disk.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.constData(), target.constData()) != 0)
        error = errno;
    if (error != 0)
        ::unlink(temporary.constData());
    return error;
}
