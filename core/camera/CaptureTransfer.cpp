// Releasing shots and bringing the pictures from the camera into the capture
// folder. Everything here runs on the user-interface thread.
#include "camera/MaidCommands.h"
#include "camera/NKCamControl.h"

#include "base/AppContext.h"
#include "base/FileIo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <csignal>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint64_t kMaxRasterBytes = 512ull << 20;

// The permission bits a new file gets from this process's umask.
mode_t NewFileMode()
{
    static const mode_t mode = [] {
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("Umask:"))
                    return mode_t(0666 & ~std::strtoul(line.mid(6).trimmed().constData(), nullptr, 8));
        return mode_t(0644);
    }();
    return mode;
}

enum class EStore { Stored, NameTaken, Failed };

// A picture is stored completely or not at all: its bytes go to a temporary
// file in the capture folder, reach the disk, and only then take the
// picture's name. Without overwrite an existing file is never replaced.
bool OpenTempFile(const QString& folder, TransferRecord* transfer)
{
    // Named by the process that writes it, so that one it left when it went
    // away can be told (RemoveAbandonedTempFiles).
    const QByteArray pattern =
        QFile::encodeName(folder) + "/.shutterlane-" + QByteArray::number(qint64(::getpid())) + "-XXXXXX";
    if (folder.isEmpty() || size_t(pattern.size()) >= sizeof transfer->szTempPath)
        return false;
    std::memcpy(transfer->szTempPath, pattern.constData(), size_t(pattern.size()) + 1);
    transfer->nTempFile = ::mkostemp(transfer->szTempPath, O_CLOEXEC);
    // Held while it is written, for other machines sharing the folder.
    if (transfer->nTempFile >= 0)
        ::flock(transfer->nTempFile, LOCK_EX | LOCK_NB);
    if (transfer->nTempFile < 0 || ::fchmod(transfer->nTempFile, NewFileMode()) != 0) {
        if (transfer->nTempFile >= 0) {
            ::close(transfer->nTempFile);
            ::unlink(transfer->szTempPath);
        }
        transfer->nTempFile = -1;
        return false;
    }
    return true;
}

// Drops the temporary file of a transfer, and its hash.
void DiscardTempFile(CNKCamControl& control, TransferRecord* transfer)
{
    if (transfer->nTempFile >= 0) {
        ::close(transfer->nTempFile);
        ::unlink(transfer->szTempPath);
    }
    transfer->nTempFile = -1;
    transfer->ulReceived = 0;
    control.Hasher.Abort(transfer->ulHashJob);
    transfer->ulHashJob = 0;
}

// The complete temporary file takes the name.
EStore NameTempFile(const char* temp, const QString& path, bool overwrite)
{
    const QByteArray target = QFile::encodeName(path);
    if (overwrite)
        return ::rename(temp, target.constData()) == 0 ? EStore::Stored : EStore::Failed;
    // A hard link takes the name only when it is free.
    if (::link(temp, target.constData()) == 0) {
        ::unlink(temp);
        return EStore::Stored;
    }
    return errno == EEXIST ? EStore::NameTaken : EStore::Failed;
}

// Stores bytes held in memory under path, the same way.
EStore StoreFile(const QString& folder, const QString& path, const uint8_t* data, size_t size, bool overwrite)
{
    TransferRecord temp;
    if (!OpenTempFile(folder, &temp))
        return EStore::Failed;
    const bool written = WriteAll(temp.nTempFile, data, size) == 0 && ::fsync(temp.nTempFile) == 0;
    const bool closed = ::close(temp.nTempFile) == 0;
    temp.nTempFile = -1;
    const EStore result = written && closed ? NameTempFile(temp.szTempPath, path, overwrite) : EStore::Failed;
    if (result != EStore::Stored)
        ::unlink(temp.szTempPath);
    return result;
}

