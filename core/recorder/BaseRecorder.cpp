#include "recorder/BaseRecorder.h"

#include <QFile>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsFolder(const QString& folder)
{
    struct stat info{};
    const QByteArray native = QFile::encodeName(folder.isEmpty() ? QStringLiteral(".") : folder);
    return ::stat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

void CBaseRecorder::SetOutputPath(const QString& path)
{
    OutputPath = path;
}

HRESULT CBaseRecorder::StartRecording(int32_t, int32_t, int32_t, double, ERecordTiming)
{
    RecordingState = 1;
    return S_OK;
}

HRESULT CBaseRecorder::StopRecording()
{
    RecordingState = 0;
    return S_OK;
}

HRESULT CBaseRecorder::PushFrame(const uint8_t*, int32_t)
{
    return E_NOTIMPL;
}

QString CBaseRecorder::NextFileName()
{
    if (OutputPath.isEmpty())
        return QString();

    // Folder (with its trailing separator), base name and extension; there
    // is no drive on this platform.
    const qsizetype slash = OutputPath.lastIndexOf(QLatin1Char('/'));
    const QString folder = OutputPath.left(slash + 1);
    const QString file = OutputPath.mid(slash + 1);
    const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
    const QString base = dot >= 0 ? file.left(dot) : file;
    const QString extension = dot >= 0 ? file.mid(dot) : QString();

    // The counter runs out only after two thousand million files; stop there
    // rather than wrap into negative numbers.
    while (FileCounter < INT_MAX) {
        const QString candidate =
            folder + base + QStringLiteral("-%1").arg(FileCounter, 6, 10, QLatin1Char('0')) + extension;
        ++FileCounter;

        // Open the existing file for writing (never create it); non-blocking
        // so that a FIFO of that name cannot hold the probe.
        const QByteArray native = QFile::encodeName(candidate);
        const int fd = ::open(native.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd); // the file exists: try the next number
            continue;
        }
        const int error = errno;
        if (error == ENOENT)
            return IsFolder(folder) ? candidate : QString(); // file not found / path not found
        if (error == ENOTDIR)
            return QString(); // path not found
        if (error == EACCES) {
            // Access denied to a file that exists moves on; a folder that
            // cannot be searched would deny every number for ever.
            struct stat info{};
            if (::stat(native.constData(), &info) != 0)
                return QString();
        }
        // Any other failure (access denied, busy, ...): the next number.
    }
    return QString();
}
