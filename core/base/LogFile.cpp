/*
 * Appends formatted, time-stamped lines to the log file and removes the old file at start. Write
 * formats the whole line before it takes the lock, so threads wait for each other just for the
 * open, write and close.
 */
#include "base/LogFile.h"

#include "base/AppSettings.h"
#include "base/Clock.h"
#include "base/FileIo.h"

#include <QFile>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Cuts at most maxBytes bytes without splitting a UTF-8 sequence.
void CutUtf8(std::string& text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return;
    size_t cut = maxBytes;
    // Bytes of the form 10xxxxxx continue a character. If a two-byte character starts at 1022,
    // byte 1023 is such a byte, so the cut moves back to 1022 and drops the character whole.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    text.resize(cut);
}

} // namespace

void CLogFile::Write(const char* format, ...)
{
    if (Settings.EnableLogfile == 0)
        return;
    const QString path = Settings.GetLogfilePath();
    if (path.isEmpty())
        return;

    std::string message;
    va_list args;
    va_start(args, format);
    // The measuring call uses up its argument list, so it gets a copy and the real formatting
    // still has args.
    va_list sizing;
    va_copy(sizing, args);
    const int length = std::vsnprintf(nullptr, 0, format, sizing);
    va_end(sizing);
    if (length > 0) {
        // One byte more than the text, because vsnprintf also writes a closing zero; the second
        // resize takes it off again.
        message.resize(size_t(length) + 1);
        std::vsnprintf(message.data(), message.size(), format, args);
        message.resize(size_t(length));
    }
    va_end(args);
    CutUtf8(message, kMaxMessageBytes);

    const QDateTime now = Clock().Now();
    const QTime time = now.isValid() ? now.time() : QTime();
    const int hour = time.isValid() ? time.hour() : -1;
    const int minute = time.isValid() ? time.minute() : -1;
    const int second = time.isValid() ? time.second() : -1;

    char head[64];
    std::snprintf(head, sizeof head, "%02d:%02d:%02d (%08d): ", hour, minute, second, int(Clock().TickCountMs()));
    std::string line = head;
    line += message;
    line += "\r\n";

    std::lock_guard lock(WriteLock);
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    WriteAll(fd, line.data(), line.size());
    ::close(fd);
}

void CLogFile::Reset()
{
    const QString path = Settings.GetLogfilePath();
    if (path.isEmpty())
        return;
    ::unlink(QFile::encodeName(path).constData());
}