bool NameExists(const QString& path)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QString ExtensionOf(uint32_t fileType)
{
    switch (fileType) {
    case kNkMAIDFileType_JPEG: return QStringLiteral("jpg");
    case kNkMAIDFileType_TIFF: return QStringLiteral("tif");
    case kNkMAIDFileType_NEF: return QStringLiteral("nef");
    case kNkMAIDFileType_NDF: return QStringLiteral("ndf");
    default: return QStringLiteral("dat");
    }
}

void ReportFailure(TransferRecord* transfer, int32_t result)
{
    transfer->bFailed = true;
    if (transfer->pFailure)
        *transfer->pFailure = result;
}

void DropBuffer(TransferRecord* transfer)
{
    delete[] transfer->pBuffer;
    transfer->pBuffer = nullptr;
    transfer->ulBufferSize = 0;
    transfer->ulReceived = 0;
}

int32_t StoreFileForm(CNKCamControl& control, TransferRecord* transfer, const void* info, const void* bytes)
{
    const uint32_t kind = MaidInfoWord(info, kNkMAIDInfoOffset_Kind);
    const uint32_t total = MaidInfoWord(info, kNkMAIDInfoOffset_FileTotalLength);
    const uint32_t length = MaidInfoWord(info, kNkMAIDInfoOffset_FileBlockLength);
    ICamControlEvents* events = control.GetEvents();

    if (transfer->ulReceived == 0 && transfer->nTempFile < 0) {
        const bool opened = OpenTempFile(control.GetCaptureFolder(), transfer);
        if (events)
            events->OnTransferBegin();
        if (!opened) {
            ReportFailure(transfer, kNkMAIDResult_FileNotCreated);
            return kNkMAIDResult_FileNotCreated;
        }
        transfer->ulHashJob = control.HashFiles ? control.Hasher.Begin(transfer->nTempFile) : 0;
    }
    // A block that does not fit the announced length is bad module data.
    if (transfer->nTempFile < 0 || (length > 0 && !bytes) || uint64_t(transfer->ulReceived) + length > total ||
        (length > 0 && WriteAll(transfer->nTempFile, bytes, length) != 0)) {
        DiscardTempFile(control, transfer);
        ReportFailure(transfer, kNkMAIDResult_FileNotCreated);
        return kNkMAIDResult_FileNotCreated;
    }
    // The block starts on its way to the disk now, while the next ones come,
    // so that the file's flush at the end has little left to wait for.
    if (length > 0)
        ::sync_file_range(transfer->nTempFile, off64_t(transfer->ulReceived), off64_t(length), SYNC_FILE_RANGE_WRITE);
    transfer->ulReceived += length;
    control.Hasher.Written(transfer->ulHashJob, transfer->ulReceived);
    if (transfer->ulReceived < total)
        return kNkMAIDResult_NoError;

    // Complete: on the disk first, then under the picture's name.
    const bool onDisk = ::fsync(transfer->nTempFile) == 0;
    const bool closed = ::close(transfer->nTempFile) == 0;
    transfer->nTempFile = -1;
    // The file is stored under path: the item's next file may come.
    auto stored = [&](const QString& path) {
        transfer->ulReceived = 0;
        control.Hasher.Finish(transfer->ulHashJob, total, path);
        transfer->ulHashJob = 0;
        control.NoteStoredFile(path, true,
                               MaidInfoWord(info, kNkMAIDInfoOffset_FileRemove) != 0 && (kind & kNkMAIDDataKind_Image));
        return kNkMAIDResult_NoError;
    };
    // A picture fetched again that is already in the folder (stored before
    // the program could record it) keeps that file: no second copy.
    const QString copy = onDisk && closed && control.FindStoredCopy
                             ? control.FindStoredCopy(QFile::decodeName(transfer->szTempPath), total)
                             : QString();
    if (!copy.isEmpty()) {
        ::unlink(transfer->szTempPath);
        return stored(copy);
    }
    if (onDisk && closed) {
        const QString extension = ExtensionOf(MaidInfoWord(info, kNkMAIDInfoOffset_FileType));
        for (;;) {
            const QString name =
                control.FileNamer.GetNextFileName(extension, control.CurrentItemKey, control.OverwriteFiles);
            // No prefix, folder or digits: no name will ever come, so stop at once.
            if (name.isEmpty())
                break;
            if (!control.OverwriteFiles && NameExists(name))
                continue;
            const EStore named = NameTempFile(transfer->szTempPath, name, control.OverwriteFiles);
            if (named == EStore::NameTaken)
                continue;
            if (named == EStore::Failed) {
                control.FileNamer.ReturnLastName();
                break;
            }
            return stored(name);
        }
    }
    // The camera keeps the item; nothing of it stays in the folder.
    ::unlink(transfer->szTempPath);
    transfer->ulReceived = 0;
    control.Hasher.Abort(transfer->ulHashJob);
    transfer->ulHashJob = 0;
    ReportFailure(transfer, kNkMAIDResult_FileNotCreated);
    return kNkMAIDResult_FileNotCreated;
}

