#include "base/CaptureFolder.h"

#include "base/AppContext.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>

namespace {

// Same folder once "." and ".." and doubled or trailing separators are gone.
bool SameFolder(const QString& a, const QString& b)
{
    return !a.isEmpty() && !b.isEmpty() && QDir::cleanPath(a) == QDir::cleanPath(b);
}

// Makes path and its missing parents; 0 or errno.
int MakeFolders(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    qsizetype from = clean.startsWith(QLatin1Char('/')) ? 1 : 0;
    for (;;) {
        const qsizetype slash = clean.indexOf(QLatin1Char('/'), from);
        const QString part = slash < 0 ? clean : clean.left(slash);
        if (::mkdir(QFile::encodeName(part).constData(), 0777) != 0 && errno != EEXIST)
            return errno;
        if (slash < 0)
            break;
        from = slash + 1;
    }
    struct stat info{};
    if (::stat(QFile::encodeName(clean).constData(), &info) != 0)
        return errno;
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

} // namespace

ECaptureFolderState PrepareCaptureFolder(const QString& folder, const QString& defaultFolder, int* error)
{
    if (error)
        *error = 0;
    if (folder.isEmpty())
        return ECaptureFolderState::NotSelected;

    struct stat info{};
    const QByteArray native = QFile::encodeName(folder);
    if (::stat(native.constData(), &info) == 0)
        return S_ISDIR(info.st_mode) ? ECaptureFolderState::Ready : ECaptureFolderState::NotAFolder;
    // Only a folder that is not there is made; one that cannot be examined
    // (no access on the way) counts as missing, as before.
    const int statError = errno;
    if (statError != ENOENT || !SameFolder(folder, defaultFolder))
        return ECaptureFolderState::Missing;

    const int made = MakeFolders(folder);
    if (made != 0) {
        if (error)
            *error = made;
        App().Log.Write("\t\tPrepareCaptureFolder() the default capture folder %s could not be created: %d",
                        native.constData(), made);
        return ECaptureFolderState::CreateFailed;
    }
    App().Log.Write("\t\tPrepareCaptureFolder() created the default capture folder %s", native.constData());
    return ECaptureFolderState::Created;
}

ECaptureFolderState PrepareCaptureFolder(const QString& folder, int* error)
{
    return PrepareCaptureFolder(folder, DefaultCaptureFolder(), error);
}