int32_t StoreRasterForm(CNKCamControl& control, TransferRecord* transfer, const void* info, const void* bytes)
{
    const uint32_t kind = MaidInfoWord(info, kNkMAIDInfoOffset_Kind);
    const uint64_t rowBytes = MaidInfoWord(info, kNkMAIDInfoOffset_RasterRowBytes);
    const uint64_t total64 = uint64_t(MaidInfoWord(info, kNkMAIDInfoOffset_RasterRows)) * rowBytes;
    const uint64_t block = uint64_t(MaidInfoWord(info, kNkMAIDInfoOffset_RasterRowsInBlock)) * rowBytes;
    // The whole raster picture is held in memory until its last row: the
    // size a module announces is capped (an 8000 x 8000 picture of 48-bit
    // pixels is 384 MB), so a bad record cannot make us take gigabytes.
    if (total64 > kMaxRasterBytes) {
        ReportFailure(transfer, kNkMAIDResult_OutOfMemory);
        return kNkMAIDResult_OutOfMemory;
    }
    const uint32_t total = uint32_t(total64);

    // Every block of a picture must announce the size its buffer was made
    // for; a picture that changes size on the way is bad data.
    if (transfer->pBuffer && transfer->ulBufferSize != total) {
        DropBuffer(transfer);
        ReportFailure(transfer, kNkMAIDResult_FileNotCreated);
        return kNkMAIDResult_FileNotCreated;
    }
    if (transfer->ulReceived == 0 && !transfer->pBuffer) {
        transfer->pBuffer = total > 0 ? new (std::nothrow) uint8_t[total] : nullptr;
        transfer->ulBufferSize = transfer->pBuffer ? total : 0;
    }
    if (!transfer->pBuffer) {
        ReportFailure(transfer, kNkMAIDResult_OutOfMemory);
        return kNkMAIDResult_OutOfMemory;
    }
    if ((block > 0 && !bytes) || transfer->ulReceived + block > total) {
        DropBuffer(transfer);
        ReportFailure(transfer, kNkMAIDResult_FileNotCreated);
        return kNkMAIDResult_FileNotCreated;
    }
    if (block > 0)
        std::memcpy(transfer->pBuffer + transfer->ulReceived, bytes, size_t(block));
    transfer->ulReceived += uint32_t(block);
    if (transfer->ulReceived < total)
        return kNkMAIDResult_NoError;

    // Raster pictures go into the capture folder under the first free number.
    const char* prefix = (kind & kNkMAIDDataKind_Image) ? "Image" : (kind & kNkMAIDDataKind_Thumbnail) ? "Thumb" : "Unknown";
    const QString folder = control.GetCaptureFolder();
    QString stored;
    uint16_t n = 1;
    for (int tries = 0; tries < 65536 && !folder.isEmpty(); ++tries, ++n) {
        const QString name = folder + QDir::separator() + QString::asprintf("%s%03d.raw", prefix, unsigned(n));
        if (NameExists(name))
            continue;
        const EStore result = StoreFile(folder, name, transfer->pBuffer, total, false);
        if (result == EStore::NameTaken)
            continue;
        if (result == EStore::Stored)
            stored = name;
        break;
    }
    if (stored.isEmpty()) {
        ReportFailure(transfer, kNkMAIDResult_FileNotCreated);
        return kNkMAIDResult_FileNotCreated;
    }
    // The whole picture is at hand here: its hash is told at once.
    const QByteArray sha = CFileHasher::HashOf(transfer->pBuffer, total);
    if (ICamControlEvents* events = control.GetEvents())
        events->OnFileHashed(stored, sha);
    DropBuffer(transfer);
    control.NoteStoredFile(stored, false,
                           MaidInfoWord(info, kNkMAIDInfoOffset_RasterRemove) != 0 && (kind & kNkMAIDDataKind_Image));
    return kNkMAIDResult_NoError;
}

// The item's files as the camera lists them ("STORAGE\tSIZE\tPATH" lines,
// MaidInterface.h); none when it does not.
CCameraItem DescribeItem(CMaidObject* item, uint32_t key)
{
    CCameraItem described;
    described.Key = key;
    QByteArray text;
    if (!GetCapInfo(item, kShutterlaneCapability_ItemFiles) || !item->GetBytes(kShutterlaneCapability_ItemFiles, text))
        return described;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        bool sizeOk = false;
        CCameraFile file;
        if (fields.size() != 3)
            continue;
        file.OnCard = fields[0] == "card";
        file.Size = fields[1].toLongLong(&sizeOk);
        file.Path = QString::fromUtf8(fields[2]);
        if (sizeOk && file.Size >= 0 && !file.Path.isEmpty())
            described.Files.push_back(file);
    }
    return described;
}

} // namespace

int RemoveAbandonedTempFiles(const QString& folder)
{
    int removed = 0;
    if (folder.isEmpty())
        return removed;
    const QStringList names = QDir(folder).entryList({QStringLiteral(".shutterlane-*-??????")}, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        // The process that wrote it must be gone from this machine, and no
        // one (on another machine) may hold it.
        bool number = false;
        const qint64 pid = name.section(QLatin1Char('-'), 1, 1).toLongLong(&number);
        if (!number || pid <= 0 || ::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue;
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(path.constData()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

EStoredFileKind StoredFileKind(const QString& path)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension == QLatin1String("nef") || extension == QLatin1String("ndf"))
        return EStoredFileKind::Raw;
    if (extension == QLatin1String("jpg"))
        return EStoredFileKind::Jpeg;
    return EStoredFileKind::Other;
}

void CNKCamControl::NoteStoredFile(const QString& path, bool named, bool removeItem)
{
    if (named)
        LastSavedFile = path;
    if (removeItem)
        RemoveItemAfterTransfer = true;
    // A late block of a transfer nobody waits for any more still stores its
    // file, but no poll reports it.
    if (PollResult) {
        try {
            PollResult->Files.push_back({path, StoredFileKind(path), QFileInfo(path).size(), {}});
        } catch (const std::bad_alloc&) {
            return;
        }
        // Told at once, so that a record of it does not wait for the item's
        // last file.
        if (ICamControlEvents* events = GetEvents())
            events->OnFileStored(PollResult->Files.back(), PollResult->Files.size() - 1);
    }
}

void CNKCamControl::CheckForNewImage()
{
    bool reachedData = false;
    CTransferResult result;
    {
        CModuleCallScope scope(Link);
        if (!m_pRefSrc)
            return;
        uint32_t identifier = 0;
        if (!GetFirstItemId(m_pRefSrc, identifier) || identifier == 0)
            return;
        CurrentItemKey = identifier & 0x00FFFFFFu;

        CMaidObject* item = FindChild(m_pRefSrc, identifier);
        if (!item) {
            if (!OpenChild(m_pRefSrc, identifier))
                return;
            item = FindChild(m_pRefSrc, identifier);
            if (!item)
                return;
        }
        uint32_t dataId = 0;
        if (!GetDataObjectId(item, dataId))
            return;
        RemoveItemAfterTransfer = false;
        if (ICamControlEvents* events = GetEvents())
            events->OnItemOpened(DescribeItem(item, CurrentItemKey));

        CMaidObject* data = FindChild(item, dataId);
        if (!data) {
            const bool opened = OpenChild(item, 1);
            const char* line = opened ? "Image object is opened." : "Image object can't be opened.";
            if (ConsoleLinesToLog)
                App().Log.Write("%s", line);
            else
                std::printf("%s\n", line);
            data = FindChild(item, 1);
        }
        reachedData = true;
        PollResult = &result;
        result.Complete = data && TransferImage(data, &result.Failure);
        if (!data)
            result.Failure = QStringLiteral("the camera gave no data");
        PollResult = nullptr;
        if (result.Complete)
            ++ImagesSaved;
        // The source may have gone during the transfer, taking the item with it.
        if (RemoveItemAfterTransfer && m_pRefSrc && FindChild(m_pRefSrc, identifier))
            CloseChild(m_pRefSrc, identifier);
        result.ItemRemoved = RemoveItemAfterTransfer;
        result.ImagesSaved = ImagesSaved;
        result.LastSavedFile = LastSavedFile;
        result.NextIndex = FileNamer.GetNextIndex();
        result.IndexDigits = FileNamer.GetIndexDigits();
    }
    if (reachedData)
        if (ICamControlEvents* events = GetEvents())
            events->OnTransferEnd(result);
}

bool CNKCamControl::TransferImage(CMaidObject* data, QString* failureText)
{
    CModuleCallScope scope(Link);
    QString ignored;
    QString& why = failureText ? *failureText : ignored;
    why = QStringLiteral("the transfer from the camera did not start");
    if (!CheckCapabilityOperation(data, kNkMAIDCapability_DataProc, kNkMAIDCapOperation_Set))
        return false;
    auto* transfer = new (std::nothrow) TransferRecord;
    if (!transfer)
        return false;
    transfer->pControl = this;
    int32_t failure = kNkMAIDResult_NoError;
    transfer->pFailure = &failure;
    MaidCallback callback{reinterpret_cast<MaidProc>(&OnDataChunk), transfer};
    if (!CommandCapSet(data, kNkMAIDCapability_DataProc, kNkMAIDDataType_CallbackPtr, &callback)) {
        delete transfer;
        return false;
    }
    const bool delivered = CommandCapStartTransfer(data, transfer);
    // The data object may be gone with its source by now.
    const bool cleared = IsLiveWrapper(data) &&
                         CommandCapSet(data, kNkMAIDCapability_DataProc, kNkMAIDDataType_Null, nullptr);
    const bool complete = delivered && cleared && failure == kNkMAIDResult_NoError;
    why = complete                                       ? QString()
          : failure == kNkMAIDResult_FileNotCreated     ? QStringLiteral("it could not be written to the capture folder")
          : failure == kNkMAIDResult_OutOfMemory        ? QStringLiteral("there was no memory for it")
          : !IsSourceSelected() || !IsLiveWrapper(data) ? QStringLiteral("the camera went away during the transfer")
                                                        : QStringLiteral("the transfer from the camera broke off");
    return complete;
}

int32_t OnDataChunk(void* reference, void* information, void* bytes)
{
    auto* transfer = static_cast<TransferRecord*>(reference);
    CNKCamControl* control = transfer ? transfer->pControl : nullptr;
    if (control)
        control->Link.NoteProgress();
    if (!transfer || !information || !control || transfer->bFailed)
        return kNkMAIDResult_FileNotCreated;
    if (MaidInfoWord(information, kNkMAIDInfoOffset_Kind) & kNkMAIDDataKind_File)
        return StoreFileForm(*control, transfer, information, bytes);
    return StoreRasterForm(*control, transfer, information, bytes);
}
